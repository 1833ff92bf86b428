// The MIME type of a cover picture told by its first bytes, for tags that give none or a wrong one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orrisong::tagio {

// The MIME type of an image from its first bytes (JPEG, PNG, GIF, BMP, WebP, TIFF), or none.
std::optional<std::string> sniff_image_mime(std::span<const uint8_t> data);

}  // namespace orrisong::tagio
