// The shell's per-frame entries. The per-frame logic and the views grow here from their own files;
// what stands now is what the window needs from its first frame on.
#include <imgui.h>

#include "app/app.h"

namespace skiffdeck {

void App::logic(shell::UiContext& ctx) {
    // The window's size limits and level of its mode, once, without a resize.
    if (!first_frame_done) {
        first_frame_done = true;
        apply_window_mode(*this, ctx, false);
    }
    receive_update_status(*this);
    expire_status(*this);
}

void App::ui(shell::UiContext& ctx) {
    (void)ctx;
    // Until the player's views are drawn: the window's panel and the status line.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0x1A, 0x1A, 0x1A, 0xFF));
    ImGui::Begin("player", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
    if (status) ImGui::TextUnformatted(status->text.c_str());
    ImGui::End();
    ImGui::PopStyleColor();
}

}  // namespace skiffdeck
