#include "ui/fonts.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "font_bytes.h"
#include "support/test_support.h"
#include "text_encoding/utf8.h"
#include "texts/texts.h"
#include "ui/display_text.h"
#include "ui/embedded_fonts.h"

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
    int builds = 0;
};

TEST(Fonts, FamiliesMergeTheirFacesInFallbackOrderWithoutCopies) {
    SharedAtlas shared;
    Fonts& fonts = *shared.fonts;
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
    ImFont* regular = fonts.pick(FontFace::Regular, 13);
    ImFont* bold = fonts.pick(FontFace::Bold, 13);
    EXPECT_EQ(regular->FindGlyphNoFallback(U'简'), nullptr);

    fonts.note_text("Français Deutsch");
    EXPECT_FALSE(fonts.has_pending()) << "Latin is baked from the start";
    fonts.note_text(kMultilingual);
    EXPECT_TRUE(fonts.has_pending());

    shared.atlas.Locked = true;  // what a context's frame does
    EXPECT_FALSE(fonts.rebuild().has_value());
    EXPECT_TRUE(fonts.has_pending());
    EXPECT_TRUE(shared.atlas.IsBuilt());
    shared.atlas.Locked = false;

    ASSERT_TRUE(fonts.rebuild().has_value());
    EXPECT_FALSE(fonts.has_pending());
    EXPECT_FALSE(shared.atlas.IsBuilt()) << "the shell must build and upload it again";
    shared.build();
    EXPECT_EQ(shared.builds, 2);
    EXPECT_EQ(fonts.pick(FontFace::Regular, 13), regular) << "fonts keep their address across rebuilds";
    for (char32_t cp : code_points(kMultilingual)) {
        EXPECT_NE(regular->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << "U+" << std::hex << uint32_t(cp);
        EXPECT_NE(bold->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << "U+" << std::hex << uint32_t(cp);
    }

    // Noting the same text again, or characters no 16-bit atlas can hold, asks for nothing.
    fonts.note_text(kMultilingual);
    fonts.note_text("\xF0\x9F\x8E\xB5");  // U+1F3B5
    EXPECT_FALSE(fonts.has_pending());
    ASSERT_TRUE(fonts.rebuild().has_value());
    EXPECT_TRUE(shared.atlas.IsBuilt()) << "nothing new, nothing to build";
}

TEST(Fonts, TextsGivenAtCreationAreBakedAtOnce) {
    const std::string_view texts[] = {"正在播放", "再生中"};
    SharedAtlas shared(texts);
    for (std::string_view text : texts)
        for (char32_t cp : code_points(text))
            EXPECT_NE(shared.fonts->body()->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr);
}

TEST(Fonts, EveryInterfaceTextOfEveryLanguageHasItsGlyphs) {
    for (Language language : kLanguages) {
        SCOPED_TRACE(code(language));
        const auto texts = interface_texts(language);
        EXPECT_NE(std::find(texts.begin(), texts.end(), TEXTS[language].nothing_playing), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "한국어"), texts.end()) << "every language's own name";
        SharedAtlas shared(texts);
        for (FontFace face : {FontFace::Regular, FontFace::Bold}) {
            ImFont* font = shared.fonts->pick(face, 13);
            for (std::string_view text : texts)
                for (char32_t cp : code_points(text))
                    EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
                        << "U+" << std::hex << uint32_t(cp) << " of '" << text << "'";
        }
    }
}

TEST(Fonts, TextIsBakedAtEverySizeTheViewsDrawIt) {
    SharedAtlas shared;
    auto size_of = [&](FontFace face, float size, std::string_view text) {
        const ImFont* font = shared.fonts->pick(face, size, text);
        EXPECT_EQ(font->FontSize, font->ConfigData->SizePixels);
        return font->FontSize;
    };
    struct Case {
        FontFace face;
        float size;
        std::string_view text;
        float baked;
    };
    const Case cases[] = {
        // The sizes of the views' texts: each has its own glyphs, so ImGui draws them unscaled.
        {FontFace::Regular, 13, "", 13},       {FontFace::Regular, 12.5f, "title", 12.5f},
        {FontFace::Regular, 12, "", 12},       {FontFace::Regular, 11.5f, "", 11.5f},
        {FontFace::Regular, 11, "", 11},       {FontFace::Regular, 10.5f, "", 10.5f},
        {FontFace::Bold, 12.5f, "", 12.5f},    {FontFace::Bold, 13, "", 13},
        {FontFace::Bold, 14, "Title", 14},     {FontFace::Bold, 26, "12:34", 26},
        {FontFace::Bold, 26, "--:--", 26},
        // Others: the nearest.
        {FontFace::Regular, 40, "1", 26},      {FontFace::Regular, 40, "a", 13},
        {FontFace::Bold, 26, "", 14},          {FontFace::Regular, 10.3f, "", 10.5f},
        {FontFace::Regular, -1, "", 13},       {FontFace::Regular, std::numeric_limits<float>::quiet_NaN(), "", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " text '" << c.text << "'");
        EXPECT_EQ(size_of(c.face, c.size, c.text), c.baked);
    }
}

TEST(Fonts, AnotherSizeOnTheHalfPointGridIsBakedByTheNextRebuild) {
    SharedAtlas shared;
    Fonts& fonts = *shared.fonts;
    fonts.pick(FontFace::Regular, 10.3f);
    EXPECT_FALSE(fonts.has_pending()) << "off the grid: scaled, never baked";
    EXPECT_EQ(fonts.pick(FontFace::Bold, 16)->FontSize, 14.0f) << "until then, the nearest";
    fonts.pick(FontFace::Bold, 16);
    EXPECT_TRUE(fonts.has_pending());
    ASSERT_TRUE(fonts.rebuild().has_value());
    shared.build();
    EXPECT_EQ(fonts.pick(FontFace::Bold, 16)->FontSize, 16.0f);
    EXPECT_NE(fonts.pick(FontFace::Bold, 16)->FindGlyphNoFallback(U'é'), nullptr);
    EXPECT_FALSE(fonts.has_pending());

    // A view that asks for ever new sizes does not grow the atlas without end.
    for (float size = 8; size <= 32; size += 0.5f) fonts.pick(FontFace::Regular, size);
    ASSERT_TRUE(fonts.rebuild().has_value());
    shared.build();
    EXPECT_EQ(fonts.baked().size(), kMaxBakedSizes);
}

TEST(Fonts, HighDensityScreensGetGlyphsBakedInPixels) {
    SharedAtlas shared({}, 2.0f);
    EXPECT_EQ(shared.fonts->pick(FontFace::Bold, 13)->FontSize, 26.0f);
    EXPECT_EQ(shared.fonts->pick(FontFace::Regular, 11)->FontSize, 22.0f) << "chosen by points, not pixels";
    EXPECT_EQ(shared.fonts->font_global_scale(), 0.5f);
}

TEST(Fonts, ScriptFacesAreLoadedWhenATextFirstNeedsThem) {
    DebugLog debug;
    // The player's own sources: Noto Sans as the system fallback has neither Hebrew, Arabic nor Thai.
    SharedAtlas shared({}, 1.0f, FontSources{});
    Fonts& fonts = *shared.fonts;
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

    ASSERT_TRUE(fonts.rebuild().has_value());
    shared.build();
    // Every size of both families draws each title as shown: Arabic in its joined forms.
    for (const BakedFont& baked : fonts.baked()) {
        if (baked.digits_only) continue;
        for (std::string_view title : titles)
            for (char32_t cp : code_points(display_form(title)))
                EXPECT_NE(baked.font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
                    << "U+" << std::hex << uint32_t(cp) << " at " << std::dec << baked.size;
    }
    EXPECT_EQ(fonts.pick(FontFace::Regular, 13), fonts.body()) << "fonts keep their address";

    // Met again, nothing is loaded or baked again.
    for (std::string_view title : titles) fonts.note_text(title);
    EXPECT_FALSE(fonts.has_pending());
    EXPECT_EQ(fonts.definitions().proportional.size(), expected.size());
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
    ASSERT_TRUE(shared.fonts->rebuild().has_value());
    shared.build();
    EXPECT_NE(shared.fonts->body()->FindGlyphNoFallback(U'A'), nullptr);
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
