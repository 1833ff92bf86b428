// Draws ImGui's draw data through an SDL renderer (software unless SDL_RENDER_DRIVER asks for
// another): one SDL_RenderGeometryRaw call per draw command, with its clip rectangle, texture and
// vertex colours. Vertex positions are points; the renderer's scale turns them into pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include <imgui.h>

#include "shell/image.h"
#include "shell/texture_store.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace skiffdeck::shell {

class SdlImGuiRenderer {
public:
    // Takes ownership of `renderer`.
    SdlImGuiRenderer(SDL_Renderer* renderer, const TextureStore& textures);
    ~SdlImGuiRenderer();
    SdlImGuiRenderer(const SdlImGuiRenderer&) = delete;
    SdlImGuiRenderer& operator=(const SdlImGuiRenderer&) = delete;

    // Clears to `clear` (RGBA 0..1, alpha ignored: the window is opaque) and draws.
    void render(const ImDrawData& data, float pixels_per_point, std::array<float, 4> clear);
    // The drawn pixels, before present(); alpha is opaque.
    std::optional<RgbaImage> read_pixels();
    void present();
    // Releases this renderer's copy of a texture the store no longer holds.
    void forget(uint64_t texture_id);

private:
    SDL_Texture* texture(uint64_t id);

    struct Cached {
        SDL_Texture* texture = nullptr;
        uint64_t version = 0;
    };
    SDL_Renderer* renderer_;
    const TextureStore& textures_;
    std::unordered_map<uint64_t, Cached> cache_;
};

}  // namespace skiffdeck::shell
