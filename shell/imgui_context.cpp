/*
 * Moves the look across by switching ImGui's current context, since style and IO are reached only
 * through that one.
 */
#include "shell/imgui_context.h"

#include "shell/window_input.h"

namespace skiffdeck::shell {

ImGuiContext* make_imgui_context(ImFontAtlas& atlas, ImGuiContext* player) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiStyle style;
    float font_scale = 1.0f;
    if (player != nullptr) {
        ImGui::SetCurrentContext(player);
        style = ImGui::GetStyle();
        font_scale = ImGui::GetIO().FontGlobalScale;
    }
    ImGuiContext* made = ImGui::CreateContext(&atlas);
    ImGui::SetCurrentContext(made);
    WindowInput::configure(ImGui::GetIO());
    if (player != nullptr) {
        // Runs after configure, so the player's look wins over anything set there.
        ImGui::GetStyle() = style;
        ImGui::GetIO().FontGlobalScale = font_scale;
    }
    // A null `previous` leaves no context current.
    ImGui::SetCurrentContext(previous);
    return made;
}

}  // namespace skiffdeck::shell
