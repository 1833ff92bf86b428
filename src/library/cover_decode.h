// Cover pictures, from encoded bytes (an embedded tag picture or an image file) to the RGBA image the
// App shows: the format is told by the content (JPEG, PNG, WebP, GIF, TIFF, BMP), the picture is
// decoded by its format's library, reduced by area averaging to at most 1024 pixels a side (aspect
// kept), and delivered as 8-bit RGBA.
//
// Untrusted input: a picture declaring more than 16384 pixels a side or more than 256 MiB of RGBA is
// refused before decoding, as are more than kMaxCoverBytes of encoded data; damaged or truncated
// data fails rather than give a partial picture. Nothing here takes more memory than the declared
// (and bounded) picture.
//
// Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/result.h"
#include "library/library_event.h"

namespace skiffdeck::library {

// The most encoded bytes a cover may have; a larger cover file is not read.
inline constexpr size_t kMaxCoverBytes = size_t(64) << 20;

// The decoded and reduced picture, or why not ("png: Not a PNG file", "image too large: ...").
orrisong::Result<RgbaImage> decode_image(std::span<const uint8_t> bytes);

// decode_image, logging a failure at DEBUG as "cover decode failed" (field err) and giving nothing.
std::optional<RgbaImage> decode_cover(std::span<const uint8_t> bytes);

}  // namespace skiffdeck::library
