// The audio output layer: the default output device, its shared-mode configuration and an output
// stream with an interleaved data callback and an error callback. The Linux binding speaks to the
// sound server through PulseAudio's asynchronous API (PipeWire serves it too); tests use a fake.
//
// Threads: every call is made on the engine's output thread. The layer runs the device on a thread
// of its own and calls both callbacks there; releasing the stream stops that thread before it
// returns, which releases the callbacks and everything they captured.
#pragma once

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

// Fills `samples` interleaved samples of the stream's format at `buffer` (a whole number of frames)
// and returns how many of them, from the start, are audio (a whole number of frames); the rest is
// silence.
using DataCallback = std::function<size_t(void* buffer, size_t samples)>;
using ErrorCallback = std::function<void(const StreamError& error)>;

class AudioOutputStream {
public:
    // Releasing the stream stops the device and ends the layer's device thread first.
    virtual ~AudioOutputStream() = default;
    // Starts the stream. A stream may hold the device back until the data callback first gives
    // audio, so that its first sound is that audio rather than silence queued ahead of it; such a
    // stream asks the callback again each time data_ready() says audio may be there.
    virtual orrisong::Status play() = 0;
    // The data callback may have audio to give now. Never blocks; a stream that plays from the
    // start, or has already begun, ignores it.
    virtual void data_ready() {}
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // The device's display name.
    virtual orrisong::Result<std::string> description() = 0;
    virtual orrisong::Result<OutputConfig> default_output_config() = 0;
    virtual orrisong::Result<std::unique_ptr<AudioOutputStream>> build_output_stream(const OutputConfig& config,
                                                                                     DataCallback data,
                                                                                     ErrorCallback error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The system's default output device (following later changes of the default), or why there
    // is none.
    virtual orrisong::Result<std::unique_ptr<AudioDevice>> default_output_device() = 0;
};

// The sound server of this desktop. Its device thread is named "skiffdeck-audio-device"; texts of
// PulseAudio's own begin with "pulseaudio: ".
std::shared_ptr<AudioHost> pulse_audio_host();

}  // namespace skiffdeck::sys
