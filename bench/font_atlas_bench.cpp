// The font atlas: what start-up pays to bake the glyphs of the interface, what the atlas weighs, and
// what a rebuild costs when a title brings a character not baked yet. ImGui bakes every glyph of
// every size again on each build, so a rebuild grows with the glyphs already met.
//
// Start-up bakes the body font alone; each other size is baked once text is drawn at it, with the
// characters drawn at it, between the first frame and the second, which is the first one shown.
// BM_StartupToFirstShownFrame is the whole of that: the start-up atlas, then the sizes and
// characters the player's first frame draws in each language (found by drawing that frame
// headless, outside the timing), baked and built again. Target: under 15 ms in every language.
//
// Counters: glyphs = glyphs of the body font (all sizes, for the first shown frame); atlas_bytes =
// the RGBA texture each renderer uploads; sizes = the fonts baked.
// Floor: ImGui's own atlas of its built-in font, in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "shell/testing/headless_ui.h"
#include "text_encoding/utf8.h"
#include "texts/language.h"
#include "ui/display_text.h"
#include "ui/fonts.h"

using namespace skiffdeck::ui;

namespace {

// Common ideographs spread over the block, as titles and lyrics bring them.
std::string cjk_titles(size_t count, char32_t start = 0x4E00, char32_t step = 7) {
    std::string text;
    for (size_t i = 0; i < count; ++i) orrisong::text_encoding::append_code_point(text, start + char32_t(i) * step);
    return text;
}

// The atlas as the window shell holds it: filled by Fonts, built by its owner before drawing.
struct SharedAtlas {
    ImFontAtlas atlas;
    std::unique_ptr<Fonts> fonts;

