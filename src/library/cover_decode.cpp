/*
 * Turns encoded cover bytes into a picture: the size limit is tested first, then the leading bytes
 * pick a decoder, which fills a fresh canvas that then gives up its image. A decoder's success is
 * not enough, since the canvas must also be complete. decode_cover runs the same path, but folds
 * failures and standard exceptions into one debug line and an empty result.
 */
#include "library/cover_decode.h"

#include <cstring>
#include <exception>
#include <string>

#include "common/log.h"
#include "library/cover_canvas.h"
#include "library/image_decoders.h"

namespace skiffdeck::library {
namespace {

using Decoder = orrisong::Status (*)(std::span<const uint8_t>, CoverCanvas&);

bool starts_with(std::span<const uint8_t> bytes, size_t at, const char* magic) {
    const size_t length = std::strlen(magic);
    // The size test guards the memcmp. The length comes from strlen, so a magic cannot contain a
    // NUL byte.
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

// The decoder for the format the leading bytes announce, or none.
Decoder decoder_for(std::span<const uint8_t> bytes) {
    if (starts_with(bytes, 0, "\xff\xd8\xff")) return image::decode_jpeg;
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n")) return image::decode_png;
    // Bytes 4 to 7 hold the RIFF size, which differs per file, so they are skipped.
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return image::decode_webp;
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return image::decode_gif;
    if (starts_with(bytes, 0, "II*") || starts_with(bytes, 0, "MM")) {
        // "II*\0" or "MM\0*": the NUL byte cannot sit in a C string literal's middle.
        const bool little = bytes[0] == 'I';
        // Little-endian files begin 49 49 2A 00, big-endian ones 4D 4D 00 2A. "MM" has proved only
        // two bytes, hence the size test.
        if (bytes.size() >= 4 && bytes[little ? 3 : 2] == 0 && bytes[little ? 2 : 3] == '*') return image::decode_tiff;
    }
    if (starts_with(bytes, 0, "BM")) return image::decode_bmp;
    return nullptr;
}

}  // namespace

orrisong::Result<RgbaImage> decode_image(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxCoverBytes)
        return orrisong::fail("image data larger than " + std::to_string(kMaxCoverBytes) + " bytes");
    const Decoder decoder = decoder_for(bytes);
    if (!decoder) return orrisong::fail("unrecognised image format");
    CoverCanvas canvas;
    TRY_VOID(decoder(bytes, canvas));
    if (!canvas.complete()) return orrisong::fail("image data ended early");
    return canvas.take();
}

std::optional<RgbaImage> decode_cover(std::span<const uint8_t> bytes) {
    std::string error;
    try {
        auto image = decode_image(bytes);
        if (image) return std::move(*image);
        error = image.error().text();
    } catch (const std::exception& e) {  // memory refused for a picture within the bounds
        error = e.what();
    }
    orrisong::log::debug(kLibraryTarget, "cover decode failed", {{"err", error}});
    return std::nullopt;
}

}  // namespace skiffdeck::library
