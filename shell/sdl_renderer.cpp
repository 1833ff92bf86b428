#include "shell/sdl_renderer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/log.h"

namespace skiffdeck::shell {
namespace {

Uint8 to_byte(float v) { return Uint8(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A clip rectangle of ImGui in whole points, relative to the display's origin.
PointRect clip_points(const ImVec4& clip, ImVec2 origin) {
    const float x0 = std::max(clip.x - origin.x, 0.0f);
    const float y0 = std::max(clip.y - origin.y, 0.0f);
    const float x1 = clip.z - origin.x;
    const float y1 = clip.w - origin.y;
    if (!(x1 > x0) || !(y1 > y0)) return {};
    const auto whole = [](float v) { return int(std::clamp(v, -1.0e6f, 1.0e6f)); };
    return {whole(std::floor(x0)), whole(std::floor(y0)), whole(std::ceil(x1)), whole(std::ceil(y1))};
}

// Whether a triangle may touch a rectangle of points (grown by a point for the rasteriser's
// rounding): no edge of either separates them.
bool triangle_meets(const ImDrawVert* vertices, const ImDrawIdx* k, int vertex_count, ImVec2 origin,
                    const PointRect& rect) {
    for (int i = 0; i < 3; ++i)
        if (int(k[i]) >= vertex_count) return true;
    ImVec2 p[3];
    for (int i = 0; i < 3; ++i) p[i] = ImVec2(vertices[k[i]].pos.x - origin.x, vertices[k[i]].pos.y - origin.y);
    const float x0 = float(rect.x0) - 1, y0 = float(rect.y0) - 1, x1 = float(rect.x1) + 1, y1 = float(rect.y1) + 1;
    const ImVec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int e = 0; e < 3; ++e) {
        const ImVec2 a = p[e], b = p[(e + 1) % 3], c = p[(e + 2) % 3];
        const float nx = b.y - a.y, ny = a.x - b.x;  // the edge's normal
        const float inside = nx * (c.x - a.x) + ny * (c.y - a.y);
        if (inside == 0.0f) return true;  // flat: drawn as nothing anyway, keep it simple
        bool all_outside = true;
        for (const ImVec2& q : corners) {
            const float side = nx * (q.x - a.x) + ny * (q.y - a.y);
            if ((side > 0) == (inside > 0) || side == 0.0f) {
                all_outside = false;
                break;
            }
        }
        if (all_outside) return false;
    }
    return true;  // the rectangle's own axes: the bounds met it already
}

// The pixels a rectangle of points covers: each pixel that holds a part of one of its points.
SDL_Rect pixel_rect(const PointRect& r, float ppp) {
    const int x0 = int(std::floor(double(r.x0) * ppp));
    const int y0 = int(std::floor(double(r.y0) * ppp));
    const int x1 = int(std::ceil(double(r.x1) * ppp));
    const int y1 = int(std::ceil(double(r.y1) * ppp));
    return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
}

// Clips to `pixels` and leaves the scale at `ppp` for the drawing that follows. The clip is given to
// SDL in pixels: SDL takes one given in points at a scale that is not whole to fewer pixels than
// pixel_rect (3 points at 1.25 to 3 pixels, not 4), and a rectangle drawn in part was cleared further
// than its content was drawn again, which left a line of the clear colour along its right and bottom
// edges. The clip SDL keeps is in pixels: a change of scale leaves it as it is.
void clip_to_pixels(SDL_Renderer* renderer, const SDL_Rect& pixels, float ppp) {
    SDL_RenderSetScale(renderer, 1.0f, 1.0f);
    SDL_RenderSetClipRect(renderer, &pixels);
    SDL_RenderSetScale(renderer, ppp, ppp);
}

// What a draw command draws, as one number: its clip rectangle, texture and version, the display's
// origin, its indices and the vertices they reach.
uint64_t command_content(const ImDrawVert* vertices, uint32_t vertex_count, const ImDrawIdx* indices,
                         uint32_t index_count, ImVec2 origin, const PointRect& clip, uint64_t texture,
                         uint64_t version) {
    uint64_t h = 0x243f6a8885a308d3ull;
    const auto add = [&h](uint64_t word) {
        h = (h ^ word) * 0x9fb21c651e98df25ull;
        h ^= h >> 28;
    };
    const auto add_bytes = [&](const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            add(word);
        }
        uint64_t rest = 0;
        std::memcpy(&rest, bytes + i, size - i);
        add(rest ^ size);
    };
    add(texture);
    add(version);
    add_bytes(&clip, sizeof clip);
    add_bytes(&origin, sizeof origin);
    add_bytes(indices, size_t(index_count) * sizeof(ImDrawIdx));
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (uint32_t i = 0; i < index_count; ++i) {
        lowest = std::min<uint32_t>(lowest, indices[i]);
        highest = std::max<uint32_t>(highest, indices[i]);
    }
    if (index_count > 0 && highest < vertex_count)
        add_bytes(vertices + lowest, size_t(highest - lowest + 1) * sizeof(ImDrawVert));
    return h;
}

uint64_t frame_state(std::array<float, 4> clear, float ppp) {
    uint32_t words[5];
    std::memcpy(words, clear.data(), 16);
    std::memcpy(&words[4], &ppp, 4);
    uint64_t h = 1469598103934665603ull;
    for (uint32_t w : words) h = (h ^ w) * 1099511628211ull;
    return h;
}

}  // namespace

SdlImGuiRenderer::SdlImGuiRenderer(SDL_Renderer* renderer, const TextureStore& textures)
    : renderer_(renderer), textures_(textures) {
    SDL_RendererInfo info{};
    // The software renderer draws into the window's own surface and keeps it between frames.
    partial_ = SDL_GetRendererInfo(renderer_, &info) == 0 && info.name != nullptr &&
               std::strcmp(info.name, "software") == 0 && SDL_RenderGetWindow(renderer_) != nullptr;
}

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
    // This frame's commands and the units they draw. A command that draws just what the command in
    // its place drew last frame has that command's units again, without splitting it anew.
    commands_.clear();
    std::vector<DrawUnit> units;
    units.reserve(damage_.units().size());
    std::vector<CommandMemo> memo;
    memo.reserve(memo_.size());
    bool drawn_by_callbacks = false;
    const ImVec2 origin = data.DisplayPos;
    origin_ = origin;
    for (int list_index = 0; list_index < data.CmdListsCount; ++list_index) {
        const ImDrawList* list = data.CmdLists[list_index];
        bool list_hashed = false;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                drawn_by_callbacks |= cmd.UserCallback != ImDrawCallback_ResetRenderState;
                continue;
            }
            Command c;
            c.list = list;
            c.cmd = &cmd;
            c.clip = clip_points(cmd.ClipRect, origin);
            if (c.clip.empty()) continue;
            const uint64_t id = uint64_t(reinterpret_cast<uintptr_t>(cmd.GetTexID()));
            c.texture = texture(id);
            c.first_unit = units.size();
            if (partial_) {
                const TextureStore::Entry* entry = textures_.find(id);
                const uint64_t texture_id = c.texture != nullptr ? id : 0;
                const uint64_t version = entry != nullptr ? entry->version : 0;
                const uint32_t vertex_count = uint32_t(list->VtxBuffer.Size) - cmd.VtxOffset;
                const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
                const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
                const uint64_t content =
                    command_content(vertices, vertex_count, indices, cmd.ElemCount, origin, c.clip, texture_id, version);
                const size_t k = memo.size();
                if (k < memo_.size() && memo_[k].content == content) {
                    const auto from = damage_.units().begin() + long(memo_[k].first_unit);
                    units.insert(units.end(), from, from + long(memo_[k].unit_count));
                } else {
                    if (!list_hashed) hash_vertices(list->VtxBuffer.Data, size_t(list->VtxBuffer.Size), vertex_hashes_);
                    list_hashed = true;
                    split_into_units(vertices, vertex_hashes_.data() + cmd.VtxOffset, vertex_count, indices,
                                     cmd.ElemCount, origin, c.clip, texture_id, version, units);
                }
                memo.push_back(CommandMemo{content, c.first_unit, units.size() - c.first_unit});
            }
            c.unit_count = units.size() - c.first_unit;
            commands_.push_back(c);
        }
    }

    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) width = height = 0;
    const PointRect window{0, 0, int(std::floor(float(width) / pixels_per_point)),
                           int(std::floor(float(height) / pixels_per_point))};
    DamagePlan plan;
    if (partial_ && !drawn_by_callbacks) {
        plan = damage_.plan(std::move(units), window, frame_state(clear, pixels_per_point));
        memo_ = std::move(memo);
    } else {
        damage_.invalidate();
        memo_.clear();
        plan.full = true;
    }
    drawn_.whole = plan.full;
    drawn_.rects = plan.rects;
    present_rects_.clear();
    if (plan.full) {
        draw_whole(pixels_per_point, clear);
        return;
    }
    for (const PointRect& rect : plan.rects) {
        draw_rect(rect, pixels_per_point, clear);
        present_rects_.push_back(pixel_rect(rect, pixels_per_point));
    }
    SDL_RenderSetClipRect(renderer_, nullptr);
}

