#include "ui/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>

#include "common/log.h"
#include "font_bytes.h"
#include "support/test_support.h"
#include "text_encoding/utf8.h"
#include "texts/texts.h"
#include "ui/display_text.h"
#include "ui/embedded_fonts.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/shaping.h"
#include "ui/theme.h"

namespace skiffdeck::ui {
namespace {

namespace log = orrisong::log;
using test_support::TempDir;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::string_view kMultilingual = "Français Deutsch 简体中文 日本語 한국어";

class DebugLog {
public:
    DebugLog() { log::set_filter("info,orrisong_skiffdeck::ui::theme=debug"); }
    ~DebugLog() { log::set_filter(log::kDefaultFilter); }
};

// Events of the theme's target, as "LEVEL message path".
std::vector<std::string> theme_events(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records())
        if (r.target == kThemeTarget)
            out.push_back(std::string(log::level_name(r.level)) + " " + r.message + " " + r.field("path"));
    return out;
}


TEST(FontDefinitions, FallbackCandidatesAreTriedInOrderAndBadOnesWarned) {
    DebugLog debug;
    TempDir dir;
    // A collection header cut before its first face offset, and one whose face lies past the end.
    test_support::write_file(dir.file("short.ttc"), {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1});
    auto bad_offset = font_bytes::collection({"A"});
    font_bytes::set32(bad_offset, 12, 0x7FFFFFF0u);
    test_support::write_file(dir.file("bad-offset.ttc"), bad_offset);
    // Right headers, nothing a rasteriser can open.
    test_support::write_file(dir.file("hollow.otf"), font_bytes::face("Hollow"));

    FontSources sources;
    sources.fallback_candidates = {dir.file("missing.ttf"), dir.file("short.ttc"), dir.file("bad-offset.ttc"),
                                   dir.file("hollow.otf"), kDejaVu, dir.file("never-read.ttf")};
    log::Capture capture;
    FontDefinitions defs = load_font_definitions(sources);

    EXPECT_EQ(theme_events(capture), (std::vector<std::string>{
                                         "WARN system fallback font unreadable, skipped " + dir.file("short.ttc"),
                                         "WARN system fallback font unreadable, skipped " + dir.file("bad-offset.ttc"),
                                         "WARN system fallback font unreadable, skipped " + dir.file("hollow.otf"),
                                         "DEBUG system fallback font " + std::string(kDejaVu),
                                     }));
    auto warnings = capture.find("system fallback font unreadable, skipped");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].field("err"), "font: file too short");
    EXPECT_EQ(warnings[1].field("err"), "font: face offset outside the file");
    EXPECT_NE(warnings[2].field("err").find("freetype"), std::string::npos);

    EXPECT_EQ(defs.proportional, (std::vector<std::string>{"inter", "system-fallback", "noto-cjk"}));
    EXPECT_EQ(defs.bold, (std::vector<std::string>{"skiffdeck-bold", "inter", "system-fallback", "noto-cjk"}));
    const FontData* fallback = defs.find("system-fallback");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->bytes.size(), test_support::read_file(kDejaVu).size());
}

TEST(FontDefinitions, WithoutAnyCandidateNothingIsLoggedAndCjkFollowsInter) {
    DebugLog debug;
    TempDir dir;
    FontSources sources;
    sources.fallback_candidates = {dir.file("a.ttf"), dir.file("b.ttf")};
    log::Capture capture;
    FontDefinitions defs = load_font_definitions(sources);
    EXPECT_TRUE(theme_events(capture).empty());
    EXPECT_EQ(defs.proportional, (std::vector<std::string>{"inter", "noto-cjk"}));
    EXPECT_EQ(defs.bold, (std::vector<std::string>{"skiffdeck-bold", "inter", "noto-cjk"}));
    EXPECT_EQ(defs.find("system-fallback"), nullptr);

    // The embedded faces are the executable's own bytes; the CJK face is the collection's SC face.
    EXPECT_EQ(defs.find("inter")->bytes.data(), embedded_inter_regular().data());
    EXPECT_EQ(defs.find("skiffdeck-bold")->bytes.data(), embedded_inter_semibold().data());
    ASSERT_TRUE(defs.cjk_file.has_value());
    EXPECT_EQ(defs.find("noto-cjk")->bytes.data(), defs.cjk_file->bytes().data());
}

