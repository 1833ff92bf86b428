// The update manifest ("latest.json"): the newest release's version and one package per platform key.
//
// Both records read as an object with their keys (unknown keys are skipped) or as an array holding the
// values in field order. A missing or repeated field, a value of the wrong type, malformed JSON or
// anything but white space after the document fails the whole manifest. Pure; any thread may call it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace skiffdeck::update {

struct Package {
    std::string url;        // HTTPS address of the package file; its last path segment names the file
    std::string signature;  // the whole minisign signature file of the package
};

struct Manifest {
    std::string version;                        // checked as a semantic version by the caller
    std::map<std::string, Package> platforms;   // platform key -> package; a repeated key keeps the last
};

orrisong::Result<Manifest> parse_manifest(std::string_view json);

}  // namespace skiffdeck::update