void SdlImGuiRenderer::draw_indices(const Command& c, uint32_t first_index, uint32_t count) {
    // SDL looks at every vertex it is given (their texture coordinates) at each call: it is given
    // only those the indices reach, counted from the lowest of them.
    const ImDrawIdx* indices = c.list->IdxBuffer.Data + c.cmd->IdxOffset + first_index;
    const int available = c.list->VtxBuffer.Size - int(c.cmd->VtxOffset);
    if (count == 0 || available <= 0) return;
    ImDrawIdx lowest = indices[0], highest = indices[0];
    for (uint32_t i = 1; i < count; ++i) {
        lowest = std::min(lowest, indices[i]);
        highest = std::max(highest, indices[i]);
    }
    int vertex_count = available;
    if (lowest > 0 || int(highest) + 1 < available) {
        rebased_.resize(count);
        for (uint32_t i = 0; i < count; ++i) rebased_[i] = ImDrawIdx(indices[i] - lowest);
        indices = rebased_.data();
        vertex_count = std::min(int(highest) + 1, available) - int(lowest);  // past the end: SDL refuses it
        if (vertex_count <= 0) return;
    }
    const ImDrawVert* first = c.list->VtxBuffer.Data + c.cmd->VtxOffset + (indices == rebased_.data() ? lowest : 0);
    SDL_RenderGeometryRaw(renderer_, c.texture, &first->pos.x, int(sizeof(ImDrawVert)),
                          reinterpret_cast<const SDL_Color*>(&first->col), int(sizeof(ImDrawVert)), &first->uv.x,
                          int(sizeof(ImDrawVert)), vertex_count, indices, int(count), int(sizeof(ImDrawIdx)));
}

