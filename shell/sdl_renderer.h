// Draws ImGui's draw data through an SDL renderer (software unless SDL_RENDER_DRIVER asks for
// another), with each draw command's clip rectangle, texture and vertex colours. Vertex positions
// are points; the renderer's scale turns them into pixels.
//
// With the software renderer, which draws into the window's own pixels and keeps them between
// frames, a frame redraws and presents only what changed since the last one (FrameDamage): the
// units that differ, cut to a few disjoint rectangles; a frame that looks the same draws and
// presents nothing. The first frame, one of another size or clear colour, and the first after
// invalidate() are drawn whole; so is every frame of another renderer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "shell/frame_damage.h"
#include "shell/image.h"
#include "shell/texture_store.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;

namespace skiffdeck::shell {

class SdlImGuiRenderer {
public:
    // Takes ownership of `renderer`.
    SdlImGuiRenderer(SDL_Renderer* renderer, const TextureStore& textures);
    ~SdlImGuiRenderer();
    SdlImGuiRenderer(const SdlImGuiRenderer&) = delete;
    SdlImGuiRenderer& operator=(const SdlImGuiRenderer&) = delete;

    // Draws the frame over the last one (clearing to `clear`, RGBA 0..1, alpha ignored: the window is
    // opaque), where it changed.
    void render(const ImDrawData& data, float pixels_per_point, std::array<float, 4> clear);
    // The window's pixels as drawn, before present(); alpha is opaque.
    std::optional<RgbaImage> read_pixels();
    // Shows what render() drew: the changed rectangles, or the whole window.
    void present();
    // Releases this renderer's copy of a texture the store no longer holds.
    void forget(uint64_t texture_id);
    // The window's pixels are stale (exposed, resized, shown again): the next frame is drawn and
    // presented whole.
    void invalidate() { damage_.invalidate(); }

    // What the last render() drew, for tests and benchmarks.
    struct Drawn {
        bool whole = false;
        std::vector<PointRect> rects;  // when not whole: none for a frame that looked the same
    };
    const Drawn& last_drawn() const { return drawn_; }
    // Whether frames may be drawn in part (the software renderer).
    bool draws_in_part() const { return partial_; }

private:
    SDL_Texture* texture(uint64_t id);
    // One draw command with its units in units() and what drawing it needs.
    struct Command {
        const ImDrawList* list = nullptr;
        const ImDrawCmd* cmd = nullptr;
        SDL_Texture* texture = nullptr;
        PointRect clip;
        size_t first_unit = 0;
        size_t unit_count = 0;
    };
    void draw_whole(float pixels_per_point, std::array<float, 4> clear);
    void draw_rect(const PointRect& rect, float pixels_per_point, std::array<float, 4> clear);
    void draw_indices(const Command& c, uint32_t first_index, uint32_t count);

    struct Cached {
        SDL_Texture* texture = nullptr;
        uint64_t version = 0;
    };
    SDL_Renderer* renderer_;
    const TextureStore& textures_;
    std::unordered_map<uint64_t, Cached> cache_;
    bool partial_ = false;
    FrameDamage damage_;
    std::vector<Command> commands_;  // this frame's
    // Last frame's commands in order: what each drew and where its units are in damage_.units().
    struct CommandMemo {
        uint64_t content = 0;
        size_t first_unit = 0;
        size_t unit_count = 0;
    };
    std::vector<CommandMemo> memo_;
    std::vector<uint64_t> vertex_hashes_;  // of the draw list being split, reused
    ImVec2 origin_;                        // this frame's display origin
    Drawn drawn_;
    std::vector<SDL_Rect> present_rects_;  // pixels; for a frame drawn in part
    std::vector<ImDrawIdx> rebased_;       // a run's indices from its lowest vertex, reused
};

}  // namespace skiffdeck::shell
