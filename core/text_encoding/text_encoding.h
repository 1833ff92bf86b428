// Decoding of playlist bytes into UTF-8 text. Playlists come from many programs and many years:
// UTF-8 with or without a byte-order mark, UTF-16 with a mark, or a legacy single- or multi-byte code
// page without any mark. `decode_text` decides, in this order:
//   1. EF BB BF: the rest is UTF-8;
//   2. FF FE: the rest is UTF-16LE;
//   3. FE FF: the rest is UTF-16BE;
//   4. the whole input is well-formed UTF-8: it is the text itself, borrowed without a copy;
//   5. otherwise the charset detector (uchardet, told that the input is complete) guesses the code
//      page and the converter (iconv) decodes the whole input with it.
// A mark, once cut off, is not looked for again: a doubled UTF-8 mark leaves one U+FEFF at the start
// (the M3U parser drops it). Bytes that do not fit the chosen encoding become U+FFFD; decoding never
// fails.
//
// Stateless: the scan threads call it concurrently, each with its own detector and converter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orrisong::text_encoding {

// Text produced by decode_text. When the input was BOM-less well-formed UTF-8, the text is a view of
// the caller's bytes and lives only as long as they do; otherwise the text is owned.
class DecodedText {
public:
    static DecodedText borrowed(std::string_view text, std::string encoding);
    static DecodedText owned(std::string text, std::string encoding);

    std::string_view text() const;
    bool is_borrowed() const { return std::holds_alternative<std::string_view>(text_); }
    // The encoding the bytes were decoded with ("UTF-8", "UTF-16LE", "UTF-16BE", or the converter's
    // name of the guessed code page, such as "CP932"); for diagnostics.
    std::string_view encoding() const { return encoding_; }
    // The text as an owned string (a copy when borrowed).
    std::string into_string() &&;

private:
    DecodedText(std::variant<std::string_view, std::string> text, std::string encoding)
        : text_(std::move(text)), encoding_(std::move(encoding)) {}

    std::variant<std::string_view, std::string> text_;
    std::string encoding_;
};

DecodedText decode_text(std::span<const std::uint8_t> bytes);
inline DecodedText decode_text(std::string_view bytes) {
    return decode_text(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Decodes texts in one code page, named as the converter names it ("CP1252", "GB18030"), with U+FFFD
// for every byte that does not fit and for a sequence cut off at the end. Opened once for many
// texts: opening a converter can cost a millisecond or more (its module is loaded each time). One
// thread at a time.
class CodePageDecoder {
public:
    // None when the converter does not know the code page.
    static std::optional<CodePageDecoder> open(const std::string& code_page);
    CodePageDecoder(CodePageDecoder&& other) noexcept;
    CodePageDecoder& operator=(CodePageDecoder&& other) noexcept;
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;
    ~CodePageDecoder();

    std::string decode(std::span<const std::uint8_t> bytes);
    std::string decode(std::string_view bytes) {
        return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

private:
    explicit CodePageDecoder(void* converter) : converter_(converter) {}
    void* converter_;  // the iconv_t; null once moved from
};

// The converter's name for the code page the detector reports (a detector name, or "" when it found
// nothing). Code pages are widened to the superset that Windows programs write, as browsers do:
// ISO-8859-1 and plain ASCII read as CP1252, Shift_JIS as CP932 (0x5C stays the backslash of
// Windows paths), EUC-KR as CP949, GB2312 and GBK as GB18030.
std::string converter_name_for(std::string_view detected);

}  // namespace orrisong::text_encoding
