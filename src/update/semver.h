// Semantic versions (major.minor.patch, optional pre-release and build metadata) as the update check
// reads them from a manifest, with the order it uses to find a newer release.
//
// Pure functions; any thread may call them.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace skiffdeck::update {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers between "-" and "+", in order
    std::vector<std::string> build;        // identifiers after "+", in order
};

// Parses a whole text: three numeric parts without leading zeros, then optionally "-" and dot-separated
// pre-release identifiers (numeric ones without leading zeros), then optionally "+" and dot-separated
// build identifiers; identifiers are non-empty and use only ASCII letters, digits and "-".
orrisong::Result<SemVer> parse_semver(std::string_view text);

// The normalised text: "1.7.0", "1.7.0-beta.1", "1.7.0-beta.1+build.5".
std::string to_string(const SemVer& version);

// Major, minor and patch numerically; then a version without pre-release above the same version with
// one, pre-release identifiers compared one by one (numeric by value, others by ASCII, a numeric one
// below a non-numeric one, more identifiers above fewer when the shared ones are equal); then build
// metadata, where none ranks below any, compared the same way. Total: equal only for equal texts.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare(a, b); }

}  // namespace skiffdeck::update
