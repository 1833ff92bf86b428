// UTF-8 and UTF-16 building blocks of text decoding: strict validation (the rules of well-formed
// UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF), and decoders that never fail but
// write U+FFFD for every malformed piece, one per maximal ill-formed subpart, as browsers do.
//
// Pure functions without state; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orrisong::text_encoding {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Whether the bytes are well-formed UTF-8 throughout (the empty sequence is).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
    return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Appends the UTF-8 form of a Unicode scalar value (callers pass no surrogates).
void append_code_point(std::string& out, char32_t code_point);

// Appends the bytes decoded as UTF-8, with U+FFFD in place of every malformed subpart.
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes);

// Appends the bytes decoded as UTF-16 in the given byte order; an unpaired surrogate and a trailing
// odd byte each become U+FFFD.
void append_utf16_lossy(std::string& out, std::span<const std::uint8_t> bytes, bool big_endian);

// The code point that starts `text` at `pos` and its length in bytes; a malformed start yields
// U+FFFD with length 1, so that a scan always advances.
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);

// Every code point of the text in order; as code_point_at gives them, each byte of a malformed
// piece stands for one U+FFFD.
std::u32string code_points(std::string_view text);

// The text in ISO 8859-1 (one byte a character), when it is well-formed UTF-8 whose every character
// is at most U+00FF; none otherwise.
std::optional<std::string> to_latin1(std::string_view text);

}  // namespace orrisong::text_encoding
