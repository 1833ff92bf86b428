// One frame of the track title block with a 40-character, a 10,000-character and a 1 MiB title,
// playing and scrolling (the clock moves 33 ms a frame), in an ImGui frame of its own with the
// player's fonts. The floor is the same frame with the window alone. A long title must cost the
// same as a short one: the block shows at most a title's first kShownTextMaxBytes, measures that
// once per scroll and draws only the glyphs that can show (a 1 MiB title took 226 us a frame
// against 6.5 us for 40 characters while the whole text was hashed each frame).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <string>

#include "shell/testing/fake_ui_context.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/title_block.h"
#include "view_model/player_view.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;

namespace {

struct Frames {
    shell::testing::FakeUiContext ctx;
    std::unique_ptr<Fonts> fonts;
    ImGuiContext* imgui = nullptr;

    Frames() {
        fonts = Fonts::create(ctx.font_atlas(), load_font_definitions(), interface_texts(Language::En));
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ctx.font_atlas().GetTexDataAsRGBA32(&pixels, &width, &height);
        imgui = ImGui::CreateContext(&ctx.font_atlas());
        ImGui::SetCurrentContext(imgui);
        install_theme(ImGui::GetStyle());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(420, 154);
        io.DeltaTime = 0.033f;
    }
    ~Frames() { ImGui::DestroyContext(imgui); }

    void frame(const PlayerView* view) {
        ctx.advance(std::chrono::milliseconds(33));
        // As the player between frames: the sizes and characters the last frame drew are baked, and
        // the atlas built again (once, in the first rounds).
        if (fonts->has_pending() && fonts->rebuild()) {
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            ctx.font_atlas().GetTexDataAsRGBA32(&pixels, &width, &height);
        }
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 154));
        ImGui::Begin("controls", nullptr, ImGuiWindowFlags_NoDecoration);
        if (view != nullptr) {
            Ui ui = Ui::in_current_window(ctx, fonts.get());
            track_title_block(ui, 220, *view);
        }
        ImGui::End();
        ImGui::Render();
        ctx.repaints().clear();
    }
};

PlayerView playing(const std::string& title) {
    PlayerView view;
    view.loaded = true;
    view.title = title;
    view.artist = "An Artist";
    view.album = "An Album";
    view.tech_tags = {"FLAC", "1411 kbps", "44.1 kHz", "16-bit"};
    view.state = audio::PlaybackState::Playing;
    return view;
}

void BM_WindowAlone(benchmark::State& state) {
    Frames frames;
    for (auto _ : state) frames.frame(nullptr);
}
BENCHMARK(BM_WindowAlone)->Unit(benchmark::kMicrosecond);

void BM_TitleBlock(benchmark::State& state) {
    Frames frames;
    std::string title;
    const char* words = "Wandering Over The Hills ";
    while (title.size() < size_t(state.range(0))) title += words;
    title.resize(size_t(state.range(0)));
    const PlayerView view = playing(title);
    for (auto _ : state) frames.frame(&view);
    state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_TitleBlock)->Arg(40)->Arg(10000)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
