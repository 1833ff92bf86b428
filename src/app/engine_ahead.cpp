#include "app/engine_ahead.h"

#include <exception>
#include <utility>

namespace skiffdeck {

std::unique_ptr<EngineAhead> EngineAhead::begin(Start start, audio::EngineStartOptions options,
                                                std::optional<audio::PlayRequest> first_play, const Spawn& spawn) {
    // The whole start runs on the thread: here it is only wrapped.
    Launch wrapped = [start = std::move(start)](audio::EngineStartOptions o) -> Finish {
        return [start, held = std::make_shared<audio::EngineStartOptions>(std::move(o))] { return start(std::move(*held)); };
    };
    return begin_with(std::move(wrapped), std::move(options), std::move(first_play), spawn, false);
}

std::unique_ptr<EngineAhead> EngineAhead::begin_launched(Launch launch, audio::EngineStartOptions options,
                                                         std::optional<audio::PlayRequest> first_play,
                                                         const Spawn& spawn) {
    return begin_with(std::move(launch), std::move(options), std::move(first_play), spawn, true);
}

std::unique_ptr<EngineAhead> EngineAhead::begin_with(Launch launch, audio::EngineStartOptions options,
                                                     std::optional<audio::PlayRequest> first_play, const Spawn& spawn,
                                                     bool finish_unstarted) {
    std::unique_ptr<EngineAhead> ahead(new EngineAhead());
    ahead->volume_ = options.volume;
    ahead->show_spectrum_ = options.show_spectrum;
    ahead->first_play_ = std::move(first_play);
    options.repaint = [slot = ahead->state_->repaint_slot] { slot->request_repaint(); };
    options.first_play = ahead->first_play_;  // queued by the start, before the device answers
    Finish finish;
    try {
        finish = launch(std::move(options));
    } catch (const std::exception& e) {
        finish = [text = std::string("engine start failed: ") + e.what()] {
            return orrisong::Result<std::unique_ptr<audio::Engine>>(orrisong::fail(text));
        };
    } catch (...) {
        finish = [] { return orrisong::Result<std::unique_ptr<audio::Engine>>(orrisong::fail("engine start failed: unknown exception")); };
    }
    // The thread holds the state, never the owner, which may be dropped before the start ends.
    std::function<void()> body = [state = ahead->state_, finish] { run(*state, finish); };
    const orrisong::Status spawned = [&]() -> orrisong::Status {
        if (spawn) return spawn(ahead->thread_, std::string(kThreadName), std::move(body));
        auto started = ahead->thread_.spawn(std::string(kThreadName), std::move(body));
        if (!started) return orrisong::fail(started.error().message());
        return {};
    }();
    if (!spawned) {
        if (finish_unstarted && finish) {
            try {
                (void)finish();  // its engine, if any, is shut down at once
            } catch (...) {
            }
        }
        return nullptr;
    }
    return ahead;
}

void EngineAhead::run(State& state, const Finish& finish) {
    orrisong::Result<std::unique_ptr<audio::Engine>> started = orrisong::fail("");
    try {
        started = finish ? finish() : orrisong::fail("engine start failed: nothing to start");
    } catch (const std::exception& e) {
        started = orrisong::fail(std::string("engine start failed: ") + e.what());
    } catch (...) {
        started = orrisong::fail("engine start failed: unknown exception");
    }
    std::unique_ptr<audio::Engine> orphan;  // started for an owner that has gone
    {
        std::lock_guard lock(state.mutex);
        if (started) {
            // What the App sent meanwhile, in its order, after the first play the start queued: under
            // the lock, so that a command sent now waits for them.
            for (audio::EngineCommand& command : state.kept) (*started)->send(std::move(command));
        }
        state.kept.clear();
        if (!state.abandoned)
            state.outcome.emplace(std::move(started));
        else if (started)
            orphan = std::move(*started);
        state.ended = true;
    }
    state.ended_changed.notify_all();
    // The App learns of the end in its next frame, a failed start too (which sends no event).
    if (!orphan) state.repaint_slot->request_repaint();
    orphan.reset();  // shuts the engine down: its threads are joined, the device released
}

bool EngineAhead::wait_under_way(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::shared_ptr<audio::PlaybackShared> shared;
    {
        std::unique_lock lock(state_->mutex);
        if (!state_->ended_changed.wait_until(lock, deadline, [this] { return state_->ended; })) return false;
        if (!first_play_ || !state_->outcome || !state_->outcome->has_value()) return true;
        shared = (**state_->outcome)->shared();
    }
    // The device sets the flag from its own thread and nothing signals it: looked at every
    // millisecond, up to the deadline (a track that fails to open never sets it).
    while (!shared->output_started.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EngineAhead::ended() {
    std::lock_guard lock(state_->mutex);
    return state_->ended;
}

bool EngineAhead::started() {
    std::lock_guard lock(state_->mutex);
    return state_->ended && state_->outcome && state_->outcome->has_value();
}

orrisong::Result<std::unique_ptr<audio::Engine>> EngineAhead::take() {
    std::optional<orrisong::Result<std::unique_ptr<audio::Engine>>> outcome;
    {
        std::unique_lock lock(state_->mutex);
        state_->ended_changed.wait(lock, [this] { return state_->ended; });
        outcome = std::move(state_->outcome);
        state_->outcome.reset();
    }
    thread_.join_all();  // it has ended, or is about to return
    if (!outcome) return orrisong::fail("engine start failed: no outcome");
    return std::move(*outcome);
}

void EngineAhead::send(audio::EngineCommand command) {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended)
        state_->kept.push_back(std::move(command));
    else if (state_->outcome && state_->outcome->has_value())
        (**state_->outcome)->send(std::move(command));
}

EngineAhead::~EngineAhead() {
    std::optional<orrisong::Result<std::unique_ptr<audio::Engine>>> outcome;
    bool running = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) {
            outcome = std::move(state_->outcome);
            state_->outcome.reset();
        } else {
            state_->abandoned = true;
            running = true;
        }
    }
    // A start still waiting for the server finishes on its own; whoever joins the lingering threads
    // joins it once it has.
    if (running) thread_.hand_over_to(orrisong::lingering_threads());
    outcome.reset();
}

}  // namespace skiffdeck