TEST(FontDefinitions, MissingCjkCollectionIsWarnedAndLeftOut) {
    TempDir dir;
    FontSources sources;
    sources.cjk_collection = dir.file("none.ttc");
    sources.fallback_candidates = {kDejaVu};
    log::Capture capture;
    FontDefinitions defs = load_font_definitions(sources);
    auto warned = capture.find("cjk font unavailable", kThemeTarget);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("path"), dir.file("none.ttc"));
    EXPECT_EQ(defs.proportional, (std::vector<std::string>{"inter", "system-fallback"}));
}

std::vector<std::string> config_names(const ImFontAtlas& atlas, const ImFont* font) {
    std::vector<std::string> out;
    for (const ImFontConfig& config : atlas.ConfigData)
        if (config.DstFont == font) out.push_back(config.Name);
    return out;
}

using orrisong::text_encoding::code_points;

FontSources dejavu_fallback() {
    FontSources sources;
    sources.fallback_candidates = {kDejaVu};
    return sources;
}

// The atlas as the window shell holds it, filled by Fonts and built before drawing.
struct SharedAtlas {
    ImFontAtlas atlas;
    std::unique_ptr<Fonts> fonts;

    explicit SharedAtlas(std::span<const std::string_view> texts = {}, float pixels_per_point = 1.0f,
                         FontSources sources = dejavu_fallback()) {
        fonts = Fonts::create(atlas, load_font_definitions(sources), texts, pixels_per_point);
        build();
    }
    // What the shell does before drawing whenever the atlas is not built.
    void build() {
        if (atlas.IsBuilt()) return;
        EXPECT_TRUE(atlas.Build());
        ++builds;
    }
    // What happens between two frames: the App's logic rebuilds, the shell builds.
    void next_frame() {
        ASSERT_TRUE(fonts->rebuild().has_value());
        build();
    }
    // A text drawn in one frame, then picked again in the next one.
    ImFont* drawn(FontFace face, float size, std::string_view text) {
        fonts->pick(face, size, text);
        next_frame();
        return fonts->pick(face, size, text);
    }
    int builds = 0;
};

// Whether the font holds a glyph for every character of the text.
bool holds(const ImFont* font, std::string_view text) {
    for (char32_t cp : code_points(text))
        if (cp != ' ' && font->FindGlyphNoFallback(static_cast<ImWchar>(cp)) == nullptr) return false;
    return true;
}

TEST(Fonts, StartUpBakesOnlyTheBodyFont) {
    const auto texts = interface_texts(Language::ZhCn);
    SharedAtlas shared(texts);
    ASSERT_EQ(shared.fonts->baked().size(), 1u);
    const BakedFont& body = shared.fonts->baked().front();
    EXPECT_EQ(body.font, shared.atlas.Fonts[0]) << "the body font is ImGui's default";
    EXPECT_EQ(body.face, FontFace::Regular);
    EXPECT_EQ(body.size, kBodySize);
    // It holds what ImGui draws with it (tooltips, menus, the language list): the base set and every
    // interface text, and nothing beyond them but the ellipsis.
    GlyphSet expected = base_glyphs();
    for (std::string_view text : texts) expected.add_text(text);
    expected.add(0x2026);
    EXPECT_EQ(body.glyphs.ranges(), expected.ranges());
    EXPECT_EQ(shared.atlas.Fonts.Size, 1);
    EXPECT_FALSE(shared.fonts->has_pending());
}

TEST(Fonts, FamiliesMergeTheirFacesInFallbackOrderWithoutCopies) {
    SharedAtlas shared;
    Fonts& fonts = *shared.fonts;
    shared.drawn(FontFace::Bold, 13, "Title");
    EXPECT_EQ(config_names(shared.atlas, fonts.pick(FontFace::Regular, 13)),
              (std::vector<std::string>{"inter 13", "system-fallback 13", "noto-cjk 13"}));
    EXPECT_EQ(config_names(shared.atlas, fonts.pick(FontFace::Bold, 13)),
              (std::vector<std::string>{"skiffdeck-bold 13", "inter 13", "system-fallback 13", "noto-cjk 13"}));
    for (const ImFontConfig& config : shared.atlas.ConfigData) {
        std::string_view name(config.Name);
        const FontData* data = fonts.definitions().find(name.substr(0, name.find(' ')));
        ASSERT_NE(data, nullptr) << config.Name;
        EXPECT_EQ(config.FontData, data->bytes.data()) << config.Name << " was copied";
        EXPECT_FALSE(config.FontDataOwnedByAtlas) << config.Name;
    }
    EXPECT_EQ(fonts.body(), shared.atlas.Fonts[0]) << "the body font is ImGui's default";
    EXPECT_EQ(fonts.body(), fonts.pick(FontFace::Regular, 13));
}

