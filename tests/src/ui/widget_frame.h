// Frames of widgets under the headless ImGui harness: one window without border, background or
// padding over the whole player window, so that a widget laid out first sits at (0, 0). Text uses ImGui's own
// font (no Fonts) unless use_player_fonts was called; the pointer and the clock are the test's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "shell/testing/headless_ui.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widget_ui.h"

namespace skiffdeck::ui::testing {

class WidgetFrames {
public:
    explicit WidgetFrames(ImVec2 size = ImVec2(420, 154)) : ui_(size) {
        ImGui::SetCurrentContext(ui_.imgui());
        install_theme(ImGui::GetStyle());
    }

    // Draws with the player's fonts from here on. As in the player, what a frame drew and the atlas
    // lacked is baked before the next frame; until then a stand-in draws it.
    void use_player_fonts() {
        fonts_ = Fonts::create(ui_.ctx().font_atlas(), load_font_definitions(), interface_texts(Language::En));
    }

    // The player's fonts, or null before use_player_fonts.
    Fonts* fonts() { return fonts_.get(); }

    shell::testing::FrameOutput frame(const std::function<void(Ui&)>& draw) {
        auto logic = [&](shell::UiContext&) {
            if (fonts_ && fonts_->has_pending()) {
                ASSERT_TRUE(fonts_->rebuild().has_value());
            }
        };
        return ui_.frame([&](shell::UiContext& ctx) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::Begin("widgets", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
            ImGui::PopStyleVar(2);
            Ui root = Ui::in_current_window(ctx, fonts_.get());
            draw(root);
            ImGui::End();
        }, logic);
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
    std::unique_ptr<Fonts> fonts_;  // after ui_: its atlas outlives them
};

}  // namespace skiffdeck::ui::testing
