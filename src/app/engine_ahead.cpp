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
            });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return ahead;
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
