/*
 * Parses version text into numbers and identifier lists, writes them back as text and orders two
 * versions. The parser walks the text once with a single position its helpers take by reference:
 * each starts where the one before stopped and leaves the position on the first character it did
 * not take. The first broken rule ends the parse with an error naming the part concerned. Ordering
 * works on the parsed form from the major number down to the build metadata, and the first
 * difference decides.
 */
#include "update/semver.h"

#include <algorithm>

#include <fmt/format.h>

#include "text_encoding/ascii.h"

namespace skiffdeck::update {
namespace {

using orrisong::fail;
using orrisong::Result;

using orrisong::text_encoding::is_ascii_digit;

bool is_identifier_char(char c) { return orrisong::text_encoding::is_ascii_alphanumeric(c) || c == '-'; }
// The empty check matters because all_of is true for an empty range.
bool is_numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit); }

// A position at the end is allowed, so callers need no bounds check before reporting. Bytes
// outside printable ASCII are shown in hex, which keeps them out of error texts.
std::string describe(std::string_view text, size_t pos) {
    if (pos >= text.size()) return "end of text";
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x20 && c < 0x7F) return fmt::format("character '{}'", text[pos]);
    return fmt::format("byte 0x{:02x}", c);
}

// Reads one of the three numeric parts at `pos`.
Result<uint64_t> read_number(std::string_view text, size_t& pos, const char* part) {
    size_t start = pos;
    while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
    if (pos == start) {
        return fail(fmt::format("version: unexpected {} while parsing the {} number", describe(text, pos), part));
    }
    // A lone "0" passes, "01" does not.
    if (text[start] == '0' && pos - start > 1) {
        return fail(fmt::format("version: the {} number has a leading zero", part));
    }
    uint64_t value = 0;
    for (size_t i = start; i < pos; ++i) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX; for a digit 6 the limit
        // drops to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return fail(fmt::format("version: the {} number is too large", part));
        }
        value = value * 10 + digit;
    }
    return value;
}

// Reads dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> read_identifiers(std::string_view text, size_t& pos, char stop,
                                                  bool numeric_without_leading_zero, const char* part) {
    std::vector<std::string> identifiers;
    while (true) {
        size_t start = pos;
        while (pos < text.size() && is_identifier_char(text[pos])) ++pos;
        std::string_view id = text.substr(start, pos - start);
        if (id.empty()) {
            return fail(fmt::format("version: empty identifier in the {} ({} found)", part, describe(text, pos)));
        }
        // Only all-digit identifiers are held to this: "0" and "0a" pass, "01" fails. Build
        // metadata is read with the flag off, so "+007" is kept as written.
        if (numeric_without_leading_zero && is_numeric(id) && id.size() > 1 && id[0] == '0') {
            return fail(fmt::format("version: numeric {} identifier \"{}\" has a leading zero", part, id));
        }
        identifiers.emplace_back(id);
        // A dot promises another identifier, so a trailing one ("beta.") fails as empty on the
        // next round.
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            continue;
        }
        if (pos == text.size() || text[pos] == stop) return identifiers;
        return fail(fmt::format("version: unexpected {} in the {}", describe(text, pos), part));
    }
}

// Numeric identifiers compare by value (any length, no overflow), others by ASCII; a numeric one
// ranks below a non-numeric one. Equal values with different texts ("07", "7") fall back to ASCII
// so that the order stays total.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool an = is_numeric(a), bn = is_numeric(b);
    if (an && bn) {
        // Without its leading zeros a longer number is a larger one, and equal lengths compare
        // correctly as text: "10" beats "9" by length, "12" beats "11" by text. For all zeros
        // find_first_not_of gives npos, which min turns into the size, leaving an empty view
        // instead of a substr that throws.
        std::string_view av = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        std::string_view bv = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (auto c = av.size() <=> bv.size(); c != 0) return c;
        if (auto c = av.compare(bv) <=> 0; c != 0) return c;
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t shared = std::min(a.size(), b.size());
    for (size_t i = 0; i < shared; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // The shared identifiers are equal here, so "beta" ranks below "beta.1".
    return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return fail("version: empty text");
    SemVer v;
    size_t pos = 0;
    const char* parts[] = {"major", "minor", "patch"};
    uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        TRY(*fields[i], read_number(text, pos, parts[i]));
        if (i < 2) {
            if (pos >= text.size() || text[pos] != '.') {
                return fail(fmt::format("version: unexpected {} after the {} number", describe(text, pos), parts[i]));
            }
            ++pos;
        }
    }
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        TRY(v.pre_release, read_identifiers(text, pos, '+', true, "pre-release"));
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        // Nothing may follow build metadata, so there is no real stop character. A NUL byte inside
        // the text does end the list here, and the check for leftover text below then rejects it.
        TRY(v.build, read_identifiers(text, pos, '\0', false, "build metadata"));
    }
    if (pos != text.size()) {
        return fail(fmt::format("version: unexpected {} after the version", describe(text, pos)));
    }
    return v;
}

std::string to_string(const SemVer& v) {
    std::string s = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre_release.empty()) s += "-" + fmt::format("{}", fmt::join(v.pre_release, "."));
    if (!v.build.empty()) s += "+" + fmt::format("{}", fmt::join(v.build, "."));
    return s;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // No pre-release ranks above any pre-release; no build metadata ranks below any.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    // Needs no test for missing metadata: an empty list is shorter than any other and so ranks
    // below it.
    return compare_identifiers(a.build, b.build);
}

}  // namespace skiffdeck::update
