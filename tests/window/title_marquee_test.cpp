// The track title block in the real window: a title too long for its space, while Playing, is
// captured three times 0.5 s apart once its 1.5 s hold is over, and must have moved left by about
// 14 points (28 points a second) between captures; then playback pauses and the shell must come to
// rest (asleep with no deadline) without drawing further frames. The captures are written to
// title-marquee-N.png in the build folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <stb_image_write.h>

#include "shell/application.h"
#include "support/test_support.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/title_block.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;
using namespace std::chrono_literals;

namespace {

constexpr float kBlockLeft = 10, kBlockTop = 10, kBlockWidth = 240;
constexpr std::string_view kTitle =
    "The Long And Winding Title Of A Track That Never Fits Into The Player's Narrow Window";

struct MarqueeResults {
    std::vector<shell::RgbaImage> captures;
    std::vector<double> capture_seconds;  // when each was asked for, after the first frame
};

class MarqueeApp : public shell::Application {
public:
    MarqueeApp(shell::CreationContext& creation, MarqueeResults& results) : results_(results) {
        fonts_ = Fonts::create(creation.ui.font_atlas(), load_font_definitions(), interface_texts(Language::En));
        install_theme(ImGui::GetStyle());
        ImGui::GetIO().FontGlobalScale = fonts_->font_global_scale();
        view_.loaded = true;
        view_.title = kTitle;
        view_.artist = "Someone";
        view_.state = audio::PlaybackState::Playing;
    }

    void logic(shell::UiContext& ctx) override {
        const shell::Instant now = ctx.now();
        if (!started_) started_ = now;
        if (ctx.input().screenshot) {
            std::lock_guard lock(mutex);
            results_.captures.push_back(std::move(*ctx.input().screenshot));
        }
        if (close_requested) ctx.send_viewport_cmd(shell::command::Close{});
        // As the player's logic: the sizes and characters the last frame drew are baked before this one.
        if (fonts_->has_pending()) (void)fonts_->rebuild();
        // Captures at 2.0, 2.5 and 3.0 s (the hold ends at 1.5 s), then pause.
        const auto elapsed = now - *started_;
        if (captures_asked_ < 3 && elapsed >= 2000ms + 500ms * captures_asked_) {
            // The capture shows this frame, drawn at this clock reading.
            ctx.send_viewport_cmd(shell::command::Screenshot{});
            results_.capture_seconds.push_back(std::chrono::duration<double>(elapsed).count());
            ++captures_asked_;
        }
        if (captures_asked_ == 3 && captures_done() == 3) {
            view_.state = audio::PlaybackState::Paused;
            paused = true;
        }
        // A screenshot is answered in the next frame's input.
        if (static_cast<size_t>(captures_asked_) > captures_done()) ctx.request_repaint();
    }

