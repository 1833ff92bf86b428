// App::ui: the player window drawn from the App's snapshot, and the frame's actions applied after
// drawing, in the order the views appended them.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/actions.h"
#include "app/app.h"
#include "settings/config.h"
#include "shell/testing/headless_ui.h"
#include "support/test_support.h"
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

    // apply: the actions also take effect (through the App's own apply_action).
    explicit UiApp(bool apply = false) {
        AppServices s = default_app_services();
        s.install_visuals = [](shell::UiContext&, Language) {
            ui::install_theme(ImGui::GetStyle());
            return std::unique_ptr<ui::Fonts>();
        };
        s.metadata_worker = s.artwork_worker = [](auto&&...) {};
        s.spawn_thread = [](orrisong::ThreadGroup&, std::string, std::function<void()> body) -> orrisong::Status {
            body();
            return {};
        };
        s.find_main_app = [] { return std::optional<std::string>(); };
        s.apply_action = [this, apply](App& app, shell::UiContext& ctx, UiAction action) {
            // Only the root window stack is left: every panel's Begin has its End.
            drawing_done.push_back(ImGui::GetCurrentContext()->CurrentWindowStack.Size <= 1);
            applied.push_back(action);
            if (apply) skiffdeck::apply_action(app, ctx, std::move(action));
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
    a.app->track.duration_ms = 225'000;
    const std::string text = a.frame().player().text;
    EXPECT_NE(text.find("Skiffdeck"), std::string::npos) << text;
    EXPECT_NE(text.find("Song"), std::string::npos) << text;
    EXPECT_NE(text.find("3:45"), std::string::npos) << text;
    EXPECT_NE(text.find("0:00"), std::string::npos) << text;
    EXPECT_NE(text.find("FLAC"), std::string::npos) << text;
}

TEST(AppUi, NothingIsDrawnIntoAPlayerWindowNobodySeesWhileThePlaylistWindowShows) {
    UiApp a;
    a.app->settings.show_playlist = true;
    a.app->queue.append("/m/song.flac");
    a.ui.ctx().viewport(shell::ViewportId::root()).info.hidden = true;
    const auto hidden = a.frame();
    EXPECT_TRUE(hidden.player().triangles.empty());
    const auto playlist = shell::ViewportId::from_name(kPlaylistViewportName);
    ASSERT_TRUE(hidden.drawn.count(playlist));
    EXPECT_NE(hidden.drawn.at(playlist).text.find("song"), std::string::npos);

    a.ui.ctx().viewport(shell::ViewportId::root()).info.hidden = false;
    EXPECT_FALSE(a.frame().player().triangles.empty());
}

// A pinned player pins its playlist too, from the first frame the playlist shows and whenever the
// pin changes: left at the normal level, the playlist sank below the pinned player it belongs to.
TEST(AppUi, ThePlaylistWindowHasThePlayersLevel) {
    UiApp a;
    a.app->settings.show_playlist = true;
    const auto playlist = shell::ViewportId::from_name(kPlaylistViewportName);
    for (const bool pinned : {true, false, true}) {
        a.app->settings.always_on_top = pinned;
        a.frame();
        const std::optional<shell::ViewportBuilder>& described = a.ui.ctx().viewport(playlist).builder;
        ASSERT_TRUE(described);
        EXPECT_EQ(described->level, pinned ? shell::WindowLevel::AlwaysOnTop : shell::WindowLevel::Normal)
            << "pinned " << pinned;
    }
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

TEST(AppUi, AFrenchChoiceInTheLanguageComboIsSavedAndTheNextFrameIsFrench) {
    test_support::TempDir config;
    const char* was = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved_config = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    {
        UiApp a(true);
        a.app->settings_open = true;
        a.frame();
        // Quick clicks, as a touchpad taps: press and release before one frame.
        auto click = [&](ImVec2 at) {
            a.ui.input().pointer_moved(at);
            a.frame();
            a.ui.input().mouse_button(0, true);
            a.ui.input().mouse_button(0, false);
            a.frame();
        };
        click(ImVec2(280, 43));  // the combo; its popup shows a frame after the release's
        a.frame();
        EXPECT_NE(a.frame().player().text.find("Fran"), std::string::npos);
        click(ImVec2(215, 100));  // "Français", the third entry
        EXPECT_TRUE(a.applied.empty());
        const std::string release_frame = a.frame().player().text;
        EXPECT_EQ(a.applied, (std::vector<UiAction>{UiAction::SetLanguage{"fr"}}));
        EXPECT_NE(release_frame.find(std::string(kEnglishTexts.settings_title)), std::string::npos) << release_frame;
        EXPECT_EQ(load_settings().language, "fr");

        const std::string next = a.frame().player().text;
        EXPECT_EQ(next.find(std::string(kEnglishTexts.settings_title)), std::string::npos) << next;
        EXPECT_NE(next.find("Param"), std::string::npos) << next;  // "Paramètres"
        EXPECT_NE(next.find("Langue"), std::string::npos) << next;
    }
    if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}
