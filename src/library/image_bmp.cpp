// BMP covers, read here: uncompressed bitmaps of 1, 4, 8, 16, 24 or 32 bits per pixel, with a
// palette or colour masks, stored bottom-up or top-down. Run-length and embedded JPEG/PNG bitmaps
// are refused; no cover is stored that way in practice.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "library/image_decoders.h"

namespace skiffdeck::library::image {
namespace {

// Neither reader checks bounds: the caller must have shown that at + 1, or at + 3 for le32, lies
// inside the span.
uint32_t le16(std::span<const uint8_t> b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t le32(std::span<const uint8_t> b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

enum : uint32_t { kRgb = 0, kBitfields = 3, kAlphaBitfields = 6 };

// One colour channel held under a bit mask, widened to 8 bits.
struct Channel {
    // A zero mask means the file has no such channel, and get() then answers with the caller's
    // default.
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    // The mask 0x7c00 gives shift 10 and max 31. A mask whose shifted value reaches bit 31 is
    // handled apart, because shifting a 32-bit one by 32 places is undefined.
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        max = m >> shift;
        // A mask with holes counts up to its highest bit; such files do not occur in practice.
        max = (max >= 0x80000000u) ? 0xffffffffu : (uint32_t(1) << std::bit_width(max)) - 1;
    }
    uint8_t get(uint32_t pixel, uint8_t absent) const {
        if (!mask) return absent;
        // Scales 0..max to 0..255, rounding down: 16 of 31 gives 4080 / 31 = 131. The product
        // needs 64 bits because a wide mask can hold values near 2^32, and max is never below the
        // masked value, so the result fits a byte.
        return uint8_t(uint64_t((pixel & mask) >> shift) * 255 / max);
    }
};

orrisong::Failure<orrisong::Error> bmp_error(const char* text) { return orrisong::fail(std::string("bmp: ") + text); }

}  // namespace

// Each read is covered by an earlier size test: header, then masks or palette, then pixels. Rows
// reach the canvas only after the last of these tests, so a refused file has delivered none.
orrisong::Status decode_bmp(std::span<const uint8_t> b, CoverCanvas& canvas) {
    // 26 bytes are the 14-byte file header plus the smallest info header, 12 bytes.
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return bmp_error("invalid header");
    const uint64_t pixel_offset = le32(b, 10);
    const uint32_t header_size = le32(b, 14);
    const bool core = header_size == 12;
    if (!core && header_size < 40) return bmp_error("unsupported header");
    // Added in 64 bits, so a huge header_size cannot wrap. Past this test the fixed fields read
    // below, the last ending at byte 50, are in range.
    if (uint64_t(14) + header_size > b.size()) return bmp_error("truncated header");

    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = kRgb, colours_used = 0;
    if (core) {
        // The 12-byte header has unsigned 16-bit sizes and no compression field, so such a bitmap
        // is always uncompressed and bottom-up.
        width = le16(b, 18);
        height = le16(b, 20);
        bits = le16(b, 24);
    } else {
        width = int32_t(le32(b, 18));
        height = int32_t(le32(b, 22));
        bits = le16(b, 28);
        compression = le32(b, 30);
        colours_used = le32(b, 46);
    }
    // A negative height marks top-down rows. Held in 64 bits, even -2^31 can be negated, and the
    // result still fits the uint32_t given to the canvas.
    const bool top_down = height < 0;
    if (top_down) height = -height;
    if (width <= 0) return bmp_error("invalid image size");
    if (compression != kRgb && compression != kBitfields && compression != kAlphaBitfields)
        return bmp_error("compressed bitmaps are not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return bmp_error("unsupported bit depth");
    TRY_VOID(canvas.begin(uint32_t(width), uint32_t(height)));

    // Colour masks: in the header from version 4 on, right after a 40-byte header otherwise.
    Channel red, green, blue, alpha;
    size_t palette_at = 14 + header_size;
    if (bits == 16 || bits == 32) {
        // Without masks, 16 bits mean 5-5-5 and 32 bits mean 8-8-8 with the remaining bits
        // ignored. Alpha keeps its zero mask, so every pixel comes out opaque.
        if (compression == kRgb) {
            red = Channel(bits == 16 ? 0x7c00 : 0xff0000);
            green = Channel(bits == 16 ? 0x03e0 : 0xff00);
            blue = Channel(bits == 16 ? 0x001f : 0xff);
        } else {
            // 14 + 40 = 54 serves both layouts: masks inside a longer header and masks just after
            // a 40-byte one start at the same byte.
            const size_t masks_at = 54;
            const size_t count = compression == kAlphaBitfields || header_size >= 56 ? 4 : 3;
            if (masks_at + count * 4 > b.size()) return bmp_error("truncated header");
            red = Channel(le32(b, masks_at));
            green = Channel(le32(b, masks_at + 4));
            blue = Channel(le32(b, masks_at + 8));
            if (count == 4) alpha = Channel(le32(b, masks_at + 12));
            if (header_size == 40) palette_at += count * 4;
        }
    } else if (compression != kRgb) {
        return bmp_error("colour masks need 16 or 32 bits per pixel");
    }

    uint8_t palette[256][4] = {};  // entries past the table stay black
    if (bits <= 8) {
        const size_t entry = core ? 3 : 4;
        // Zero colours_used stands for the full table, 16 entries at 4 bits. The cap at 256 keeps
        // an overlarge count from writing past the palette array.
        const size_t count = std::min<size_t>(colours_used ? colours_used : (size_t(1) << bits), 256);
        if (palette_at + count * entry > b.size()) return bmp_error("truncated palette");
        for (size_t i = 0; i < count; ++i) {
            const size_t at = palette_at + i * entry;
            // File entries are stored blue, green, red; the palette is kept in RGBA order.
            palette[i][0] = b[at + 2];
            palette[i][1] = b[at + 1];
            palette[i][2] = b[at];
        }
    }

    const uint32_t w = canvas.width(), h = canvas.height();
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes for 15 of data.
    const uint64_t stride = (uint64_t(bits) * w + 31) / 32 * 4;
    // The offset is compared first so that the subtraction cannot wrap.
    if (pixel_offset > b.size() || stride * h > b.size() - pixel_offset) return bmp_error("truncated pixel data");
    std::vector<uint8_t> row(size_t(w) * 4);
    for (uint32_t y = 0; y < h; ++y) {
        // The canvas wants rows top to bottom, so a bottom-up file is read from its last row: with
        // h = 3, y = 0 takes stored row 2.
        const uint8_t* in = b.data() + pixel_offset + stride * (top_down ? y : h - 1 - y);
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* out = &row[size_t(x) * 4];
            if (bits <= 8) {
                const uint32_t per_byte = 8 / bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 reads byte 1 with
                // shift 4 and x = 3 the same byte with shift 0.
                const uint32_t shift = 8 - bits * (x % per_byte + 1);
                const uint32_t index = (in[x / per_byte] >> shift) & ((1u << bits) - 1);
                std::copy(palette[index], palette[index] + 3, out);
                out[3] = 255;
            } else if (bits == 24) {
                out[0] = in[x * 3 + 2];
                out[1] = in[x * 3 + 1];
                out[2] = in[x * 3];
                out[3] = 255;
            } else {
                const uint32_t pixel = bits == 16 ? le16({in, size_t(stride)}, x * 2) : le32({in, size_t(stride)}, x * 4);
                out[0] = red.get(pixel, 0);
                out[1] = green.get(pixel, 0);
                out[2] = blue.get(pixel, 0);
                out[3] = alpha.get(pixel, 255);
            }
        }
        canvas.put_row(row.data());
    }
    return {};
}

}  // namespace skiffdeck::library::image
