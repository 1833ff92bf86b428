// The theme in the real window: the 23 icons at 12, 24 and 64 points and a line in five languages in
// the regular and the bold family, drawn by the shell's renderer under the test X server, read back
// and written to theme-sheet.png in the build folder, where a person can look at it.
#include <gtest/gtest.h>

#include <cstdlib>

#include <stb_image_write.h>

#include "shell/application.h"
#include "support/test_support.h"
#include "text_encoding/utf8.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/theme.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;

namespace {

constexpr std::string_view kLine = "Français Deutsch 简体中文 日本語 한국어";
constexpr float kSizes[] = {12, 24, 64};
constexpr int kMaxFrames = 60;  // the sheet closes itself well before; this only bounds a failure

// Where each icon of each size goes: rows of up to 23 (12 and 24 points) or 12 (64 points).
ImRect icon_cell(size_t size_index, size_t icon_index) {
    const float size = kSizes[size_index];
    const size_t per_row = size > 32 ? 12 : kIconCount;
    float top = 10;
    for (size_t s = 0; s < size_index; ++s) top += (kSizes[s] + 10) * (kSizes[s] > 32 ? 2 : 1);
    top += float(icon_index / per_row) * (size + 10);
    const float left = 10 + float(icon_index % per_row) * (size + 10);
    return ImRect(left, top, left + size, top + size);
}

// What the sheet leaves behind when its window closes.
struct SheetResults {
    std::optional<shell::RgbaImage> screenshot;
    std::vector<std::string> missing_glyphs;  // "regular U+xxxx"
    int frames = 0;
};

using orrisong::text_encoding::code_points;

class SheetApp : public shell::Application {
public:
    SheetApp(shell::CreationContext& creation, SheetResults& results) : results_(results) {
        fonts = Fonts::create(creation.ui.font_atlas(), load_font_definitions(), interface_texts(Language::En));
        install_theme(ImGui::GetStyle());
        ImGui::GetIO().FontGlobalScale = fonts->font_global_scale();
    }

    void on_exit() override {
        results_.screenshot = std::move(screenshot);
        results_.frames = frames;
        for (FontFace face : {FontFace::Regular, FontFace::Bold})
            for (char32_t cp : code_points(kLine))
                if (!fonts->pick(face, 13)->FindGlyphNoFallback(static_cast<ImWchar>(cp)))
                    results_.missing_glyphs.push_back(std::string(face == FontFace::Bold ? "bold" : "regular") +
                                                      " U+" + std::to_string(uint32_t(cp)));
    }

    void logic(shell::UiContext& ctx) override {
        ++frames;
        if (ctx.input().screenshot) screenshot = std::move(ctx.input().screenshot);
        if (screenshot || frames > kMaxFrames) {
            ctx.send_viewport_cmd(shell::command::Close{});
            return;
        }
        fonts->note_text(kLine);  // as the App notes a title that arrives
        if (fonts->has_pending()) {
            ASSERT_TRUE(fonts->rebuild().has_value());
        }
    }

    void ui(shell::UiContext& ctx) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("sheet", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList& list = *ImGui::GetWindowDrawList();
        list.AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, palette::kPanelFill.packed());
        DrawListPainter painter(list, fonts.get());
        for (size_t s = 0; s < std::size(kSizes); ++s)
            for (size_t i = 0; i < kIconCount; ++i)
                paint_icon(painter, icon_cell(s, i), kAllIcons[i], i % 2 ? palette::kAccent : palette::kPrimaryText);
        const float text_top = icon_cell(2, kIconCount - 1).Max.y + 16;
        const std::string line(kLine);
        float y = text_top;
        for (FontFace face : {FontFace::Regular, FontFace::Bold}) {
            for (float size : {13.0f, 26.0f}) {
                list.AddText(fonts->pick(face, size, line), size, ImVec2(10, y), palette::kPrimaryText.packed(),
                             line.data(), line.data() + line.size());
                y += size * 1.4f;
            }
        }
        list.AddText(fonts->pick(FontFace::Bold, 26, "12:34"), 26, ImVec2(10, y), palette::kLightAccent.packed(), "12:34");
        ImGui::End();
        if (frames == 3) ctx.send_viewport_cmd(shell::command::Screenshot{});
        ctx.request_repaint();
    }

    std::unique_ptr<Fonts> fonts;
    std::optional<shell::RgbaImage> screenshot;
    int frames = 0;

private:
    SheetResults& results_;
};

uint32_t rgb_at(const shell::RgbaImage& image, ImVec2 point) {
    const size_t at = (size_t(point.y) * image.width + size_t(point.x)) * 4;
    return (uint32_t(image.pixels[at]) << 16) | (uint32_t(image.pixels[at + 1]) << 8) | image.pixels[at + 2];
}

TEST(ThemeSheet, IconsAndEveryScriptOfTheLineAreDrawnInTheRealWindow) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the X server of scripts/with-services.sh";
    shell::WindowOptions options;
    options.viewport.title = "Theme sheet";
    options.viewport.app_id = "app.orrisong.skiffdeck.sheet";
    options.viewport.inner_size = ImVec2(880, 520);
    options.viewport.decorations = false;

    SheetResults results;
    auto run = shell::run_window("theme-sheet", options, [&](shell::CreationContext& creation) {
        return std::make_unique<SheetApp>(creation, results);
    });
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_TRUE(results.missing_glyphs.empty()) << testing::PrintToString(results.missing_glyphs);
    ASSERT_TRUE(results.screenshot.has_value()) << "no screenshot after " << results.frames << " frames";
    const shell::RgbaImage& shot = *results.screenshot;
    ASSERT_TRUE(shot.is_valid());

    const std::string png = std::string(SKIFFDECK_BINARY_DIR) + "/theme-sheet.png";
    EXPECT_NE(stbi_write_png(png.c_str(), int(shot.width), int(shot.height), 4, shot.pixels.data(), int(shot.width) * 4), 0);

    // The 64-point Play (primary text) and Pause (accent) icons are where the sheet put them, on the
    // panel's fill.
    const ImRect play = icon_cell(2, 0), pause = icon_cell(2, 1);
    EXPECT_EQ(rgb_at(shot, play.GetCenter()), 0xF2F2F2u);
    EXPECT_EQ(rgb_at(shot, ImVec2(pause.GetCenter().x - 0.17f * 64, pause.GetCenter().y)), 0x10B981u);
    EXPECT_EQ(rgb_at(shot, ImVec2(pause.GetCenter().x, pause.GetCenter().y)), 0x1A1A1Au) << "between the bars";
    EXPECT_EQ(rgb_at(shot, ImVec2(play.Max.x + 5, play.GetCenter().y)), 0x1A1A1Au);
}

}  // namespace
