#include "shell/sdl_renderer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "common/log.h"

namespace skiffdeck::shell {
namespace {

Uint8 to_byte(float v) { return Uint8(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

SdlImGuiRenderer::SdlImGuiRenderer(SDL_Renderer* renderer, const TextureStore& textures)
    : renderer_(renderer), textures_(textures) {}

SdlImGuiRenderer::~SdlImGuiRenderer() {
    for (auto& [id, cached] : cache_) SDL_DestroyTexture(cached.texture);
    SDL_DestroyRenderer(renderer_);
}

void SdlImGuiRenderer::forget(uint64_t texture_id) {
    auto it = cache_.find(texture_id);
    if (it == cache_.end()) return;
    SDL_DestroyTexture(it->second.texture);
    cache_.erase(it);
}

SDL_Texture* SdlImGuiRenderer::texture(uint64_t id) {
    const TextureStore::Entry* entry = textures_.find(id);
    if (entry == nullptr) {
        forget(id);
        return nullptr;
    }
    auto it = cache_.find(id);
    if (it != cache_.end() && it->second.version == entry->version) return it->second.texture;
    if (it != cache_.end()) {
        SDL_DestroyTexture(it->second.texture);
        cache_.erase(it);
    }
    const RgbaImage& image = entry->image;
    SDL_Texture* made = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                          int(image.width), int(image.height));
    if (made == nullptr) {
        orrisong::log::warn(orrisong::log::kShellRendererTarget, "texture not created",
                            {{"name", entry->name}, {"error", SDL_GetError()}});
        return nullptr;
    }
    SDL_UpdateTexture(made, nullptr, image.pixels.data(), int(image.width * 4));
    SDL_SetTextureBlendMode(made, SDL_BLENDMODE_BLEND);
    const bool linear = entry->options.magnification == TextureFilter::Linear ||
                        entry->options.minification == TextureFilter::Linear;
    SDL_SetTextureScaleMode(made, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    cache_[id] = Cached{made, entry->version};
    return made;
}

void SdlImGuiRenderer::render(const ImDrawData& data, float pixels_per_point, std::array<float, 4> clear) {
    SDL_RenderSetScale(renderer_, 1.0f, 1.0f);
    SDL_RenderSetClipRect(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, to_byte(clear[0]), to_byte(clear[1]), to_byte(clear[2]), 255);
    SDL_RenderClear(renderer_);
    SDL_RenderSetScale(renderer_, pixels_per_point, pixels_per_point);

    const ImVec2 origin = data.DisplayPos;
    for (int list_index = 0; list_index < data.CmdListsCount; ++list_index) {
        const ImDrawList* list = data.CmdLists[list_index];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                continue;
            }
            // Clip rectangles are in points; whole points keep the edges exact at scale 1.
            const float x0 = std::max(cmd.ClipRect.x - origin.x, 0.0f);
            const float y0 = std::max(cmd.ClipRect.y - origin.y, 0.0f);
            const float x1 = cmd.ClipRect.z - origin.x;
            const float y1 = cmd.ClipRect.w - origin.y;
            if (x1 <= x0 || y1 <= y0) continue;
            SDL_Rect clip{int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1) - std::floor(x0)),
                          int(std::ceil(y1) - std::floor(y0))};
            SDL_RenderSetClipRect(renderer_, &clip);

            const ImDrawVert* first = vertices + cmd.VtxOffset;
            const int vertex_count = list->VtxBuffer.Size - int(cmd.VtxOffset);
            SDL_RenderGeometryRaw(renderer_, texture(uint64_t(reinterpret_cast<uintptr_t>(cmd.GetTexID()))),
                                  &first->pos.x, int(sizeof(ImDrawVert)),
                                  reinterpret_cast<const SDL_Color*>(&first->col), int(sizeof(ImDrawVert)),
                                  &first->uv.x, int(sizeof(ImDrawVert)), vertex_count, indices + cmd.IdxOffset,
                                  int(cmd.ElemCount), int(sizeof(ImDrawIdx)));
        }
    }
    SDL_RenderSetClipRect(renderer_, nullptr);
    SDL_RenderSetScale(renderer_, 1.0f, 1.0f);
}

std::optional<RgbaImage> SdlImGuiRenderer::read_pixels() {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 || width <= 0 || height <= 0)
        return std::nullopt;
    RgbaImage image;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.pixels.resize(size_t(width) * size_t(height) * 4);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, image.pixels.data(), width * 4) != 0) {
        orrisong::log::warn(orrisong::log::kShellRendererTarget, "screenshot not read", {{"error", SDL_GetError()}});
        return std::nullopt;
    }
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

void SdlImGuiRenderer::present() { SDL_RenderPresent(renderer_); }

}  // namespace skiffdeck::shell
