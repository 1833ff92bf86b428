// The audio output layer: the default output device, its shared-mode configuration and an output
// stream with an interleaved data callback and an error callback. The Linux binding speaks to the
// sound server through PulseAudio's asynchronous API (PipeWire serves it too); tests use a fake.
//
// Threads: every call is made on the engine's output thread. The layer runs the device on a thread
// of its own and calls both callbacks there; releasing the stream stops that thread before it
// returns, which releases the callbacks and everything they captured.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace skiffdeck::sys {

enum class DeviceSampleFormat : uint8_t {
    I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32,
};
inline constexpr size_t kDeviceSampleFormatCount = 15;

std::string_view sample_format_name(DeviceSampleFormat format);
// Bytes of one sample in the device buffer (24-bit formats sit in 32-bit slots).
size_t sample_format_bytes(DeviceSampleFormat format);

struct OutputConfig {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    DeviceSampleFormat format = DeviceSampleFormat::F32;
};

enum class StreamErrorKind : uint8_t {
    Rerouted,  // the server moved the stream to another device by itself
    Xrun,      // a buffer underrun or overrun; the stream goes on
    Fatal,     // the device or the server is gone
};

struct StreamError {
    StreamErrorKind kind;
    std::string text;
};

// What one call of the data callback gave.
struct DataFill {
    // Samples from the start of the buffer that are audio (a whole number of frames); the rest is
    // silence, which the stream does not pass on.
    size_t audio = 0;
    // Nothing more is coming for now (paused, emptying, or the track has been handed out whole):
    // the server running dry after this is no underrun.
    bool idle = false;
};

// Fills `samples` interleaved samples of the stream's format at `buffer` (a whole number of frames;
// `samples` may be 0, so that the callback still sees its flags).
using DataCallback = std::function<DataFill(void* buffer, size_t samples)>;
using ErrorCallback = std::function<void(const StreamError& error)>;
// The stream takes back the last `unheard` samples the data callback handed out: the server drops
// them unplayed. The callback writes what plays in their place into `buffer` (room for `samples`), a
// short fade of their start down to silence, and returns how many samples that is (whole frames,
// at least one frame when `unheard` is not 0). What the data callback gives next follows the fade.
using CutCallback = std::function<size_t(void* buffer, size_t samples, size_t unheard)>;
// The stream takes back the last `unheard` samples the data callback handed out, to have them played
// again at a new volume: the callback writes the first of them again into `buffer` (room for
// `samples`), ramping to the new volume, and returns how many samples that is (whole frames); the
// data callback gives the rest again after them. 0: nothing is taken back after all.
using RegainCallback = std::function<size_t(void* buffer, size_t samples, size_t unheard)>;
// The device's clock: of the samples handed out, `unheard` had not been heard at `at`; while
// `running`, that number falls as the device plays.
using ClockCallback =
    std::function<void(uint64_t unheard, std::chrono::steady_clock::time_point at, bool running)>;

struct StreamCallbacks {
    DataCallback data;
    ErrorCallback error;
    CutCallback cut;      // may be empty: a cut then drops what the server holds without a fade
    RegainCallback regain;  // may be empty: a change of volume then waits for what the server holds
    ClockCallback clock;  // may be empty
    // The most audio, in frames, that the cut callback can take back: the server is never given
    // more to hold than this (0: no limit).
    size_t max_unheard_frames = 0;
};

class AudioOutputStream {
public:
    // Releasing the stream stops the device and ends the layer's device thread first.
    virtual ~AudioOutputStream() = default;
    // Starts the stream. A stream may hold the device back until the data callback first gives
    // audio, so that its first sound is that audio rather than silence queued ahead of it; such a
    // stream asks the callback again each time data_ready() says audio may be there.
    virtual orrisong::Status play() = 0;
    // The data callback may have audio to give now, or has flags to act on (a stream that is not
    // asking for audio on its own, before its start or after a cut, asks it then). Never blocks.
    virtual void data_ready() {}
    // Takes back what the server holds and has not yet played, from a few milliseconds ahead of
    // what it plays now: the cut callback's fade plays in its place, then whatever the data
    // callback gives next. Never blocks; carried out on the device thread.
    virtual void cut() {}
    // Takes back what the server holds and has not yet played, as cut() does, to play it again
    // through the regain callback: a change of volume is heard at once. Skipped while held, and
    // where a cut is waiting. Never blocks; carried out on the device thread.
    virtual void regain() {}
    // Held: once what the server still holds has played (after a cut, the fade), the device is
    // corked and asks for nothing, so that its thread sleeps. Released: it plays on. Never blocks.
    virtual void set_held(bool /*held*/) {}
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // The device's display name.
    virtual orrisong::Result<std::string> description() = 0;
    virtual orrisong::Result<OutputConfig> default_output_config() = 0;
    virtual orrisong::Result<std::unique_ptr<AudioOutputStream>> build_output_stream(const OutputConfig& config,
                                                                                     StreamCallbacks callbacks) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The system's default output device (following later changes of the default), or why there
    // is none.
    virtual orrisong::Result<std::unique_ptr<AudioDevice>> default_output_device() = 0;
    // Begins reaching the default output device now, on any thread, without waiting for the
    // server: the next default_output_device() goes on from there (or fails as it would have).
    virtual void connect_ahead() {}
};

// The sound server of this desktop. Its device thread is named "skiffdeck-audio-device"; texts of
// PulseAudio's own begin with "pulseaudio: ".
std::shared_ptr<AudioHost> pulse_audio_host();

}  // namespace skiffdeck::sys
