#include "app/engine_ahead.h"

#include <exception>
#include <system_error>
#include <utility>

#include "common/thread.h"

namespace skiffdeck {

std::unique_ptr<EngineAhead> EngineAhead::begin(Start start, audio::EngineStartOptions options,
                                                std::optional<audio::PlayRequest> first_play) {
    std::unique_ptr<EngineAhead> ahead(new EngineAhead());
    ahead->volume_ = options.volume;
    ahead->show_spectrum_ = options.show_spectrum;
    ahead->first_play_ = std::move(first_play);
    options.repaint = [slot = ahead->repaint_slot_] { slot->request_repaint(); };
    EngineAhead* self = ahead.get();
    try {
        // The outcome is written before the thread ends and read only after the join.
        ahead->thread_ = orrisong::spawn_named(
            "skiffdeck-engine-ahead", [self, start = std::move(start), options = std::move(options)]() mutable {
                try {
                    auto started = start(std::move(options));
                    if (started && self->first_play_)
                        (*started)->send(audio::EngineCommand::Play{*self->first_play_});
                    self->outcome_.emplace(std::move(started));
                } catch (const std::exception& e) {
                    self->outcome_.emplace(orrisong::fail(std::string("engine start failed: ") + e.what()));
                } catch (...) {
                    self->outcome_.emplace(orrisong::fail("engine start failed: unknown exception"));
                }
                {
                    std::lock_guard lock(self->ended_mutex_);
                    self->ended_ = true;
                }
                self->ended_changed_.notify_all();
            });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return ahead;
}

bool EngineAhead::wait_under_way(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        std::unique_lock lock(ended_mutex_);
        if (!ended_changed_.wait_until(lock, deadline, [this] { return ended_; })) return false;
    }
    // The thread wrote its outcome before it set ended_ and writes nothing after.
    if (!first_play_ || !outcome_ || !outcome_->has_value()) return true;
    const std::shared_ptr<audio::PlaybackShared>& shared = (**outcome_)->shared();
    // The device sets the flag from its own thread and nothing signals it: looked at every
    // millisecond, up to the deadline (a track that fails to open never sets it).
    while (!shared->output_started.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EngineAhead::ended() {
    std::lock_guard lock(ended_mutex_);
    return ended_;
}

bool EngineAhead::started() {
    // The thread wrote its outcome before it set ended_ and writes nothing after.
    return ended() && outcome_ && outcome_->has_value();
}

orrisong::Result<std::unique_ptr<audio::Engine>> EngineAhead::take() {
    if (thread_.joinable()) thread_.join();
    if (!outcome_) return orrisong::fail("engine start failed: no outcome");
    auto outcome = std::move(*outcome_);
    outcome_.reset();
    return outcome;
}

EngineAhead::~EngineAhead() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace skiffdeck