TEST(Fonts, NewCodePointsAreBakedByTheNextBuildOutsideFrames) {
    SharedAtlas shared;
    Fonts& fonts = *shared.fonts;
    ImFont* body = fonts.body();
    ImFont* bold = shared.drawn(FontFace::Bold, 13, "Français");
    EXPECT_EQ(body->FindGlyphNoFallback(U'简'), nullptr);

    fonts.note_text("Français Deutsch");
    EXPECT_FALSE(fonts.has_pending()) << "Latin is in the body font from the start";
    fonts.note_text(kMultilingual);
    // Until the next frame, no font holds it all: its own size draws what it has.
    EXPECT_EQ(fonts.pick(FontFace::Bold, 13, kMultilingual), bold);
    EXPECT_TRUE(fonts.has_pending());

    shared.atlas.Locked = true;  // what a context's frame does
    EXPECT_FALSE(fonts.rebuild().has_value());
    EXPECT_TRUE(fonts.has_pending());
    EXPECT_TRUE(shared.atlas.IsBuilt());
    shared.atlas.Locked = false;

    ASSERT_TRUE(fonts.rebuild().has_value());
    EXPECT_FALSE(fonts.has_pending());
    EXPECT_FALSE(shared.atlas.IsBuilt()) << "the shell must build and upload it again";
    const int builds = shared.builds;
    shared.build();
    EXPECT_EQ(shared.builds, builds + 1);
    EXPECT_EQ(fonts.pick(FontFace::Bold, 13, kMultilingual), bold) << "fonts keep their address across rebuilds";
    EXPECT_EQ(fonts.pick(FontFace::Regular, 13, kMultilingual), body);
    EXPECT_TRUE(holds(body, kMultilingual));
    EXPECT_TRUE(holds(bold, kMultilingual));

    // Noting or drawing the same text again, or characters no 16-bit atlas can hold, asks for nothing.
    fonts.note_text(kMultilingual);
    fonts.pick(FontFace::Bold, 13, kMultilingual);
    fonts.note_text("\xF0\x9F\x8E\xB5");  // U+1F3B5
    fonts.pick(FontFace::Bold, 13, "\xF0\x9F\x8E\xB5");
    EXPECT_FALSE(fonts.has_pending());
    ASSERT_TRUE(fonts.rebuild().has_value());
    EXPECT_TRUE(shared.atlas.IsBuilt()) << "nothing new, nothing to build";
}

TEST(Fonts, TextsGivenAtCreationAreBakedAtOnce) {
    const std::string_view texts[] = {"正在播放", "再生中"};
    SharedAtlas shared(texts);
    for (std::string_view text : texts) EXPECT_TRUE(holds(shared.fonts->body(), text)) << text;
}

TEST(Fonts, EveryInterfaceTextOfEveryLanguageHasItsGlyphs) {
    for (Language language : kLanguages) {
        SCOPED_TRACE(code(language));
        const auto texts = interface_texts(language);
        EXPECT_NE(std::find(texts.begin(), texts.end(), TEXTS[language].nothing_playing), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "한국어"), texts.end()) << "every language's own name";
        SharedAtlas shared(texts);
        for (std::string_view text : texts) EXPECT_TRUE(holds(shared.fonts->body(), text)) << text;
        // Drawn in bold, each in its own frame or all in one.
        for (std::string_view text : texts) shared.fonts->pick(FontFace::Bold, 13, text);
        shared.next_frame();
        for (std::string_view text : texts) {
            ImFont* bold = shared.fonts->pick(FontFace::Bold, 13, text);
            EXPECT_EQ(bold->FontSize, 13.0f);
            EXPECT_TRUE(holds(bold, text)) << text;
        }
    }
}

