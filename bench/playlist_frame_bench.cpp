// One frame of the playlist window (title bar, list, toolbar) with the player's fonts, for a queue of
// 100 entries and for one of 100,000 scrolled to the middle. The list builds only the rows in view,
// so both must cost the same order of time; the floor is the same window with an empty queue (title
// bar, drop hint, toolbar). Every entry has its tags (title, artist, duration), as after a scan.
#include <benchmark/benchmark.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "shell/testing/fake_ui_context.h"
#include "ui/fonts.h"
#include "ui/playlist_window.h"
#include "ui/theme.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;

namespace {

const ImVec2 kWindowSize{340, 420};

struct Frames {
    shell::testing::FakeUiContext ctx{kWindowSize};
    std::unique_ptr<Fonts> fonts;
    ImGuiContext* imgui = nullptr;
    Queue queue{false, RepeatMode::Off, 1};
    std::vector<UiAction> actions;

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
        io.DisplaySize = kWindowSize;
        io.DeltaTime = 0.016f;
    }
    ~Frames() { ImGui::DestroyContext(imgui); }

    void fill(size_t count) {
        queue.reserve_more(count);
        for (size_t i = 0; i < count; ++i) {
            const uint64_t id = queue.append("/home/user/Music/Some Artist/Some Album/" + std::to_string(i) + " Track.flac");
            library::TrackMeta meta;
            meta.title = "Track number " + std::to_string(i + 1) + " of the long queue";
            meta.artist = "Some Artist";
            meta.duration_ms = 180000 + i % 60000;
            queue.set_meta(id, std::move(meta));
        }
        queue.set_current(count / 2);
    }

    void frame() {
        // As the player between frames: the sizes and characters the last frame drew are baked, and
        // the atlas built again (once, in the first rounds).
        if (fonts->has_pending() && fonts->rebuild()) {
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            ctx.font_atlas().GetTexDataAsRGBA32(&pixels, &width, &height);
        }
        ImGui::NewFrame();
        PlaylistWindowReport report;
        const PlaylistWindowInput input{&queue, &kEnglishTexts, queue.current(), KeyboardSnapshot{}};
        playlist_window_ui(ctx, fonts.get(), shell::ViewportClass::Immediate, input, report, actions);
        ImGui::Render();
        actions.clear();
        ctx.end_frame();
    }

    // Scrolls the list so that its middle row is in view.
    void scroll_to_middle() {
        frame();
        frame();
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string_view(w->Name).find("playlist-rows") != std::string_view::npos)
                w->Scroll.y = float(queue.size() / 2) * kPlaylistRowHeight;
        frame();
    }
};

void BM_EmptyPlaylist(benchmark::State& state) {
    Frames frames;
    frames.frame();
    for (auto _ : state) frames.frame();
}
BENCHMARK(BM_EmptyPlaylist)->Unit(benchmark::kMicrosecond);

void BM_PlaylistFrame(benchmark::State& state) {
    Frames frames;
    frames.fill(size_t(state.range(0)));
    frames.scroll_to_middle();
    for (auto _ : state) frames.frame();
    state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_PlaylistFrame)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
