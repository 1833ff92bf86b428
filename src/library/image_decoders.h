// The cover decoders, one per image format, each over the format's own library. Every decoder reads
// the declared size from the header, hands it to the canvas (which refuses oversized pictures before
// any pixel is decoded), then gives the canvas every row as 8-bit RGBA, top to bottom. A decoder
// fails on damaged or truncated data rather than deliver a partly grey picture; its error text
// starts with the format ("jpeg: ", "png: ", ...).
//
// Internal to the cover decoding; any thread may call them, each with its own canvas.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "library/cover_canvas.h"

namespace skiffdeck::library::image {

orrisong::Status decode_jpeg(std::span<const uint8_t> bytes, CoverCanvas& canvas);
orrisong::Status decode_png(std::span<const uint8_t> bytes, CoverCanvas& canvas);
orrisong::Status decode_webp(std::span<const uint8_t> bytes, CoverCanvas& canvas);
// The first image of the file; later frames of an animation are not read.
orrisong::Status decode_gif(std::span<const uint8_t> bytes, CoverCanvas& canvas);
// The first directory of the file.
orrisong::Status decode_tiff(std::span<const uint8_t> bytes, CoverCanvas& canvas);
// libtiff is opened when the first TIFF cover is decoded, not linked; decode_tiff opens this one.
inline constexpr std::string_view kTiffLibrary = "libtiff.so.6";
// decode_tiff with libtiff opened from `library` (tests name a missing one). A libtiff that cannot be
// opened fails the decode with "tiff: " and the loader's reason, as a damaged picture would.
orrisong::Status decode_tiff_from(const std::string& library, std::span<const uint8_t> bytes, CoverCanvas& canvas);
orrisong::Status decode_bmp(std::span<const uint8_t> bytes, CoverCanvas& canvas);

}  // namespace skiffdeck::library::image