TEST(Fonts, ASizeIsBakedWithTheTextDrawnAtIt) {
    struct Case {
        FontFace face;
        float size;
        std::string_view text;
    };
    // The sizes of the views' texts.
    const Case cases[] = {
        {FontFace::Regular, 12.5f, "02_flac_400"}, {FontFace::Regular, 12, "Artist — Album"},
        {FontFace::Regular, 11.5f, "10000."},      {FontFace::Regular, 11, "FLAC 44.1 kHz"},
        {FontFace::Regular, 10.5f, "3:45"},        {FontFace::Bold, 12.5f, "Orrisong Skiffdeck"},
        {FontFace::Bold, 14, "Title 日本"}, {FontFace::Bold, 26, "12:34"},
        {FontFace::Regular, 26, "--:--"},
    };
    SharedAtlas shared;
    Fonts& fonts = *shared.fonts;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " text '" << c.text << "'");
        const ImFont* stand_in = fonts.pick(c.face, c.size, c.text);
        EXPECT_EQ(stand_in, fonts.body()) << "the first frame draws it from the body font";
        EXPECT_TRUE(fonts.has_pending());
    }
    shared.next_frame();
    EXPECT_EQ(fonts.baked().size(), std::size(cases) + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " text '" << c.text << "'");
        const ImFont* font = fonts.pick(c.face, c.size, c.text);
        // Its own glyphs, which ImGui draws unscaled.
        EXPECT_EQ(font->FontSize, c.size);
        EXPECT_EQ(font->ConfigData->SizePixels, c.size);
        EXPECT_TRUE(holds(font, c.text));
        // Only what is drawn at it (and the ellipsis of a cut label, the '?' of a character no face has, and
        // every digit with the first one): not the alphabet.
        GlyphSet expected;
        expected.add_text(c.text);
        expected.add(0x2026);
        expected.add(U'?');
        if (c.text.find_first_of("0123456789") != std::string_view::npos) expected.add_text("0123456789");
        const BakedFont* baked = nullptr;
        for (const BakedFont& b : fonts.baked())
            if (b.font == font) baked = &b;
        ASSERT_NE(baked, nullptr);
        EXPECT_EQ(baked->glyphs.ranges(), expected.ranges());
    }
    EXPECT_FALSE(fonts.has_pending());

    // A clock that moves on needs nothing new.
    EXPECT_EQ(fonts.pick(FontFace::Bold, 26, "12:39"), fonts.pick(FontFace::Bold, 26, "12:34"));
    EXPECT_EQ(fonts.pick(FontFace::Regular, 10.5f, "0:59"), fonts.pick(FontFace::Regular, 10.5f, "3:45"));
    EXPECT_FALSE(fonts.has_pending());

    // Other text at a baked size brings its own characters, in the next frame.
    const ImFont* eleven = fonts.pick(FontFace::Regular, 11, "FLAC");
    EXPECT_EQ(fonts.pick(FontFace::Regular, 11, "Opus 48 kHz"), fonts.body());
    shared.next_frame();
    EXPECT_EQ(fonts.pick(FontFace::Regular, 11, "Opus 48 kHz"), eleven);
    EXPECT_TRUE(holds(eleven, "Opus 48 kHz"));
}

TEST(Fonts, ACharacterNoFaceHasIsDrawnAsAQuestionMark) {
    // U+0378 is unassigned, so no face has a glyph for it. ImGui draws it with the font's fallback
    // glyph, chosen when the size is first baked: the first of U+FFFD, '?' and ' ' that the size
    // holds, else the last glyph baked. A title without any of them must still get '?'.
    struct Case {
        FontFace face;
        float size;
        std::string_view first;   // the text the size is first baked for
        std::string_view second;  // drawn at it in a later frame
    };
    const Case cases[] = {
        {FontFace::Bold, 16, "Don\u0378t", "Don\u0378t"},
        {FontFace::Regular, 12, "\u65E5\u672C\u0378\u8A9E", "\u65E5\u672C\u0378\u8A9E"},
        {FontFace::Regular, 11, "FLAC", "x\u0378"},
    };
    SharedAtlas shared;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " text '" << c.second << "'");
        shared.drawn(c.face, c.size, c.first);
        const ImFont* font = shared.drawn(c.face, c.size, c.second);
        EXPECT_EQ(font->FontSize, c.size);
        EXPECT_EQ(font->FindGlyphNoFallback(0x0378), nullptr);
        const ImFontGlyph* shown = font->FindGlyph(0x0378);
        ASSERT_NE(shown, nullptr);
        const unsigned code_point = shown->Codepoint;  // a bit-field
        EXPECT_EQ(code_point, unsigned(U'?'));
    }
}

