// The textures of the shell, shared by every window: the program's uploads and the font atlas.
// Each window's renderer makes its own copy on the GPU side from these pixels when it first draws
// with one (and again when its version changes). GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "shell/image.h"

namespace skiffdeck::shell {

class TextureStore {
public:
    struct Entry {
        std::string name;
        RgbaImage image;
        TextureOptions options;
        uint64_t version = 0;  // grows with every change of the pixels
    };

    // The font atlas's fixed handle.
    static constexpr TextureHandle kFontAtlas{1};

    // A new texture, or no texture when the image's sizes do not match its pixels.
    TextureHandle add(std::string name, RgbaImage image, TextureOptions options);
    // Replaces (or creates) the texture under `handle`.
    void set(TextureHandle handle, std::string name, RgbaImage image, TextureOptions options);
    void remove(TextureHandle handle);
    const Entry* find(uint64_t id) const;
    size_t size() const { return entries_.size(); }

private:
    std::unordered_map<uint64_t, Entry> entries_;
    uint64_t next_id_ = kFontAtlas.value + 1;
    uint64_t next_version_ = 1;
};

}  // namespace skiffdeck::shell