    void ui(shell::UiContext& ctx) override {
        {
            std::lock_guard lock(mutex);
            waker = ctx.waker();
        }
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("controls", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::SetCursorScreenPos(ImVec2(kBlockLeft, kBlockTop));
        Ui ui = Ui::in_current_window(ctx, fonts_.get());
        track_title_block(ui, kBlockWidth, view_);
        ImGui::End();
    }

    size_t captures_done() {
        std::lock_guard lock(mutex);
        return results_.captures.size();
    }

    std::mutex mutex;
    std::atomic<bool> paused{false};
    std::atomic<bool> close_requested{false};
    shell::Waker waker;  // guarded by mutex

private:
    MarqueeResults& results_;
    std::unique_ptr<Fonts> fonts_;
    PlayerView view_;
    std::optional<shell::Instant> started_;
    int captures_asked_ = 0;
};

// The first line of the block as grey levels (max of the channels), one row per pixel row.
std::vector<std::vector<int>> title_line(const shell::RgbaImage& image, float scale) {
    std::vector<std::vector<int>> rows;
    const int x0 = int(kBlockLeft * scale), x1 = int((kBlockLeft + kBlockWidth) * scale);
    for (int y = int(kBlockTop * scale); y < int((kBlockTop + kTrackTitleSize) * scale); ++y) {
        std::vector<int> row;
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = &image.pixels[(size_t(y) * image.width + size_t(x)) * 4];
            row.push_back(std::max({p[0], p[1], p[2]}));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The leftward shift, in pixels, that best lines the later capture up with the earlier one.
int best_shift(const std::vector<std::vector<int>>& earlier, const std::vector<std::vector<int>>& later, int max_shift) {
    int best = -1;
    long best_cost = 0;
    for (int s = 0; s <= max_shift; ++s) {
        long cost = 0;
        for (size_t y = 0; y < earlier.size(); ++y)
            for (size_t x = size_t(s); x < earlier[y].size(); ++x) cost += std::abs(earlier[y][x] - later[y][x - size_t(s)]);
        cost = cost * long(earlier[0].size()) / long(earlier[0].size() - size_t(s));
        if (best < 0 || cost < best_cost) {
            best = s;
            best_cost = cost;
        }
    }
    return best;
}

}  // namespace

TEST(TitleMarquee, ALongTitleMovesWhilePlayingAndTheWindowRestsWhenPaused) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the X server of scripts/with-services.sh";
    shell::WindowOptions options;
    options.viewport.title = "Title Marquee";
    options.viewport.app_id = "app.orrisong.skiffdeck.marquee";
    options.viewport.inner_size = ImVec2(420, 154);
    options.viewport.decorations = false;

    MarqueeResults results;
    shell::LoopCounters counters;
    std::atomic<MarqueeApp*> app{nullptr};
    std::atomic<bool> finished{false};
    uint64_t frames_at_rest = 0;
    bool rested = false;
    std::thread driver([&] {
        rested = test_support::wait_until(
            [&] { return app.load() != nullptr && app.load()->paused && counters.waiting_forever; }, 20s);
        frames_at_rest = counters.frames;
        if (MarqueeApp* a = app.load()) {
            a->close_requested = true;
            std::lock_guard lock(a->mutex);
            a->waker.request_repaint();
        }
        if (!test_support::wait_until([&] { return finished.load(); }, 10s)) std::abort();
    });
    auto run = shell::run_window("title-marquee", options,
                                 [&](shell::CreationContext& creation) {
                                     auto made = std::make_unique<MarqueeApp>(creation, results);
                                     app = made.get();
                                     return made;
                                 },
                                 &counters);
    finished = true;
    driver.join();
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_TRUE(rested) << "paused, the window must fall asleep with nothing asked for";
    // After rest only the close request's frame ran.
    EXPECT_LE(counters.frames - frames_at_rest, 2u);

    ASSERT_EQ(results.captures.size(), 3u);
    const float scale = float(results.captures[0].width) / 420.0f;
    std::vector<std::vector<std::vector<int>>> lines;
    for (size_t i = 0; i < results.captures.size(); ++i) {
        const shell::RgbaImage& shot = results.captures[i];
        ASSERT_TRUE(shot.is_valid());
        const std::string png = std::string(SKIFFDECK_BINARY_DIR) + "/title-marquee-" + std::to_string(i + 1) + ".png";
        stbi_write_png(png.c_str(), int(shot.width), int(shot.height), 4, shot.pixels.data(), int(shot.width) * 4);
        lines.push_back(title_line(shot, scale));
    }
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const double seconds = results.capture_seconds[i + 1] - results.capture_seconds[i];
        const int expected = int(std::lround(seconds * kMarqueeSpeed * scale));
        const int shift = best_shift(lines[i], lines[i + 1], int(60 * scale));
        EXPECT_NEAR(shift, expected, 2.0 * scale + 1) << "captures " << i + 1 << " and " << i + 2 << ", "
                                                      << seconds << " s apart";
        EXPECT_GT(shift, 0);
    }
}