TEST(Fonts, SizesOffTheGridOrBeyondTheLimitAreDrawnFromTheNearest) {
    SharedAtlas shared;
    Fonts& fonts = *shared.fonts;
    ImFont* twelve = shared.drawn(FontFace::Regular, 12, "Song");
    ImFont* clock = shared.drawn(FontFace::Bold, 26, "0:00");

    struct Case {
        FontFace face;
        float size;
        std::string_view text;
        const ImFont* font;
    };
    const Case cases[] = {
        {FontFace::Regular, 10.3f, "Song", twelve},  // off the half-point grid
        {FontFace::Bold, 40, "1:23", clock},         // beyond the largest baked size
        {FontFace::Bold, 40, "Nothing playing", clock},
        {FontFace::Regular, -1, "a", fonts.body()},
        {FontFace::Regular, std::numeric_limits<float>::quiet_NaN(), "a", fonts.body()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " text '" << c.text << "'");
        fonts.pick(c.face, c.size, c.text);
        shared.next_frame();
        EXPECT_EQ(fonts.pick(c.face, c.size, c.text), c.font);
        EXPECT_TRUE(holds(c.font, c.text)) << "the nearest size took in the text's characters";
    }
    EXPECT_EQ(fonts.baked().size(), 3u) << "no size is added for them";
    EXPECT_FALSE(fonts.has_pending());

    // A view that asks for ever new sizes does not grow the atlas without end.
    for (float size = 8; size <= 32; size += 0.5f) fonts.pick(FontFace::Regular, size, "x");
    shared.next_frame();
    EXPECT_EQ(fonts.baked().size(), kMaxBakedSizes);
    for (float size = 8; size <= 32; size += 0.5f) fonts.pick(FontFace::Regular, size, "x");
    EXPECT_FALSE(fonts.has_pending()) << "what cannot be baked is not asked for again";
}

// The "1" of the repeat-one icon in the playlist's 30 × 24 toolbar button is 6.84 points: drawn
// scaled down from the nearest baked size (10.5), the window's renderer dropped the stem of the
// digit and the icon read as repeat all. Once the fonts have been rebuilt it is drawn from a size
// baked for it, glyph pixel for screen pixel.
TEST(Fonts, TheRepeatOneDigitIsDrawnFromItsOwnSize) {
    SharedAtlas shared;
    // What the playlist window has baked by then: the rows' second lines and durations, the toolbar's
    // position label.
    for (float size : {10.5f, 11.0f, 11.5f, 12.5f}) shared.drawn(FontFace::Regular, size, "Window Artist 1. 0:30 1 / 8");
    ImGuiContext* context = ImGui::CreateContext(&shared.atlas);
    ImGui::GetIO().DisplaySize = ImVec2(400, 300);
    ImGui::GetIO().IniFilename = nullptr;
    // The digit's quad in a frame: its width on screen over its width in the atlas.
    const auto digit_scale = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("toolbar");
        ImDrawList& list = *ImGui::GetWindowDrawList();
        const int first = list.VtxBuffer.Size;
        DrawListPainter painter(list, shared.fonts.get());
        const ImRect button(100, 100, 130, 124);
        const float side = 0.46f * std::min(button.GetWidth(), button.GetHeight());
        const ImVec2 c = button.GetCenter();
        paint_icon(painter, ImRect(c.x - side / 2, c.y - side / 2, c.x + side / 2, c.y + side / 2), Icon::RepeatOne,
                   palette::kLightAccent);
        // The shapes sample the atlas's white pixel; the glyph is the one quad that does not.
        const ImVec2 white = shared.atlas.TexUvWhitePixel;
        float min_x = FLT_MAX, max_x = -FLT_MAX, min_u = FLT_MAX, max_u = -FLT_MAX;
        for (int i = first; i < list.VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list.VtxBuffer[i];
            if (v.uv.x == white.x && v.uv.y == white.y) continue;
            min_x = std::min(min_x, v.pos.x), max_x = std::max(max_x, v.pos.x);
            min_u = std::min(min_u, v.uv.x), max_u = std::max(max_u, v.uv.x);
        }
        ImGui::End();
        ImGui::Render();
        if (!(max_x > min_x)) return 0.0f;
        return (max_x - min_x) / ((max_u - min_u) * float(shared.atlas.TexWidth));
    };
    digit_scale();
    shared.next_frame();
    EXPECT_FLOAT_EQ(digit_scale(), 1.0f);
    ImGui::DestroyContext(context);
}

