// Frames of widgets under the headless ImGui harness: one window without border, background or
// padding over the whole player window, so that a widget laid out first sits at (0, 0). Text uses ImGui's own
// font (no Fonts); the pointer and the clock are the test's.
#pragma once

#include <chrono>
#include <functional>

#include "shell/testing/headless_ui.h"
#include "ui/theme.h"
#include "ui/widget_ui.h"

namespace skiffdeck::ui::testing {

class WidgetFrames {
public:
    explicit WidgetFrames(ImVec2 size = ImVec2(420, 154)) : ui_(size) {
        ImGui::SetCurrentContext(ui_.imgui());
        install_theme(ImGui::GetStyle());
    }

    shell::testing::FrameOutput frame(const std::function<void(Ui&)>& draw) {
        return ui_.frame([&](shell::UiContext& ctx) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::Begin("widgets", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
            ImGui::PopStyleVar(2);
            Ui root = Ui::in_current_window(ctx, nullptr);
            draw(root);
            ImGui::End();
        });
    }

    // A press and release of the primary button at `at`, a frame each after a frame of hover.
    shell::testing::FrameOutput click(ImVec2 at, const std::function<void(Ui&)>& draw) {
        move(at);
        frame(draw);
        press();
        frame(draw);
        release();
        return frame(draw);
    }

    void move(ImVec2 p) { ui_.input().pointer_moved(p); }
    void press() { ui_.input().mouse_button(0, true); }
    void release() { ui_.input().mouse_button(0, false); }
    void advance(std::chrono::nanoseconds by) { ui_.ctx().advance(by); }
    shell::Instant now() { return ui_.ctx().now(); }
    shell::testing::HeadlessUi& headless() { return ui_; }

private:
    shell::testing::HeadlessUi ui_;
};

}  // namespace skiffdeck::ui::testing
