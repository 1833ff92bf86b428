// App::ui: the player window drawn from the App's snapshot, and the frame's actions applied after
// drawing, in the order the views appended them.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/app.h"
#include "shell/testing/headless_ui.h"
#include "texts/texts.h"
#include "ui/theme.h"

using namespace skiffdeck;
using shell::testing::HeadlessUi;

namespace {

struct UiApp {
    HeadlessUi ui;
    std::unique_ptr<App> app;
    std::vector<UiAction> applied;
    std::vector<bool> drawing_done;  // whether ImGui's frame had ended its windows when applied

    UiApp() {
        AppServices s = default_app_services();
        s.install_visuals = [](shell::UiContext&, Language) {
            ui::install_theme(ImGui::GetStyle());
            return std::unique_ptr<ui::Fonts>();
        };
        s.metadata_worker = s.artwork_worker = [](auto&&...) {};
        s.spawn_detached = [](std::string, std::function<void()> body) -> orrisong::Status {
            body();
            return {};
        };
        s.find_main_app = [] { return std::optional<std::string>(); };
        s.apply_action = [this](App&, shell::UiContext&, UiAction action) {
            // Only the root window stack is left: every panel's Begin has its End.
            drawing_done.push_back(ImGui::GetCurrentContext()->CurrentWindowStack.Size <= 1);
            applied.push_back(std::move(action));
        };
        Settings settings;
        settings.check_updates = false;
        settings.language = "en";
        ImGui::SetCurrentContext(ui.imgui());
        app = App::create(ui.ctx(), LaunchValues{settings, {}, false, false}, std::move(s));
    }
    shell::testing::FrameOutput frame() { return ui.frame(*app); }
};

}  // namespace

TEST(AppUi, TheWindowShowsTheLoadedTrackFromTheSnapshot) {
    UiApp a;
    const uint64_t id = a.app->queue.append("/m/song.flac");
    a.app->queue.set_meta(id, library::TrackMeta{.duration_ms = 225'000, .title = "Song", .artist = "Artist",
                                                 .album = "Album", .format = "FLAC"});
    a.app->queue.set_current(0);
    a.app->duration_ms = 225'000;
    const std::string text = a.frame().player().text;
    EXPECT_NE(text.find("Skiffdeck"), std::string::npos) << text;
    EXPECT_NE(text.find("Song"), std::string::npos) << text;
    EXPECT_NE(text.find("3:45"), std::string::npos) << text;
    EXPECT_NE(text.find("0:00"), std::string::npos) << text;
    EXPECT_NE(text.find("FLAC"), std::string::npos) << text;
}

TEST(AppUi, ActionsAreAppliedAfterDrawingInAppendOrder) {
    UiApp a;
    a.app->settings_open = true;
    a.frame();
    // In one frame: the title bar's Close button is released, then Escape closes the settings.
    a.ui.input().pointer_moved(ImVec2(401, 13));
    a.frame();
    a.ui.input().mouse_button(0, true);
    a.frame();
    EXPECT_TRUE(a.applied.empty());
    a.ui.input().mouse_button(0, false);
    a.ui.tap(shell::Key::Escape);
    a.frame();
    EXPECT_EQ(a.applied, (std::vector<UiAction>{UiAction::Close{}, UiAction::ToggleSettings{}}));
    EXPECT_EQ(a.drawing_done, (std::vector<bool>{true, true}));
}

TEST(AppUi, OpenSettingsShowTheSettingsViewInPlaceOfTheControls) {
    UiApp a;
    a.app->available_version = "9.9.9";
    std::string text = a.frame().player().text;
    EXPECT_EQ(text.find(std::string(kEnglishTexts.about_title)), std::string::npos) << text;
    a.app->settings_open = true;
    text = a.frame().player().text;
    EXPECT_NE(text.find(std::string(kEnglishTexts.settings_title)), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(kEnglishTexts.about_title)), std::string::npos) << text;
    EXPECT_NE(text.find("9.9.9"), std::string::npos) << text;
}
