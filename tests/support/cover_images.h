// Small pictures encoded in memory by the real image libraries (libpng, libjpeg-turbo, libwebp,
// giflib, libtiff) or built as bytes (BMP), for the cover tests and benchmarks. Header-only: the
// program that includes it links those libraries.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <stdio.h>  // jpeglib.h needs FILE and size_t first
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace cover_images {

using Bytes = std::vector<uint8_t>;

// Rows run top to bottom without padding, four bytes a pixel, so `rgba` must hold width * height *
// 4 bytes. The encoders below count on that and do not check it: change a dimension and `rgba` has
// to be resized with it.
struct Pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;

    // There is no bounds check. In a picture 3 wide, pixel (1, 2) starts at byte (2 * 3 + 1) * 4 =
    // 28.
    uint8_t* at(uint32_t x, uint32_t y) { return &rgba[(size_t(y) * width + x) * 4]; }
};

inline Pixels solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    Pixels p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = r;
        p.rgba[i + 1] = g;
        p.rgba[i + 2] = b;
        p.rgba[i + 3] = a;
    }
    return p;
}

// Red rising from left to right, green from top to bottom, blue a fixed 64: every pixel tells where
// it came from.
inline Pixels gradient(uint32_t width, uint32_t height) {
    Pixels p = solid(width, height, 0, 0, 64);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Dividing by width - 1 puts the full 255 on the last column: a width of 5 gives 0,
            // 63, 127, 191, 255. A single column or row would divide by zero, so it gets 0.
            p.at(x, y)[0] = uint8_t(width > 1 ? x * 255 / (width - 1) : 0);
            p.at(x, y)[1] = uint8_t(height > 1 ? y * 255 / (height - 1) : 0);
        }
    return p;
}

// Encodes twice: the first call has no buffer and only reports the size needed, the second writes
// into a buffer of that size.
inline Bytes png(const Pixels& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The 0 before the null colour map is the row stride, which tells libpng that the rows are
    // tightly packed, as Pixels keeps them.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, p.rgba.data(), 0, nullptr))
        throw std::runtime_error("png size");
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, p.rgba.data(), 0, nullptr))
        throw std::runtime_error("png encode");
    out.resize(size);
    return out;
}

// `space` says what the four bytes of each pixel hold: RGBA, or CMYK (written with Adobe's marker,
// whose files store the inks inverted).
inline Bytes jpeg(const Pixels& p, int quality = 95, bool progressive = false, J_COLOR_SPACE space = JCS_EXT_RGBA) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The standard handler ends the process on a fatal error, so a failed encode does not throw
    // here as it does in `png` and `webp`.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = 4;
    info.in_color_space = space;
    // Order matters: the defaults are derived from in_color_space, which must be set already, and
    // they overwrite earlier settings, so quality and progression come after. CMYK input stays
    // CMYK in the file, while RGBA input becomes YCbCr and loses its alpha.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&p.rgba[size_t(info.next_scanline) * p.width * 4]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The destination started as null, so the library allocated the buffer itself. Its address and
    // size are final only after jpeg_finish_compress, and jpeg_destroy_compress does not release
    // it, hence the separate free.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// Lossless, so visible pixels come back exactly, but the library's default settings may change the
