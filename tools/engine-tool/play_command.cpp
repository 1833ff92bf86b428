// engine-tool play [--at MS:ACTION]... FILE...: plays the files one after the other through the audio
// engine on the default output device, logging every engine event, and exits with 0 once the last
// track has ended. Each --at carries out a command MS milliseconds after the first track started
// playing: pause, resume, stop (which ends the run), next (the next file), seek=MS or volume=V.
// A track that fails (to open or while decoding) or a lost output ends the run with status 1 and a
// line on standard error; no usable output device gives status 1 before anything plays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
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

// One scripted command: `at_ms` after the first track started playing.
struct Step {
    uint64_t at_ms = 0;
    std::string action;  // pause, resume, stop, next, seek, volume
    uint64_t position_ms = 0;
    float volume = 1.0f;
};

// "MS:ACTION" with ACTION pause, resume, stop, next, seek=MS or volume=V.
std::optional<Step> parse_step(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    Step step;
    try {
        size_t used = 0;
        step.at_ms = std::stoull(text.substr(0, colon), &used);
        if (used != colon) return std::nullopt;
        std::string action = text.substr(colon + 1);
        const auto equals = action.find('=');
        const std::string name = action.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : action.substr(equals + 1);
        if ((name == "pause" || name == "resume" || name == "stop" || name == "next") && value.empty()) {
            step.action = name;
        } else if (name == "seek" && !value.empty()) {
            step.action = name;
            step.position_ms = std::stoull(value);
        } else if (name == "volume" && !value.empty()) {
            step.action = name;
            step.volume = std::stof(value);
        } else {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return step;
}

// The first file's play, which the engine was started with.
PlayRequest first_request(const std::vector<std::string>& paths) { return PlayRequest{paths.front(), 1, 0, true}; }

// Plays the files one after the other (the engine has the first play already), carrying out the
// steps on the way; returns 0 once the last track has ended (or a step stopped playback), 1 on a
// failure or a lost output. `xruns` is the underrun count already logged.
int play_all(Engine& engine, const std::vector<std::string>& paths, std::vector<Step> steps, uint64_t& xruns) {
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at_ms < b.at_ms; });
    size_t next_step = 0;
    size_t index = 0;
    uint64_t generation = first_request(paths).generation;
    std::optional<std::chrono::steady_clock::time_point> started;  // the first Playing
    bool stopping = false;
    while (true) {
        std::optional<EngineEvent> event;
        if (started && next_step < steps.size()) {
            const auto due = *started + std::chrono::milliseconds(steps[next_step].at_ms);
            auto got = engine.events().recv_until(due);
            if (got) event = std::move(*got);
            else if (got.error() == orrisong::RecvError::Disconnected) event.reset();
            else {
                const Step& step = steps[next_step++];
                orrisong::log::info(kTarget, "step", {{"at_ms", step.at_ms}, {"action", step.action}});
                if (step.action == "pause") engine.send(EngineCommand::Pause{});
                else if (step.action == "resume") engine.send(EngineCommand::Resume{});
                else if (step.action == "seek") engine.send(EngineCommand::Seek{step.position_ms});
                else if (step.action == "volume") engine.send(EngineCommand::SetVolume{step.volume});
                else if (step.action == "stop") {
                    stopping = true;
                    engine.send(EngineCommand::Stop{});
                } else if (step.action == "next" && index + 1 < paths.size()) {
                    engine.send(EngineCommand::Play{PlayRequest{paths[++index], ++generation, 0, true}});
                }
                continue;
            }
        } else {
            auto got = engine.events().recv();
            if (got) event = std::move(*got);
        }
        log_xruns(engine, xruns);
        if (!event) {
            std::fprintf(stderr, "engine-tool play: the audio engine stopped\n");
            return 1;
        }
        const std::string& path = paths[index];
        if (auto* opened = event->as<EngineEvent::Opened>()) {
            if (opened->generation != generation) continue;
            orrisong::log::info(kTarget, "track opened",
                                {{"path", path},
                                 {"generation", generation},
                                 {"duration_ms", optional_text(opened->duration_ms)},
                                 {"stream_format", opened->stream_format.value_or("none")}});
        } else if (auto* changed = event->as<EngineEvent::StateChanged>()) {
            orrisong::log::info(kTarget, "state changed", {{"state", state_name(changed->state)}});
            if (changed->state == PlaybackState::Playing && !started) started = std::chrono::steady_clock::now();
            if (changed->state == PlaybackState::Stopped && stopping) return 0;
        } else if (auto* ended = event->as<EngineEvent::TrackEnded>()) {
            if (ended->generation != generation) continue;
            orrisong::log::info(kTarget, "track ended", {{"path", path}, {"generation", generation}});
            if (index + 1 >= paths.size()) return 0;
            engine.send(EngineCommand::Play{PlayRequest{paths[++index], ++generation, 0, true}});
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

int run_play(const std::vector<std::string>& all_args) {
    std::vector<std::string> args;
    std::vector<Step> steps;
    for (size_t i = 0; i < all_args.size(); ++i) {
        if (all_args[i] == "--at" && i + 1 < all_args.size()) {
            auto step = parse_step(all_args[++i]);
            if (!step) {
                std::fprintf(stderr, "engine-tool play: not a step: %s\n", all_args[i].c_str());
                return 2;
            }
            steps.push_back(*step);
        } else {
            args.push_back(all_args[i]);
        }
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: engine-tool play [--at MS:ACTION]... FILE...\n");
        return 2;
    }
    EngineStartOptions options;
    options.host = skiffdeck::sys::pulse_audio_host();
    // The first file opens while the engine connects to the sound server, and plays once it has.
    OpenAhead ahead = start_open_ahead(playback_track_opener(), args.front());
    options.opener = std::move(ahead.opener);
    options.pending_open = std::move(ahead.pending);
    options.first_play = first_request(args);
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
    uint64_t xruns = 0;
    if (int status = play_all(**engine, args, std::move(steps), xruns); status != 0) return status;
    (*engine)->shutdown();  // lets the last samples play out
    log_xruns(**engine, xruns);
    return 0;
}

ENGINE_TOOL_COMMAND("play", "[--at MS:ACTION]... FILE...", run_play);

}  // namespace
