// The player's fonts in its first frames, drawn as the shell draws them (headless): start-up bakes
// only the body font, the first frame learns the sizes and characters the views draw, and from the
// second frame on every glyph shown is its own size's, unscaled, on whole pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "app/app.h"
#include "shell/testing/headless_ui.h"
#include "shell/texture_store.h"
#include "texts/language.h"

using namespace skiffdeck;
using shell::testing::HeadlessUi;

namespace {

struct FontsApp {
    HeadlessUi ui;
    std::unique_ptr<App> app;

    explicit FontsApp(Settings settings) {
        AppServices s = default_app_services();  // the player's own fonts and theme
        s.metadata_worker = s.artwork_worker = [](auto&&...) {};
        s.spawn_thread = [](orrisong::ThreadGroup&, std::string, std::function<void()>) -> orrisong::Status {
            return {};
        };
        s.find_main_app = [] { return std::optional<std::string>(); };
        ImGui::SetCurrentContext(ui.imgui());
        app = App::create(ui.ctx(), LaunchValues{std::move(settings), {}, false, false}, std::move(s));
    }
};

struct DrawnGlyph {
    const ImFont* font;
    bool at_own_size;    // drawn as many pixels wide and high as it was rasterised
    bool on_whole_pixels;
};

// The glyphs of a frame, found by their corners in the atlas.
std::vector<DrawnGlyph> drawn_glyphs(const shell::testing::FrameOutput& out, const ImFontAtlas& atlas) {
    std::map<std::pair<float, float>, std::pair<const ImFontGlyph*, const ImFont*>> by_corner;
    for (const ImFont* font : atlas.Fonts)
        for (const ImFontGlyph& glyph : font->Glyphs)
            if (glyph.Visible) by_corner[{glyph.U0, glyph.V0}] = {&glyph, font};
    std::vector<DrawnGlyph> glyphs;
    for (const auto& [id, drawn] : out.drawn) {
        for (const shell::testing::DrawnTriangle& t : drawn.triangles) {
            if (t.texture != shell::TextureStore::kFontAtlas.value) continue;
            const auto found = by_corner.find({t.vertices[0].uv.x, t.vertices[0].uv.y});
            if (found == by_corner.end()) continue;
            const ImFontGlyph& g = *found->second.first;
            if (t.vertices[2].uv.x != g.U1 || t.vertices[2].uv.y != g.V1) continue;  // the quad's second half
            const ImVec2 min = t.vertices[0].pos, max = t.vertices[2].pos;
            glyphs.push_back(DrawnGlyph{found->second.second,
                                        max.x - min.x == g.X1 - g.X0 && max.y - min.y == g.Y1 - g.Y0,
                                        min.x == std::floor(min.x) && min.y == std::floor(min.y)});
        }
    }
    return glyphs;
}

}  // namespace

TEST(AppFonts, StartUpBakesOnlyWhatTheFirstFrameDrawsAndTheNextDrawsItAtItsOwnSize) {
    struct Case {
        const char* what;
        std::string language;
        bool settings_open;
        bool show_playlist;
    };
    const Case cases[] = {
        {"English, compact", "en", false, false},
        {"Simplified Chinese, compact", "zh-CN", false, false},
        {"Japanese, settings open", "ja", true, false},
        {"English, with the playlist", "en", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings;
        settings.check_updates = false;
        settings.language = c.language;
        settings.show_playlist = c.show_playlist;
        FontsApp a(settings);
        ASSERT_NE(a.app->fonts, nullptr);
        const ui::Fonts& fonts = *a.app->fonts;
        ASSERT_EQ(fonts.baked().size(), 1u) << "start-up bakes the body font alone";
        a.app->settings_open = c.settings_open;
        const uint64_t id = a.app->queue.append("/m/02_flac_400.flac");
        a.app->queue.set_meta(id, library::TrackMeta{.duration_ms = 225'000, .title = "Marta Ili\u0107 \u2014 Song",
                                                     .artist = "Artist", .format = "FLAC"});
        a.app->queue.set_current(0);
        a.app->track.duration_ms = 225'000;

        a.ui.frame(*a.app);
        EXPECT_TRUE(fonts.has_pending()) << "the first frame asks for the sizes it drew";
        EXPECT_FALSE(a.app->ready_to_show()) << "its stand-ins are never shown";
        const auto second = a.ui.frame(*a.app);
        EXPECT_FALSE(fonts.has_pending()) << "the second frame has everything it draws";
        EXPECT_TRUE(a.app->ready_to_show());
        if (c.show_playlist) {
            EXPECT_EQ(second.drawn.size(), 2u);
        }
        // Every character there, none left out for a size that lacked it.
        const std::string& text = second.player().text;
        EXPECT_NE(text.find("Marta Ili\u0107 \u2014 Song"), std::string::npos) << text;
        if (!c.settings_open) {
            EXPECT_NE(text.find("0:00 / 3:45"), std::string::npos) << text;
        }

        const std::vector<DrawnGlyph> glyphs = drawn_glyphs(second, a.ui.ctx().font_atlas());
        ASSERT_GT(glyphs.size(), 40u);
        std::set<const ImFont*> drawn_fonts;
        for (const DrawnGlyph& g : glyphs) {
            EXPECT_TRUE(g.at_own_size) << "a glyph of " << g.font->FontSize << " pixels drawn scaled";
            EXPECT_TRUE(g.on_whole_pixels);
            drawn_fonts.insert(g.font);
        }
        // Every size in the atlas is one the frame draws text at (the body font is also ImGui's own,
        // for tooltips and menus).
        for (const ui::BakedFont& baked : fonts.baked()) {
            if (baked.font != fonts.body()) {
                EXPECT_TRUE(drawn_fonts.count(baked.font)) << "baked, never drawn: " << baked.size << " points";
            }
        }
        EXPECT_GE(fonts.baked().size(), 5u) << "the window's texts come in several sizes";

        // Nothing new, nothing built again.
        a.ui.frame(*a.app);
        EXPECT_FALSE(fonts.has_pending());
        EXPECT_TRUE(a.ui.ctx().font_atlas().IsBuilt());
    }
}
