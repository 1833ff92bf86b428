#include "text_encoding/text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

#include <iconv.h>
#include <uchardet/uchardet.h>

#include "text_encoding/utf8.h"

namespace orrisong::text_encoding {
namespace {

// The detector reads about 3 MB/s, far slower than everything around it, so a large input is shown
// to it as a sample: its lines that hold anything beyond ASCII (where code pages differ), in file
// order, up to this many bytes. Smaller inputs are shown whole.
constexpr std::size_t kDetectorSampleBytes = 256 * 1024;

constexpr std::string_view kFallbackCodePage = "CP1252";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Whether a line tells code pages apart: bytes above ASCII, the escape of ISO-2022-JP, or the zero
// bytes of UTF-16 and UTF-32 text.
bool is_telling_line(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x80 || p[i] == 0x1B || p[i] == 0) return true;
    }
    return false;
}

std::string detector_sample(std::span<const std::uint8_t> bytes) {
    const auto* p = bytes.data();
    const std::size_t n = bytes.size();
    std::string sample;
    sample.reserve(kDetectorSampleBytes);
    std::size_t pos = 0;
    while (pos < n) {
        const void* newline = std::memchr(p + pos, '\n', n - pos);
        const std::size_t end = newline ? std::size_t(static_cast<const std::uint8_t*>(newline) - p) + 1 : n;
        const std::size_t length = end - pos;
        if (is_telling_line(p + pos, length)) {
            if (sample.size() + length > kDetectorSampleBytes) {
                // Whole lines only, unless not even the first one fits.
                if (sample.empty()) sample.append(reinterpret_cast<const char*>(p + pos), kDetectorSampleBytes);
                break;
            }
            sample.append(reinterpret_cast<const char*>(p + pos), length);
        }
        pos = end;
    }
    return sample;
}

// The detector's name for the code page of the bytes, or "" when it has no guess.
std::string detect(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(uchardet_new(),
                                                                                            uchardet_delete);
    if (!detector) return {};
    std::string sample;
    const char* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t size = bytes.size();
    if (size > kDetectorSampleBytes) {
        sample = detector_sample(bytes);
        data = sample.data();
        size = sample.size();
    }
    // The whole input in one call, marked as complete.
    if (uchardet_handle_data(detector.get(), data, size) != 0) return {};
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name ? std::string(name) : std::string();
}

// Decodes with an open converter, writing U+FFFD for every byte it refuses and for an incomplete
// sequence at the end. The converter starts from its initial state.
void append_with(std::string& out, std::span<const std::uint8_t> bytes, iconv_t converter) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char buffer[64 * 1024];
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* o = buffer;
        std::size_t o_left = sizeof buffer;
        const std::size_t done = iconv(converter, &in, &in_left, &o, &o_left);
        const int error = errno;
        out.append(buffer, std::size_t(o - buffer));
        if (done != static_cast<std::size_t>(-1)) continue;
        if (error == E2BIG && o != buffer) continue;
        if (error == EINVAL) {
            // A sequence cut off by the end of the input.
            out.append(kReplacementCharacter);
            break;
        }
        // EILSEQ (or anything unexpected): replace one byte and go on after it.
        out.append(kReplacementCharacter);
        ++in;
        --in_left;
    }
}

// As append_with, with a converter opened for this call. False when the converter does not know
// the code page.
bool append_converted(std::string& out, std::span<const std::uint8_t> bytes, const std::string& code_page) {
    iconv_t converter = iconv_open("UTF-8", code_page.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    append_with(out, bytes, converter);
    iconv_close(converter);
    return true;
}

std::span<const std::uint8_t> after(std::span<const std::uint8_t> bytes, std::size_t mark) {
    return bytes.subspan(mark);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> mark) {
    if (bytes.size() < mark.size()) return false;
    return std::equal(mark.begin(), mark.end(), bytes.begin());
}

DecodedText decode_guessed(std::span<const std::uint8_t> bytes) {
    const std::string code_page = converter_name_for(detect(bytes));
    std::string text;
    // Room for the common case (mostly ASCII with two-byte characters); the string grows if needed.
    text.reserve(bytes.size() + bytes.size() / 2);
    if (code_page == "UTF-8") {
        append_utf8_lossy(text, bytes);
    } else if (code_page == "UTF-16LE" || code_page == "UTF-16BE") {
        append_utf16_lossy(text, bytes, code_page == "UTF-16BE");
    } else if (!append_converted(text, bytes, code_page)) {
        text.clear();
        append_converted(text, bytes, std::string(kFallbackCodePage));
        return DecodedText::owned(std::move(text), std::string(kFallbackCodePage));
    }
    return DecodedText::owned(std::move(text), code_page);
}

}  // namespace