// colour under fully transparent ones. The output belongs to libwebp until WebPFree.
inline Bytes webp(const Pixels& p) {
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(p.rgba.data(), int(p.width), int(p.height), int(p.width * 4), &output);
    if (!size) throw std::runtime_error("webp encode");
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

// At most 256 colours (taken in order of appearance); the first fully transparent one is marked
// transparent.
inline Bytes gif(const Pixels& p, bool interlaced = false) {
    std::map<uint32_t, int> index;
    std::vector<GifColorType> colours;
    int transparent = -1;
    std::vector<GifPixelType> indices(size_t(p.width) * p.height);
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint8_t* px = &p.rgba[i * 4];
        // Alpha is part of the key, so one colour with two alpha values takes two palette entries.
        // Only alpha 0 can become transparent; a half-transparent pixel is stored opaque.
        const uint32_t key = uint32_t(px[0]) << 24 | uint32_t(px[1]) << 16 | uint32_t(px[2]) << 8 | px[3];
        // The value offered is the palette's current length, which is the position the new colour
        // takes when it is pushed below. For a known key emplace changes nothing and returns the
        // old index.
        auto [it, added] = index.emplace(key, int(colours.size()));
        if (added) {
            if (colours.size() == 256) throw std::runtime_error("gif: too many colours");
            colours.push_back(GifColorType{px[0], px[1], px[2]});
            if (px[3] == 0 && transparent < 0) transparent = it->second;
        }
        indices[i] = GifPixelType(it->second);
    }
    // giflib accepts only colour maps whose size is a power of two, so the unused entries are
    // filled with black.
    colours.resize(256);
    Bytes out;
    int error = 0;
    // giflib hands over its output piece by piece; the callback appends it to `out`, reached
    // through UserData. Returning the full length reports that everything was written.
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* data, int length) {
        auto* bytes = static_cast<Bytes*>(g->UserData);
        bytes->insert(bytes->end(), data, data + length);
        return length;
    }, &error);
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // Must precede EGifPutScreenDesc, which writes the version into the file header; the
    // transparency extension belongs to GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, int(p.width), int(p.height), 8, 0, map);
    if (transparent >= 0) {
        GraphicsControlBlock control{};
        control.TransparentColor = transparent;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        // A graphics control extension applies to the image that follows it, so it is written
        // before the image descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    EGifPutImageDesc(gif, 0, 0, int(p.width), int(p.height), interlaced, nullptr);
    if (interlaced) {
        // The interlaced flag only marks the file; the rows must be supplied in interlaced order
        // by the caller. With a height of 5 they go out as 0, 4, 2, 1, 3.
        static constexpr uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t y = kStart[pass]; y < p.height; y += kStep[pass])
                EGifPutLine(gif, &indices[size_t(y) * p.width], int(p.width));
    } else {
        for (uint32_t y = 0; y < p.height; ++y) EGifPutLine(gif, &indices[size_t(y) * p.width], int(p.width));
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// RGBA, 8 bits a sample, uncompressed, through a temporary file.
inline Bytes tiff(const Pixels& p) {
    char name[] = "/tmp/cover-XXXXXX";
    // mkstemp replaces the X's in `name` and creates the file. Only the unique name is needed,
    // since TIFFOpen opens the file by itself.
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("tiff temp");
    ::close(fd);
    TIFF* t = TIFFOpen(name, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    // The alpha is declared unassociated, meaning the colours are not premultiplied by it.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    std::vector<uint8_t> row(size_t(p.width) * 4);
    for (uint32_t y = 0; y < p.height; ++y) {
        // TIFFWriteScanline takes a non-const buffer and may alter it, so each row is copied and
        // the caller's pixels stay untouched.
        std::memcpy(row.data(), &p.rgba[size_t(y) * p.width * 4], row.size());
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Closing writes out the directory and remaining data, so it has to happen before the file is
    // read back.
    TIFFClose(t);
    std::ifstream in(name, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(name);
    return out;
}

// Writes in place, lowest byte first, so `b` must already reach at + size. The value 54 in four
// bytes becomes 36 00 00 00 in hex.
inline void put_le(Bytes& b, size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A 24-bit bottom-up bitmap with a 40-byte header; `width` and `height` as declared (they may lie).
inline Bytes bmp24(const Pixels& p, int32_t declared_width = 0, int32_t declared_height = 0) {
    // BMP rows are padded to a multiple of four bytes: 2 pixels take 6 bytes and become 8, 3
    // pixels take 9 and become 12.
    const uint32_t stride = (p.width * 3 + 3) / 4 * 4;
    Bytes b(54 + size_t(stride) * p.height, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 2, uint32_t(b.size()), 4);
    put_le(b, 10, 54, 4);
    put_le(b, 14, 40, 4);
    // Zero means the real size, so a declared size of 0 cannot be asked for. Only the header
    // changes: the stride, the buffer and the file size follow the real picture.
    put_le(b, 18, uint32_t(declared_width ? declared_width : int32_t(p.width)), 4);
    put_le(b, 22, uint32_t(declared_height ? declared_height : int32_t(p.height)), 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, 24, 2);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.rgba[(size_t(y) * p.width + x) * 4];
            // Row 0 of the picture goes to the last row of the file, and the bytes are stored as
            // blue, green, red.
            uint8_t* out = &b[54 + size_t(p.height - 1 - y) * stride + x * 3];
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
        }
    return b;
}

// A 32-bit top-down bitmap with a version 5 header and colour masks, alpha included.
inline Bytes bmp32(const Pixels& p) {
    Bytes b(14 + 124 + p.rgba.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 2, uint32_t(b.size()), 4);
    put_le(b, 10, 14 + 124, 4);
    put_le(b, 14, 124, 4);
    put_le(b, 18, p.width, 4);
    // A negative height marks the rows as top-down, which lets the pixels be copied below in one
    // block without flipping.
    put_le(b, 22, uint32_t(-int32_t(p.height)), 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, 32, 2);
    put_le(b, 30, 3, 4);  // colour masks
    put_le(b, 54, 0x000000ff, 4);
    put_le(b, 58, 0x0000ff00, 4);
    put_le(b, 62, 0x00ff0000, 4);
    put_le(b, 66, 0xff000000, 4);
    std::memcpy(&b[14 + 124], p.rgba.data(), p.rgba.size());  // R, G, B, A bytes: the masks above
    return b;
}

// An 8-bit bitmap with a palette of up to 256 colours, bottom-up.
inline Bytes bmp8(const Pixels& p) {
    std::map<uint32_t, uint8_t> index;
    std::vector<uint32_t> palette;
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        // Alpha is left out, so pixels differing only in alpha share an entry. Written by put_le,
        // the value becomes blue, green, red, 0, the order of a BMP palette entry.
        const uint32_t bgr = uint32_t(p.rgba[i + 2]) | uint32_t(p.rgba[i + 1]) << 8 | uint32_t(p.rgba[i]) << 16;
        if (index.emplace(bgr, uint8_t(palette.size())).second) palette.push_back(bgr);
    }
    const uint32_t stride = (p.width + 3) / 4 * 4;
    // The palette holds just the colours used, so the pixels start right behind it: two colours
    // put them at 54 + 8 = 62.
    const size_t pixels_at = 54 + palette.size() * 4;
    Bytes b(pixels_at + size_t(stride) * p.height, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 2, uint32_t(b.size()), 4);
    put_le(b, 10, uint32_t(pixels_at), 4);
    put_le(b, 14, 40, 4);
    put_le(b, 18, p.width, 4);
    put_le(b, 22, p.height, 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, 8, 2);
    put_le(b, 46, uint32_t(palette.size()), 4);
    for (size_t i = 0; i < palette.size(); ++i) put_le(b, 54 + i * 4, palette[i], 4);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.rgba[(size_t(y) * p.width + x) * 4];
            const uint32_t bgr = uint32_t(px[2]) | uint32_t(px[1]) << 8 | uint32_t(px[0]) << 16;
            b[pixels_at + size_t(p.height - 1 - y) * stride + x] = index[bgr];
        }
    return b;
}

// The CRC that PNG chunks use, computed bit by bit without a table. Empty input gives 0.
inline uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Appends, unlike put_le, which overwrites bytes already there.
inline void put_be(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

inline void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so it starts here. The four type
    // bytes keep the range non-empty even for IEND.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be(out, crc32(&out[start], out.size() - start));
}

// A well-formed PNG whose header declares `width` x `height` and whose data holds almost nothing.
inline Bytes png_declaring(uint32_t width, uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put_be(header, width);
    put_be(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    png_chunk(out, "IEND", {});
    return out;
}

// A PNG of 16-bit samples as an encoder writes it without colour information (no gAMA, sRGB or
// iCCP chunk): `samples` holds each row's channels in order, `colour_type` 0 (grey), 2 (RGB),
// 4 (grey and alpha) or 6 (RGBA). The image data is zlib-wrapped in stored deflate blocks.
inline Bytes png16(uint32_t width, uint32_t height, uint8_t colour_type, const std::vector<uint16_t>& samples) {
    Bytes raw;
    // `height` must not be 0. The row length comes from the sample count, so `samples` should hold
    // width * channels values for each row.
    const size_t row_samples = samples.size() / height;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        for (size_t i = 0; i < row_samples; ++i) {
            const uint16_t v = samples[y * row_samples + i];
            // PNG stores 16-bit samples with the high byte first.
            raw.push_back(uint8_t(v >> 8));
            raw.push_back(uint8_t(v));
        }
    }
    Bytes zlib = {0x78, 0x01};
    size_t at = 0;
    do {
        // A stored block has a 16-bit length, so longer data is split. The loop runs at least
        // once, so even empty data gets a final block.
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        zlib.push_back(at + n == raw.size() ? 1 : 0);
        // The length and then its complement, low byte first: 3 bytes of data give 03 00 fc ff.
        zlib.insert(zlib.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        zlib.insert(zlib.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
        at += n;
    } while (at < raw.size());
    // Adler-32 of the uncompressed bytes, which closes a zlib stream in big-endian order. A single
    // zero byte gives a = 1, b = 1, stored as 00 01 00 01.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be(zlib, (b << 16) | a);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put_be(header, width);
    put_be(header, height);
    header.insert(header.end(), {16, colour_type, 0, 0, 0});
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", zlib);
    png_chunk(out, "IEND", {});
    return out;
}

}  // namespace cover_images