TEST(Fonts, HighDensityScreensGetGlyphsBakedInPixels) {
    SharedAtlas shared({}, 2.0f);
    EXPECT_EQ(shared.fonts->body()->FontSize, 26.0f);
    EXPECT_EQ(shared.drawn(FontFace::Bold, 13, "Title")->FontSize, 26.0f);
    EXPECT_EQ(shared.drawn(FontFace::Regular, 11, "kHz")->FontSize, 22.0f) << "chosen by points, not pixels";
    EXPECT_EQ(shared.fonts->font_global_scale(), 0.5f);
}

TEST(Fonts, ScriptFacesAreLoadedWhenATextFirstNeedsThem) {
    DebugLog debug;
    // The player's own sources: Noto Sans as the system fallback has neither Hebrew, Arabic nor Thai.
    SharedAtlas shared({}, 1.0f, FontSources{});
    Fonts& fonts = *shared.fonts;
    shared.drawn(FontFace::Bold, 14, "Title");
    const std::vector<std::string> start = fonts.definitions().proportional;
    log::Capture capture;

    fonts.note_text("Marta Ilić Звук Φως 日本");
    EXPECT_EQ(fonts.definitions().proportional, start) << "Latin, Cyrillic, Greek and CJK need no other face";

    const std::string_view titles[] = {"مرحبا لا", "שלום",
                                       "สวัสดี"};
    for (std::string_view title : titles) fonts.note_text(title);
    std::vector<std::string> expected = start;
    for (const char* face : {"script-NotoSansArabic-Regular.ttf", "script-NotoSansHebrew-Regular.ttf",
                             "script-NotoSansThai-Regular.ttf"})
        expected.push_back(face);
    EXPECT_EQ(fonts.definitions().proportional, expected);
    EXPECT_EQ(fonts.definitions().bold.back(), "script-NotoSansThai-Regular.ttf");
    EXPECT_EQ(capture.count("script font", kThemeTarget), 3u);

    // The titles drawn in the size baked before the faces came, and at one baked with them.
    for (std::string_view title : titles) {
        fonts.pick(FontFace::Bold, 14, display_form(title));
        fonts.pick(FontFace::Regular, 12.5f, display_form(title));
    }
    shared.next_frame();
    for (std::string_view title : titles) {
        const std::string shown = display_form(title);
        EXPECT_TRUE(holds(fonts.body(), shown)) << title;
        // Arabic in its joined forms.
        EXPECT_TRUE(holds(fonts.pick(FontFace::Bold, 14, shown), shown)) << title;
        EXPECT_EQ(fonts.pick(FontFace::Bold, 14, shown)->FontSize, 14.0f);
        EXPECT_TRUE(holds(fonts.pick(FontFace::Regular, 12.5f, shown), shown)) << title;
    }
    EXPECT_EQ(fonts.pick(FontFace::Regular, 13), fonts.body()) << "fonts keep their address";

    // Met again, nothing is loaded or baked again.
    for (std::string_view title : titles) fonts.note_text(title);
    EXPECT_FALSE(fonts.has_pending());
    EXPECT_EQ(fonts.definitions().proportional.size(), expected.size());
}

