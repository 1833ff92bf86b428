// The audio engine started before the window: a launch with files starts the engine (sound-server
// connection, stream set-up, decoder thread), opens its first file and, where the launch's first file
// is a track the queue will start with, plays it, on threads of their own, so that the first sound
// waits for the engine and not for the window (whose libraries load once that sound is under way,
// see wait_under_way). The App adopts it through ensure_engine when it first needs an engine, and its first
// play_index claims the play already sent; until then nothing reaches the App from it but repaint
// requests, which wait for the App's callback.
//
// Owned by the GUI thread (the run, then the App); its one thread is joined by take() or by the
// destructor, and the outcome is read only after that join.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/engine.h"
#include "common/result.h"
#include "ipc/server.h"

namespace skiffdeck {

class EngineAhead {
public:
    using Start = std::function<orrisong::Result<std::unique_ptr<audio::Engine>>(audio::EngineStartOptions)>;

    // The generation of the App's first play: the one a play sent ahead carries.
    static constexpr uint64_t kFirstPlayGeneration = 1;

    // Runs `start(options)` on the thread "skiffdeck-engine-ahead", then sends `first_play` to the
    // engine it started; the options' repaint is replaced by repaint_slot(). None when that thread
    // cannot start (the App then starts its engine itself when it needs one).
    static std::unique_ptr<EngineAhead> begin(Start start, audio::EngineStartOptions options,
                                              std::optional<audio::PlayRequest> first_play = std::nullopt);

    // Waits until the start has ended (the engine runs, or the start failed) and, where the first
    // play was sent, until the device has taken that track's first audio, or until `limit` has
    // passed; returns whether all that came first. The GUI thread, before take().
    bool wait_under_way(std::chrono::milliseconds limit);

    // Whether the start has ended (take() then returns at once), and whether it started an engine.
    // Never block.
    bool ended();
    bool started();

    // Waits for the start to end and hands over its outcome; once. A start that threw fails with
    // "engine start failed: " and the exception's text.
    orrisong::Result<std::unique_ptr<audio::Engine>> take();

    // The volume and spectrum flag the engine was started with.
    float volume() const { return volume_; }
    bool show_spectrum() const { return show_spectrum_; }
    // The play sent to the engine as soon as it started, if any.
    const std::optional<audio::PlayRequest>& first_play() const { return first_play_; }
    // Filled by the App with its repaint callback: the engine's events then wake the GUI thread.
    const std::shared_ptr<ipc::RepaintSlot>& repaint_slot() const { return repaint_slot_; }

    // Joins the thread; an engine never taken is shut down.
    ~EngineAhead();
    EngineAhead(const EngineAhead&) = delete;
    EngineAhead& operator=(const EngineAhead&) = delete;

private:
    EngineAhead() = default;

    std::thread thread_;
    std::mutex ended_mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;  // guarded by ended_mutex_
    std::optional<orrisong::Result<std::unique_ptr<audio::Engine>>> outcome_;  // written by thread_
    float volume_ = 1.0f;
    bool show_spectrum_ = true;
    std::optional<audio::PlayRequest> first_play_;
    std::shared_ptr<ipc::RepaintSlot> repaint_slot_ = std::make_shared<ipc::RepaintSlot>();
};

}  // namespace skiffdeck
