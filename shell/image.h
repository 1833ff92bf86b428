// Pictures that cross the shell: uploaded textures, the window icon and screenshots.
#pragma once

#include <cstdint>
#include <vector>

namespace skiffdeck::shell {

// Unmultiplied 8-bit RGBA, rows top to bottom, no padding.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    // The pixel count fits the dimensions (width × height × 4 bytes).
    bool is_valid() const {
        return width > 0 && height > 0 &&
               pixels.size() / 4 / width == height && pixels.size() == uint64_t(width) * height * 4;
    }
};

enum class TextureFilter : uint8_t { Nearest, Linear };

// How a texture is sampled. Edges always clamp and no mipmaps are made.
struct TextureOptions {
    TextureFilter magnification = TextureFilter::Linear;
    TextureFilter minification = TextureFilter::Linear;
};

// A texture held by the shell, usable as an ImTextureID through texture_id(). 0 is no texture.
struct TextureHandle {
    uint64_t value = 0;

    explicit operator bool() const { return value != 0; }
    void* texture_id() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }
    friend bool operator==(TextureHandle, TextureHandle) = default;
};

}  // namespace skiffdeck::shell
