/*
 * Validates, encodes and decodes Unicode text, with one sequence checker, sequence_at, deciding
 * what counts as well-formed UTF-8 for validation, lossy copying and reading single code points.
 * Validation and lossy copying skip ASCII through ascii_run and call the checker only at a byte of
 * 0x80 or above. The UTF-16 decoder works on byte pairs instead and writes its results through
 * append_code_point. No state outlives a call; the append functions add to whatever the caller's
 * string already holds.
 */
#include "text_encoding/utf8.h"

#include <cstring>

namespace orrisong::text_encoding {
namespace {

// Looks at the sequence that starts at p (n > 0 bytes available). Returns its length when it is a
// well-formed sequence; otherwise 0, with `bad` set to the length of its maximal ill-formed subpart
// (the lead byte plus the continuation bytes that were still acceptable), at least 1.
inline std::size_t sequence_at(const std::uint8_t* p, std::size_t n, std::size_t& bad) {
    const std::uint8_t lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t need;
    std::uint8_t lower = 0x80, upper = 0xBF;  // range of the first continuation byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII; they, stray
    // continuation bytes and F5 to FF end in the last branch as one bad byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lower = 0xA0;  // overlong forms
        if (lead == 0xED) upper = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lower = 0x90;  // overlong forms
        if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= n) {
            // Input ends inside the sequence: the i bytes seen so far were all acceptable and form
            // one faulty piece.
            bad = i;
            return 0;
        }
        const std::uint8_t b = p[i];
        const std::uint8_t lo = i == 1 ? lower : 0x80;
        const std::uint8_t hi = i == 1 ? upper : 0xBF;
        if (b < lo || b > hi) {
            // The offending byte is not counted, since it may start a sequence itself: E2 82 41
            // gives bad = 2, and the 41 is then read as 'A'.
            bad = i;
            return 0;
        }
    }
    return need + 1;
}

// Length of the run of ASCII bytes at the start of [p, p + n), eight bytes at a time.
inline std::size_t ascii_run(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t word;
        // memcpy because p + i may be unaligned for a 64-bit read; the mask tests the top bit of
        // all eight bytes, so byte order does not matter.
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        i += ascii_run(p + i, n - i);
        if (i >= n) break;
        std::size_t bad = 0;
        const std::size_t len = sequence_at(p + i, n - i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Copy well-formed stretches whole; only the faults are handled one by one.
        std::size_t start = i;
        while (i < n) {
            i += ascii_run(p + i, n - i);
            if (i >= n) break;
            std::size_t bad = 0;
            const std::size_t len = sequence_at(p + i, n - i, bad);
            if (len == 0) {
                out.append(reinterpret_cast<const char*>(p + start), i - start);
                out.append(kReplacementCharacter);
                // bad is at least 1, so the loop always advances; the next stretch starts right
                // after the faulty piece.
                i += bad;
                start = i;
                continue;
            }
            i += len;
        }
        // The inner loop ends only at i == n, so this writes the last stretch, which is empty when
        // the input ended in a fault.
        out.append(reinterpret_cast<const char*>(p + start), i - start);
    }
}

void append_utf16_lossy(std::string& out, std::span<const std::uint8_t> bytes, bool big_endian) {
    const std::size_t units = bytes.size() / 2;
    auto unit_at = [&](std::size_t k) -> char32_t {
        const std::uint8_t a = bytes[2 * k], b = bytes[2 * k + 1];
        return big_endian ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char32_t u = unit_at(k);
        if (u < 0xD800 || u > 0xDFFF) {
            append_code_point(out, u);
        } else if (u <= 0xDBFF && k + 1 < units) {
            const char32_t low = unit_at(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Steps over the low half, which would otherwise be read again as an unpaired
                // surrogate.
                ++k;
            } else {
                out.append(kReplacementCharacter);  // the next unit is read on its own
            }
        } else {
            out.append(kReplacementCharacter);
        }
    }
    if (bytes.size() % 2 != 0) out.append(kReplacementCharacter);
}

CodePoint code_point_at(std::string_view text, std::size_t pos) {
    // pos must be below text.size(), because sequence_at reads the first byte without checking n.
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
    const std::size_t n = text.size() - pos;
    std::size_t bad = 0;
    const std::size_t len = sequence_at(p, n, bad);
    switch (len) {
        case 1: return {p[0], 1};
        case 2: return {char32_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F)), 2};
        case 3: return {char32_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
        case 4:
            return {char32_t((p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4};
        // Ignores bad and advances one byte, so E2 82 41 yields two U+FFFD here where
        // append_utf8_lossy writes one.
        default: return {0xFFFD, 1};
    }
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint cp = code_point_at(text, pos);
        out.push_back(cp.value);
        pos += cp.length;
    }
    return out;
}

std::optional<std::string> to_latin1(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint cp = code_point_at(text, pos);
        // C3 A9 decodes to U+00E9 and becomes the single byte E9; U+20AC does not fit, and the
        // partial output is dropped.
        if (cp.value > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(cp.value));
        pos += cp.length;
    }
    return out;
}

}  // namespace orrisong::text_encoding