// A Devanagari title drawn as display_form shapes it: each glyph from the Devanagari face, placed as
// shaped, at the size it is drawn at.
TEST(Fonts, ShapedGlyphsAreBakedFromTheirFacePlacedAsShaped) {
    if (!std::filesystem::exists(std::string(kScriptFontDir) + "/NotoSansDevanagari-Regular.ttf"))
        GTEST_SKIP() << "needs fonts-noto-core";
    SharedAtlas shared({}, 1.0f, FontSources{});
    Fonts& fonts = *shared.fonts;
    const std::string title = "क्षत्रिय कं";
    const std::string shown = display_form(title);
    fonts.note_text(title);  // as the App notes a title: its face is loaded
    EXPECT_EQ(fonts.definitions().proportional.back(), "script-NotoSansDevanagari-Regular.ttf");
    ImFont* font = shared.drawn(FontFace::Bold, 14, shown);
    EXPECT_EQ(font->FontSize, 14.0f);
    EXPECT_FALSE(fonts.has_pending());
    const float em = font->ConfigData->SizePixels;  // about; the face is merged at Inter's em
    for (char32_t cp : code_points(shown)) {
        if (cp == U' ') continue;
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
        ASSERT_NE(glyph, nullptr) << "U+" << std::hex << uint32_t(cp);
        const auto shaped = shaped_glyph(cp);
        ASSERT_TRUE(shaped.has_value());
        EXPECT_TRUE(glyph->Visible);
        // The advance the shaping gave, in whole pixels: none for the anusvara above its letter.
        EXPECT_EQ(glyph->AdvanceX, std::round(glyph->AdvanceX));
        if (shaped->x_advance == 0) {
            EXPECT_EQ(glyph->AdvanceX, 0.0f);
        } else {
            EXPECT_GT(glyph->AdvanceX, 0.0f);
            EXPECT_LT(glyph->AdvanceX, 2 * em);
        }
    }
    EXPECT_EQ(font->FindGlyphNoFallback(static_cast<ImWchar>(code_points(shown).back()))->AdvanceX, 0.0f)
        << "the anusvara";
    // Not in the Latin faces: Inter's glyph for a private-use code point is never taken.
    const ImFontGlyph* conjunct = font->FindGlyphNoFallback(static_cast<ImWchar>(code_points(shown)[0]));
    EXPECT_GT(conjunct->X1 - conjunct->X0, 0.4f * em) << "the conjunct is one wide glyph";
}

TEST(Fonts, AFaceIsFoundForCharactersOnlyDrawnNotNoted) {
    SharedAtlas shared({}, 1.0f, FontSources{});
    Fonts& fonts = *shared.fonts;
    const std::string_view hebrew = "םולש";
    ImFont* font = shared.drawn(FontFace::Regular, 12, hebrew);
    EXPECT_EQ(fonts.definitions().proportional.back(), "script-NotoSansHebrew-Regular.ttf");
    EXPECT_EQ(font->FontSize, 12.0f);
    EXPECT_TRUE(holds(font, hebrew));
}

TEST(Fonts, WithoutTheScriptFacesTheRestStillWorks) {
    TempDir dir;
    FontSources sources;  // Noto Sans as the system fallback, as on the player's system
    sources.script_font_dir = dir.path().string();
    SharedAtlas shared({}, 1.0f, sources);
    log::Capture capture;
    shared.fonts->note_text("שלום");
    EXPECT_EQ(shared.fonts->definitions().proportional.back(), "noto-cjk");
    EXPECT_TRUE(theme_events(capture).empty()) << "a missing face is passed over without a word";
    // Drawn at a size too: baked as far as it can be, and not asked for again.
    const ImFont* font = shared.drawn(FontFace::Regular, 12, "שלום A");
    EXPECT_FALSE(shared.fonts->has_pending());
    EXPECT_NE(shared.fonts->body()->FindGlyphNoFallback(U'A'), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(U'A'), nullptr);
    // Without a face for them, the characters show the one replacement glyph.
    EXPECT_EQ(shared.fonts->body()->FindGlyphNoFallback(0x05E9), nullptr);
    EXPECT_EQ(shared.fonts->body()->FallbackChar, 0xFFFD);
}

TEST(FontDefinitions, CjkFaceThatDoesNotOpenIsLeftOut) {
    TempDir dir;
    // The face is found by name, but holds nothing a rasteriser can open.
    test_support::write_file(dir.file("cjk.ttc"), font_bytes::collection({"Noto Sans CJK SC"}));
    FontSources sources;
    sources.cjk_collection = dir.file("cjk.ttc");
    sources.fallback_candidates = {};
    log::Capture capture;
    FontDefinitions defs = load_font_definitions(sources);
    EXPECT_EQ(capture.count("cjk font unavailable", kThemeTarget), 1u);
    EXPECT_EQ(defs.proportional, (std::vector<std::string>{"inter"}));

    ImFontAtlas atlas;
    auto fonts = Fonts::create(atlas, std::move(defs));
    ASSERT_TRUE(atlas.Build());
    EXPECT_NE(fonts->body()->FindGlyphNoFallback(U'é'), nullptr);
}

}  // namespace
}  // namespace skiffdeck::ui
