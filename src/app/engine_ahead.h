// An audio engine started in the background, so that the GUI thread never waits for the sound
// server (which may be slow, or stopped and never answer until the connection's limit): the start
// (sound-server connection, stream set-up, decoder thread) runs on a thread of its own, and the
// commands the App sends meanwhile are kept and reach the engine, in order, as soon as it runs.
//
// A launch with files starts one before the window: it opens its first file and, where the
// launch's first file is a track the queue will start with, plays it, so that the first sound waits
// for the engine and not for the window (whose libraries load once that sound is under way, see
// wait_under_way). The App starts one on demand (ensure_engine) and again after a lost output. The
// App adopts it once its start has ended; its first play_index claims the play sent ahead; until
// then nothing reaches the App from it but repaint requests, which wait for the App's callback.
//
// Owned by the GUI thread (the run, then the App). Its thread ends by itself once the start has;
// a start dropped before it ended is left to finish on that thread, which then shuts its engine
// down (see orrisong::lingering_threads), so that dropping one never waits for the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "common/result.h"
#include "common/thread_group.h"
#include "ipc/server.h"

namespace skiffdeck {

class EngineAhead final : public audio::CommandSink {
public:
    using Start = std::function<orrisong::Result<std::unique_ptr<audio::Engine>>(audio::EngineStartOptions)>;
    // A start in two halves (see audio::launch_engine): the first returns at once with the second,
    // which waits for the sound server.
    using Finish = std::function<orrisong::Result<std::unique_ptr<audio::Engine>>()>;
    using Launch = std::function<Finish(audio::EngineStartOptions)>;
    // Starts a thread that `owner` joins (the App's thread starter; tests run the body at once).
    using Spawn =
        std::function<orrisong::Status(orrisong::ThreadGroup& owner, std::string name, std::function<void()> body)>;

    // The generation of the App's first play: the one a play sent ahead carries.
    static constexpr uint64_t kFirstPlayGeneration = 1;
    // The name of the thread that runs the start.
    static constexpr std::string_view kThreadName = "skiffdeck-engine-ahead";

    // Runs `start(options)` on the thread kThreadName, started by `spawn` (a plain named thread
    // when empty), with `first_play` as the options' first play, then sends what send() kept to the
    // engine it started; the options' repaint is replaced by repaint_slot(), which is also called once the start
    // has ended. None when that thread cannot start (the App then starts its engine itself).
    static std::unique_ptr<EngineAhead> begin(Start start, audio::EngineStartOptions options,
                                              std::optional<audio::PlayRequest> first_play = std::nullopt,
                                              const Spawn& spawn = nullptr);
    // The same with a start in two halves: `launch` runs here, on the calling thread (so that the
    // engine's own threads start without waiting for a thread of this one to be scheduled first), and
    // its second half on the thread kThreadName. Where that thread cannot start, the second half runs
    // here and its engine is shut down (which waits for the sound server's answer), and there is none.
    static std::unique_ptr<EngineAhead> begin_launched(Launch launch, audio::EngineStartOptions options,
                                                       std::optional<audio::PlayRequest> first_play = std::nullopt,
                                                       const Spawn& spawn = nullptr);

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

    // Never blocks. Until the start has ended the command is kept and sent, in order after the
    // first play, to the engine as soon as it runs; afterwards it goes to that engine at once. A
    // start that fails drops what was kept. The GUI thread.
    void send(audio::EngineCommand command) override;

    // The volume and spectrum flag the engine was started with.
    float volume() const { return volume_; }
    bool show_spectrum() const { return show_spectrum_; }
    // The play sent to the engine as soon as it started, if any.
    const std::optional<audio::PlayRequest>& first_play() const { return first_play_; }
    // That play until the App claims it (or lets it go): the GUI thread.
    std::optional<audio::PlayRequest> unclaimed_first_play() const {
        return first_play_claimed_ ? std::nullopt : first_play_;
    }
    std::optional<audio::PlayRequest> claim_first_play() {
        auto play = unclaimed_first_play();
        first_play_claimed_ = true;
        return play;
    }
    // Filled by the App with its repaint callback: the engine's events then wake the GUI thread.
    const std::shared_ptr<ipc::RepaintSlot>& repaint_slot() const { return state_->repaint_slot; }

    // An engine never taken is shut down: here when its start has ended, else by the start's thread
    // once it has (this never waits for it).
    ~EngineAhead();
    EngineAhead(const EngineAhead&) = delete;
    EngineAhead& operator=(const EngineAhead&) = delete;

private:
    // What the start's thread shares with its owner; it outlives an owner dropped first.
    struct State {
        std::mutex mutex;
        std::condition_variable ended_changed;
        bool ended = false;      // guarded by mutex
        bool abandoned = false;  // guarded by mutex: the owner is gone, the thread shuts the engine down
        std::optional<orrisong::Result<std::unique_ptr<audio::Engine>>> outcome;  // guarded by mutex
        std::vector<audio::EngineCommand> kept;                                   // guarded by mutex
        std::shared_ptr<ipc::RepaintSlot> repaint_slot = std::make_shared<ipc::RepaintSlot>();
    };
    static void run(State& state, const Finish& finish);
    // `finish_unstarted` runs the second half where the thread cannot start.
    static std::unique_ptr<EngineAhead> begin_with(Launch launch, audio::EngineStartOptions options,
                                                   std::optional<audio::PlayRequest> first_play, const Spawn& spawn,
                                                   bool finish_unstarted);

    EngineAhead() = default;

    std::shared_ptr<State> state_ = std::make_shared<State>();
    orrisong::ThreadGroup thread_;
    float volume_ = 1.0f;                            // immutable after begin
    bool show_spectrum_ = true;                      // immutable after begin
    std::optional<audio::PlayRequest> first_play_;   // immutable after begin
    bool first_play_claimed_ = false;                // GUI thread
};

}  // namespace skiffdeck
