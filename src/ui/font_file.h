// Header checks of font files (TrueType, OpenType, and collections of them), made before a file is
// handed to the rasteriser: is it a font at all, which face of a collection has a given family name.
// Only the headers and the naming table are read, every offset checked against the file's size.
//
// Pure functions; any thread may call them. Errors are "font: ..." texts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"

namespace skiffdeck::ui::font_file {

using orrisong::Result;
using orrisong::Status;

// A font file is at least this long: a collection needs its header and one face offset, and a
// single font its offset table and at least one table record.
inline constexpr size_t kMinimumFontSize = 16;

// Whether the bytes begin like a font: a TrueType or OpenType signature, or a collection header
// ("ttcf") whose first face lies inside the file and begins with such a signature.
Status check_font(std::span<const uint8_t> bytes);

// The number of faces: 1 for a single font, the header's count for a collection.
Result<uint32_t> face_count(std::span<const uint8_t> bytes);

// The index of the first face whose family name (naming-table entry 1 or 16) equals `family`.
Result<uint32_t> find_face(std::span<const uint8_t> bytes, std::string_view family);

}  // namespace skiffdeck::ui::font_file
