// engine-tool play FILE...: plays the files one after the other through the audio engine on the
// default output device, logging every engine event, and exits with 0 once the last track has ended.
// A track that fails (to open or while decoding) or a lost output ends the run with status 1 and a
// line on standard error; no usable output device gives status 1 before anything plays.
#include <cstdio>
#include <string>

#include "audio/engine.h"
#include "audio/open_ahead.h"
#include "audio/playback_track.h"
#include "command.h"
#include "common/log.h"

namespace {

using namespace skiffdeck::audio;

constexpr std::string_view kTarget = "engine_tool::play";

std::string_view state_name(PlaybackState state) {
    switch (state) {
        case PlaybackState::Stopped: return "Stopped";
        case PlaybackState::Loading: return "Loading";
        case PlaybackState::Playing: return "Playing";
        case PlaybackState::Paused: return "Paused";
        case PlaybackState::Ended: return "Ended";
    }
    return "?";
}

std::string optional_text(const std::optional<uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("none");
}

// Logs the underruns and overruns the output reported since the last look: the sound server ran
// out of samples because this process (or the server) did not get the processor in time.
void log_xruns(const Engine& engine, uint64_t& seen) {
    const uint64_t total = engine.shared()->xruns.load();
    if (total == seen) return;
    seen = total;
    orrisong::log::warn(kTarget, "audio xrun, the stream carried on", {{"total", total}});
}

// Plays `path` as generation `generation`; returns 0 at its end, 1 on a failure or a lost output.
int play_one(Engine& engine, const std::string& path, uint64_t generation, uint64_t& xruns) {
    engine.send(EngineCommand::Play{PlayRequest{path, generation, 0, true}});
    while (true) {
        auto event = engine.events().recv();
        log_xruns(engine, xruns);
        if (!event) {
            std::fprintf(stderr, "engine-tool play: the audio engine stopped\n");
            return 1;
        }
        if (auto* opened = event->as<EngineEvent::Opened>()) {
            if (opened->generation != generation) continue;
            orrisong::log::info(kTarget, "track opened",
                                {{"path", path},
                                 {"generation", generation},
                                 {"duration_ms", optional_text(opened->duration_ms)},
                                 {"stream_format", opened->stream_format.value_or("none")}});
        } else if (auto* changed = event->as<EngineEvent::StateChanged>()) {
            orrisong::log::info(kTarget, "state changed", {{"state", state_name(changed->state)}});
        } else if (auto* ended = event->as<EngineEvent::TrackEnded>()) {
            if (ended->generation != generation) continue;
            orrisong::log::info(kTarget, "track ended", {{"path", path}, {"generation", generation}});
            return 0;
        } else if (auto* failed = event->as<EngineEvent::TrackFailed>()) {
            if (failed->generation && *failed->generation != generation) continue;
            orrisong::log::error(kTarget, "track failed", {{"path", path}, {"message", failed->message}});
            std::fprintf(stderr, "engine-tool play: %s: %s\n", path.c_str(), failed->message.c_str());
            return 1;
        } else if (auto* lost = event->as<EngineEvent::OutputLost>()) {
            orrisong::log::error(kTarget, "output lost", {{"message", lost->message}});
            std::fprintf(stderr, "engine-tool play: output lost: %s\n", lost->message.c_str());
            return 1;
        }
    }
}

int run_play(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: engine-tool play FILE...\n");
        return 2;
    }
    EngineStartOptions options;
    options.host = skiffdeck::sys::pulse_audio_host();
    // The first file opens while the engine connects to the sound server.
    options.opener = open_ahead(playback_track_opener(), args.front());
    options.show_spectrum = false;  // nothing shows it here
    auto engine = start_engine(std::move(options));
    if (!engine) {
        const orrisong::Error& error = engine.error();
        orrisong::log::error(kTarget, "audio engine unavailable", {{"err", error.message}, {"reason", error.detail}});
        const std::string reason = error.detail.empty() ? std::string() : " (" + error.detail + ")";
        std::fprintf(stderr, "engine-tool play: audio unavailable: %s%s\n", error.message.c_str(), reason.c_str());
        return 1;
    }
    orrisong::log::info(kTarget, "audio engine started", {{"device", (*engine)->device().value_or("none")}});
    uint64_t generation = 0;
    uint64_t xruns = 0;
    for (const std::string& path : args) {
        if (int status = play_one(**engine, path, ++generation, xruns); status != 0) return status;
    }
    (*engine)->shutdown();  // lets the last samples play out
    log_xruns(**engine, xruns);
    return 0;
}

ENGINE_TOOL_COMMAND("play", "FILE...", run_play);

}  // namespace