DecodedText DecodedText::borrowed(std::string_view text, std::string encoding) {
    return DecodedText(std::variant<std::string_view, std::string>(std::in_place_index<0>, text), std::move(encoding));
}

DecodedText DecodedText::owned(std::string text, std::string encoding) {
    return DecodedText(std::variant<std::string_view, std::string>(std::in_place_index<1>, std::move(text)),
                       std::move(encoding));
}

std::string_view DecodedText::text() const {
    if (const auto* view = std::get_if<std::string_view>(&text_)) return *view;
    return std::get<std::string>(text_);
}

std::string DecodedText::into_string() && {
    if (auto* owned_text = std::get_if<std::string>(&text_)) return std::move(*owned_text);
    return std::string(std::get<std::string_view>(text_));
}

std::string converter_name_for(std::string_view detected) {
    struct Widening {
        std::string_view detected;
        std::string_view converter;
    };
    static constexpr Widening kWidenings[] = {
        {"", "CP1252"},          {"ASCII", "CP1252"},      {"ISO-8859-1", "CP1252"},
        {"WINDOWS-1252", "CP1252"},                        {"ISO-8859-9", "CP1254"},
        {"ISO-8859-11", "CP874"}, {"TIS-620", "CP874"},    {"SHIFT_JIS", "CP932"},
        {"EUC-KR", "CP949"},     {"UHC", "CP949"},         {"GB2312", "GB18030"},
        {"GBK", "GB18030"},      {"GB18030", "GB18030"},   {"BIG5", "BIG5-HKSCS"},
        {"UTF-8", "UTF-8"},      {"UTF-16", "UTF-16LE"},   {"UTF-16LE", "UTF-16LE"},
        {"UTF-16BE", "UTF-16BE"}, {"UTF-32", "UTF-32LE"},
    };
    for (const auto& w : kWidenings) {
        if (equals_ignoring_case(detected, w.detected)) return std::string(w.converter);
    }
    return std::string(detected);
}

std::optional<CodePageDecoder> CodePageDecoder::open(const std::string& code_page) {
    iconv_t converter = iconv_open("UTF-8", code_page.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    return CodePageDecoder(converter);
}

CodePageDecoder::CodePageDecoder(CodePageDecoder&& other) noexcept
    : converter_(std::exchange(other.converter_, nullptr)) {}

CodePageDecoder& CodePageDecoder::operator=(CodePageDecoder&& other) noexcept {
    if (this != &other) {
        if (converter_) iconv_close(static_cast<iconv_t>(converter_));
        converter_ = std::exchange(other.converter_, nullptr);
    }
    return *this;
}

CodePageDecoder::~CodePageDecoder() {
    if (converter_) iconv_close(static_cast<iconv_t>(converter_));
}

std::string CodePageDecoder::decode(std::span<const std::uint8_t> bytes) {
    std::string text;
    append_with(text, bytes, static_cast<iconv_t>(converter_));
    return text;
}

DecodedText decode_text(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
        std::string text;
        text.reserve(bytes.size() - 3);
        append_utf8_lossy(text, after(bytes, 3));
        return DecodedText::owned(std::move(text), "UTF-8");
    }
    if (starts_with(bytes, {0xFF, 0xFE}) || starts_with(bytes, {0xFE, 0xFF})) {
        const bool big_endian = bytes[0] == 0xFE;
        std::string text;
        text.reserve(bytes.size() / 2 * 3 / 2);
        append_utf16_lossy(text, after(bytes, 2), big_endian);
        return DecodedText::owned(std::move(text), big_endian ? "UTF-16BE" : "UTF-16LE");
    }
    if (is_valid_utf8(bytes)) {
        return DecodedText::borrowed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     "UTF-8");
    }
    return decode_guessed(bytes);
}

}  // namespace orrisong::text_encoding