    explicit SharedAtlas(std::span<const std::string_view> texts = {}) {
        fonts = Fonts::create(atlas, load_font_definitions(), texts);
        build();
    }
    bool build() { return atlas.IsBuilt() || atlas.Build(); }
    void report(benchmark::State& state) const {
        state.counters["glyphs"] = double(fonts->body()->Glyphs.Size);
        state.counters["atlas_bytes"] = double(atlas.TexWidth) * atlas.TexHeight * 4;
    }
};

// Floor, in the same run: ImGui's own atlas of its built-in bitmap font, built by stb_truetype.
void BM_FloorImGuiDefaultAtlas(benchmark::State& state) {
    for (auto _ : state) {
        ImFontAtlas atlas;
        atlas.AddFontDefault();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_FloorImGuiDefaultAtlas)->Unit(benchmark::kMillisecond);

// The part of start-up that finds the faces: the CJK collection mapped and its face opened, the
// system fallback read and opened.
void BM_LoadFontDefinitions(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(load_font_definitions());
}
BENCHMARK(BM_LoadFontDefinitions)->Unit(benchmark::kMillisecond);

// Start-up: the faces found and registered, the atlas built from the base Latin set.
void BM_StartupAtlasLatin(benchmark::State& state) {
    std::unique_ptr<SharedAtlas> shared;
    for (auto _ : state) shared = std::make_unique<SharedAtlas>();
    shared->report(state);
}
BENCHMARK(BM_StartupAtlasLatin)->Unit(benchmark::kMillisecond);

// Start-up in each interface language: the base set plus the glyphs of its texts.
void BM_StartupAtlasTexts(benchmark::State& state) {
    const auto language = skiffdeck::kLanguages[size_t(state.range(0))];
    const auto texts = interface_texts(language);
    std::unique_ptr<SharedAtlas> shared;
    for (auto _ : state) shared = std::make_unique<SharedAtlas>(texts);
    shared->report(state);
    state.SetLabel(std::string(skiffdeck::code(language)));
}
BENCHMARK(BM_StartupAtlasTexts)->DenseRange(0, int(skiffdeck::kLanguageCount) - 1)->Unit(benchmark::kMillisecond);

// A set's characters as text.
std::string text_of(const GlyphSet& glyphs) {
    std::string text;
    for (char32_t cp = 1; cp <= GlyphSet::kLast; ++cp)
        if (glyphs.contains(cp)) orrisong::text_encoding::append_code_point(text, cp);
    return text;
}

// What the player's first frame draws at each size: its window drawn headless in the language, a
// track loaded and the playlist shown, twice (the second frame draws with what the first asked for).
struct FirstFrameText {
    FontFace face;
    float size;
    std::string text;
};
std::vector<FirstFrameText> first_frame_texts(skiffdeck::Language language) {
    using namespace skiffdeck;
    shell::testing::HeadlessUi ui;
    ImGui::SetCurrentContext(ui.imgui());
    AppServices s = default_app_services();
    s.metadata_worker = s.artwork_worker = [](auto&&...) {};
    s.spawn_thread = [](orrisong::ThreadGroup&, std::string, std::function<void()>) -> orrisong::Status { return {}; };
    s.find_main_app = [] { return std::optional<std::string>(); };
    Settings settings;
    settings.check_updates = false;
    settings.language = std::string(code(language));
    settings.show_playlist = true;
    auto app = App::create(ui.ctx(), LaunchValues{settings, {}, false, false}, std::move(s));
    const uint64_t id = app->queue.append("/music/artist/album/01 track.flac");
    app->queue.set_meta(id, library::TrackMeta{.duration_ms = 225'000, .title = "Track title", .artist = "Artist",
                                               .album = "Album", .format = "FLAC", .sample_rate = 44'100,
                                               .bits_per_sample = 16});
    app->queue.set_current(0);
    app->track.duration_ms = 225'000;
    ui.frame(*app);
    ui.frame(*app);
    std::vector<FirstFrameText> texts;
    for (const BakedFont& baked : app->fonts->baked()) texts.push_back({baked.face, baked.size, text_of(baked.glyphs)});
    return texts;
}

// Start-up to the first frame shown, in each interface language: the body font with the language's
// texts, built; the first frame's sizes and characters asked for, baked and built again.
void BM_StartupToFirstShownFrame(benchmark::State& state) {
    const auto language = skiffdeck::kLanguages[size_t(state.range(0))];
    const auto texts = interface_texts(language);
    const std::vector<FirstFrameText> drawn = first_frame_texts(language);
    std::unique_ptr<SharedAtlas> shared;
    for (auto _ : state) {
        shared = std::make_unique<SharedAtlas>(texts);
        for (const FirstFrameText& t : drawn) {
            if (&t == &drawn.front()) {
                shared->fonts->note_text(t.text);  // the body font: the track's texts
            } else {
                shared->fonts->pick(t.face, t.size, t.text);
            }
        }
        if (!shared->fonts->rebuild() || !shared->build()) state.SkipWithError("rebuild failed");
    }
    shared->report(state);
    state.counters["sizes"] = double(shared->fonts->baked().size());
    if (shared->fonts->baked().size() != drawn.size()) state.SkipWithError("not the sizes the frame drew");
    state.SetLabel(std::string(skiffdeck::code(language)));
}
BENCHMARK(BM_StartupToFirstShownFrame)->DenseRange(0, int(skiffdeck::kLanguageCount) - 1)->Unit(benchmark::kMillisecond);

// An atlas that holds 500 CJK characters met in titles, built at once.
void BM_AtlasWith500CjkCodePoints(benchmark::State& state) {
    const std::string titles = cjk_titles(500);
    std::unique_ptr<SharedAtlas> shared;
    for (auto _ : state) {
        shared = std::make_unique<SharedAtlas>();
        shared->fonts->note_text(titles);
        if (!shared->fonts->rebuild() || !shared->build()) state.SkipWithError("rebuild failed");
    }
    shared->report(state);
}
BENCHMARK(BM_AtlasWith500CjkCodePoints)->Unit(benchmark::kMillisecond);

// The first title in a script no loaded face draws: its face loaded from fonts-noto-core, the title
// put in display form (Arabic joined; Devanagari shaped by HarfBuzz, opened once per process), and
// the atlas built again with what it draws in the body font and in the title's own, 14 points bold.
void BM_FirstTitleInANewScript(benchmark::State& state) {
    const std::string titles[] = {
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 - "
        "\u0623\u063A\u0646\u064A\u0629 \u0627\u0644\u062D\u0628",
        "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E - "
        "\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F",
    };
    const std::string& title = titles[size_t(state.range(0))];
    for (auto _ : state) {
        state.PauseTiming();
        auto shared = std::make_unique<SharedAtlas>();
        state.ResumeTiming();
        shared->fonts->note_text(title);
        shared->fonts->pick(FontFace::Bold, 14, display_form(title));
        if (!shared->fonts->rebuild() || !shared->build()) state.SkipWithError("rebuild failed");
        state.PauseTiming();
        shared.reset();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) == 0 ? "Arabic" : "Devanagari");
}
BENCHMARK(BM_FirstTitleInANewScript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One new character between two frames, from an atlas holding `range(0)` CJK characters.
void BM_RebuildForOneNewCodePoint(benchmark::State& state) {
    SharedAtlas shared;
    shared.fonts->note_text(cjk_titles(size_t(state.range(0))));
    if (!shared.fonts->rebuild() || !shared.build()) state.SkipWithError("rebuild failed");
    char32_t next = 0x4E01;  // between the ones met, never one of them
    for (auto _ : state) {
        state.PauseTiming();
        std::string one;
        orrisong::text_encoding::append_code_point(one, next);
        next += 7;
        shared.fonts->note_text(one);
        state.ResumeTiming();
        if (!shared.fonts->rebuild() || !shared.build()) state.SkipWithError("rebuild failed");
    }
    shared.report(state);
}
BENCHMARK(BM_RebuildForOneNewCodePoint)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
