// The values that cross between the App (GUI thread) and the audio engine's threads: commands to
// the decoder thread and events back from the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace skiffdeck::audio {

enum class PlaybackState : uint8_t {
    Stopped = 0,  // no track loaded
    Loading = 1,  // a Play request is being opened (never sent as an event)
    Playing = 2,
    Paused = 3,
    Ended = 4,    // the track played to its end and the output has drained
};

struct PlayRequest {
    std::string path;
    uint64_t generation = 0;  // the App's play generation; copied into the events about this track
    uint64_t start_ms = 0;
    bool play = true;         // false: open and stay paused
};

struct EngineCommand {
    struct Play { PlayRequest request; };
    struct Pause {};
    struct Resume {};
    struct Stop {};
    struct Seek { uint64_t position_ms = 0; };
    struct SetVolume { float volume = 1.0f; };
    struct Shutdown {};

    using Value = std::variant<Play, Pause, Resume, Stop, Seek, SetVolume, Shutdown>;
    Value value;

    template <class T>
    EngineCommand(T v) : value(std::move(v)) {}
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
};

struct EngineEvent {
    struct Opened {
        std::optional<uint64_t> duration_ms;
        std::optional<std::string> stream_format;
        uint64_t generation = 0;
    };
    struct StateChanged { PlaybackState state; };
    struct TrackEnded {
        uint64_t generation = 0;
        // Whether any of the track's sound reached the output since it was opened; false for a file
        // that holds no audio (a WAV header alone), which the App must not repeat endlessly.
        bool gave_audio = true;
    };
    struct TrackFailed {
        std::optional<uint64_t> generation;
        std::string message;
    };
    struct OutputLost { std::string message; };

    using Value = std::variant<Opened, StateChanged, TrackEnded, TrackFailed, OutputLost>;
    Value value;

    template <class T>
    EngineEvent(T v) : value(std::move(v)) {}
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
};

// A message that carries nothing (the output thread's stop channel).
struct Unit {};

// The volume a SetVolume stores: clamped to [0, 1]; NaN or infinite gives 1.0.
float clamp_volume(float volume);

// Where a Play's start position or a Seek takes the track: a position beyond the end is held to
// its last millisecond (duration - 1); without a known duration (or one of 0) it stands as given.
uint64_t clamp_start_ms(uint64_t ms, std::optional<uint64_t> duration_ms);

}  // namespace skiffdeck::audio