void SdlImGuiRenderer::draw_whole(float pixels_per_point, std::array<float, 4> clear) {
    SDL_RenderSetScale(renderer_, 1.0f, 1.0f);
    SDL_RenderSetClipRect(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, to_byte(clear[0]), to_byte(clear[1]), to_byte(clear[2]), 255);
    SDL_RenderClear(renderer_);
    for (const Command& c : commands_) {
        // Clip rectangles are in whole points, which keeps the edges exact at scale 1.
        clip_to_pixels(renderer_, pixel_rect(c.clip, pixels_per_point), pixels_per_point);
        draw_indices(c, 0, c.cmd->ElemCount);
    }
    SDL_RenderSetClipRect(renderer_, nullptr);
    SDL_RenderSetScale(renderer_, 1.0f, 1.0f);
}

void SdlImGuiRenderer::draw_rect(const PointRect& rect, float pixels_per_point, std::array<float, 4> clear) {
    // The background of the rectangle, in pixels as the clip rectangles will cover them.
    SDL_RenderSetScale(renderer_, 1.0f, 1.0f);
    const SDL_Rect pixels = pixel_rect(rect, pixels_per_point);
    SDL_RenderSetClipRect(renderer_, &pixels);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer_, to_byte(clear[0]), to_byte(clear[1]), to_byte(clear[2]), 255);
    SDL_RenderFillRect(renderer_, &pixels);

    // Every unit that reaches into the rectangle, cut to it, in drawing order. Consecutive units go
    // to SDL together: it pairs triangles only within one call, the same way as when drawn whole.
    const std::vector<DrawUnit>& units = damage_.units();
    for (const Command& c : commands_) {
        const PointRect clip = c.clip.intersected(rect);
        if (clip.empty()) continue;
        clip_to_pixels(renderer_, pixel_rect(clip, pixels_per_point), pixels_per_point);
        uint32_t run_first = 0, run_count = 0;
        const ImDrawVert* vertices = c.list->VtxBuffer.Data + c.cmd->VtxOffset;
        const ImDrawIdx* indices = c.list->IdxBuffer.Data + c.cmd->IdxOffset;
        for (size_t i = c.first_unit; i < c.first_unit + c.unit_count; ++i) {
            const DrawUnit& u = units[i];
            if (!u.bounds.intersects(rect)) continue;
            // A thin triangle (of a rounded rectangle's fan) may reach across the rectangle's corner
            // by its bounds alone; the rasteriser would still look at every pixel of the rectangle.
            if (u.index_count == 3 && !triangle_meets(vertices, indices + u.first_index, c.list->VtxBuffer.Size,
                                                      origin_, rect))
                continue;
            if (run_count > 0 && u.first_index == run_first + run_count) {
                run_count += u.index_count;
                continue;
            }
            if (run_count > 0) draw_indices(c, run_first, run_count);
            run_first = u.first_index;
            run_count = u.index_count;
        }
        if (run_count > 0) draw_indices(c, run_first, run_count);
    }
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

void SdlImGuiRenderer::present() {
    if (drawn_.whole) {
        SDL_RenderPresent(renderer_);
        return;
    }
    if (present_rects_.empty()) return;  // the window shows this frame already
    SDL_RenderFlush(renderer_);
    if (SDL_UpdateWindowSurfaceRects(SDL_RenderGetWindow(renderer_), present_rects_.data(),
                                     int(present_rects_.size())) != 0) {
        // The surface went away under us (a resize): show the whole frame, and draw the next whole.
        SDL_RenderPresent(renderer_);
        damage_.invalidate();
    }
}

}  // namespace skiffdeck::shell
