// App::logic's display steps: the spectrum bars' smoothing and the next repaint. Frames are asked
// for, never run on a timer: about 30 a second while the bars move, 4 a second while a track plays
// without them (or with the settings in their place), one at the next lyric line, none when idle,
// and none while nobody can see the player window.
#include <algorithm>
#include <cmath>

#include "app/app.h"

namespace skiffdeck {
using audio::PlaybackState;
using namespace std::chrono_literals;

namespace {

constexpr double kStepCapSeconds = 0.1;  // a long gap between frames must not make the bars jump
constexpr double kRiseSeconds = 0.035;
constexpr double kFallSeconds = 0.16;
constexpr float kSnapToZero = 0.003f;
constexpr float kStillBelow = 0.0005f;
constexpr auto kAnimationFrame = 33ms;
constexpr auto kPlayingFrame = 250ms;
constexpr auto kLyricLead = 5ms;
constexpr uint64_t kLongestLyricWaitMs = 24ull * 3600 * 1000;  // keeps the wait inside the clock's range
constexpr auto kSeekWaitFrame = 15ms;

// Whether the engine has moved to the seek's target: its position starts there afresh (while
// playing, the samples heard since are counted on top).
bool seek_shown(const App& app, uint64_t target_ms) {
    if (!app.engine) return false;
    const audio::PlaybackShared& shared = *app.engine->shared();
    if (shared.position_base_ms.load() != target_ms) return false;
    return app.state == PlaybackState::Playing || shared.samples_played.load() == 0;
}

}  // namespace

bool step_spectrum(App& app) {
    // Hidden or behind the settings, the bars wait where they are; the first step after uses the
    // capped time step.
    if (!spectrum_wanted(app)) return false;
    const shell::Instant now = app.ctx->now();
    double dt = now > app.spectrum_stepped_at ? std::chrono::duration<double>(now - app.spectrum_stepped_at).count() : 0.0;
    dt = std::min(dt, kStepCapSeconds);
    app.spectrum_stepped_at = now;

    const bool playing = app.state == PlaybackState::Playing && app.engine;
    if (playing) {
        audio::PlaybackShared& shared = *app.engine->shared();
        const uint64_t played = shared.samples_heard();  // what the listener hears now
        std::lock_guard lock(shared.spectrum.mutex);
        if (auto frame = shared.spectrum.take_reached(played)) app.spectrum_target = frame->levels;
    } else {
        app.spectrum_target.fill(0.0f);
    }

    const float rise = static_cast<float>(std::exp(-dt / kRiseSeconds));
    const float fall = static_cast<float>(std::exp(-dt / kFallSeconds));
    bool animating = false;
    for (size_t i = 0; i < app.spectrum_shown.size(); ++i) {
        const float shown = app.spectrum_shown[i];
        const float target = app.spectrum_target[i];
        const float k = shown < target ? rise : fall;
        float next = shown + (target - shown) * (1.0f - k);
        if (target == 0.0f && next < kSnapToZero) next = 0.0f;
        if (std::fabs(next - shown) > kStillBelow) animating = true;
        app.spectrum_shown[i] = next;
    }
    return app.state == PlaybackState::Playing || animating;
}

bool spectrum_wanted(const App& app) { return app.settings.show_spectrum && !app.hidden && !app.settings_open; }

void follow_visibility(App& app, bool hidden) {
    if (hidden == app.hidden) return;
    app.hidden = hidden;
    if (app.engine) app.engine->shared()->spectrum_enabled.store(spectrum_wanted(app));
}

void schedule_repaint(App& app, bool needs_animation) {
    // Nothing to animate for while nobody looks; the window asks for a frame when it shows again.
    if (app.hidden) return;
    if (const auto& wait = app.track.seek_wait) {
        if (seek_shown(app, wait->target_ms) || app.ctx->now() >= wait->until)
            app.track.seek_wait.reset();
        else
            app.ctx->request_repaint_after(kSeekWaitFrame);
    }
    if (app.state != PlaybackState::Playing) {
        if (needs_animation) app.ctx->request_repaint_after(kAnimationFrame);  // bars still falling
        return;
    }
    // The frame that shows the next lyric line, just after it begins.
    if (app.track.lyrics && app.engine) {
        const uint64_t position = current_position_ms(app);
        if (auto next = app.track.lyrics->next_after(position)) {
            const uint64_t wait_ms = std::min<uint64_t>(*next - position, kLongestLyricWaitMs);
            app.ctx->request_repaint_after(std::chrono::milliseconds(wait_ms) + kLyricLead);
        }
    }
    app.ctx->request_repaint_after(needs_animation ? kAnimationFrame : kPlayingFrame);
}

}  // namespace skiffdeck
