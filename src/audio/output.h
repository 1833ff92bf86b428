// The output side of the audio engine: the thread "skiffdeck-audio-output", which allocates the
// sample ring, opens a stream on the default output device in the device's own format, starts it,
// hands the ring's producer back to the engine start-up, then keeps the stream alive until the
// engine shuts down. Also the device callbacks: fill_output_buffer (one instance per device sample
// format) and on_stream_error, and the output-lost reporter.
//
// Threads: the stream is created, started and released on the output thread; both callbacks run on
// the output layer's device thread. The data callback takes no lock, allocates nothing, logs
// nothing and never waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/playback_shared.h"
#include "audio/sample_ring.h"
#include "common/channel.h"
#include "sys/audio/audio_device.h"

namespace skiffdeck::audio {

// The output thread's one reply to the engine start-up.
struct OutputReady {
    struct Ready {
        RingProducer producer;
        std::optional<std::string> device;
    };
    struct Failed {
        orrisong::Error error;  // the start-up message, and for a missing device why it is missing
    };
    std::variant<Ready, Failed> value;
};

using OutputLostReporter = std::shared_ptr<const std::function<void(const std::string&)>>;

// Logs WARN "output stream error" and sends EngineEvent::OutputLost through `events`.
void report_output_lost(const EventSender& events, const std::string& message);
OutputLostReporter make_output_lost_reporter(EventSender events);

// The body of "skiffdeck-audio-output". `audio_ready` carries the decoder thread's word that the
// ring holds audio while the stream has played none yet (see AudioOutputStream::data_ready).
void output_thread(orrisong::Sender<OutputReady> reply, orrisong::Receiver<Unit> shutdown,
                   orrisong::Receiver<Unit> audio_ready, std::shared_ptr<PlaybackShared> shared,
                   OutputLostReporter reporter, std::shared_ptr<sys::AudioHost> host);

struct OpenedOutput {
    std::unique_ptr<sys::AudioOutputStream> stream;
    std::optional<std::string> device;
};

// Opens the default device and builds the stream (not started). Takes over the consumer: on
// failure it is released before this returns.
orrisong::Result<OpenedOutput> open_output_stream(sys::AudioHost& host, std::shared_ptr<PlaybackShared> shared,
                                                  RingConsumer consumer, OutputLostReporter reporter);

// What the data callback holds.
struct OutputCallbackState {
    std::shared_ptr<PlaybackShared> shared;
    RingConsumer consumer;
    size_t frame_width = 1;  // device channels, at least 1
};

// Device sample conversions: y is a ring sample times the volume, in 32-bit float.
int8_t to_i8(float y);
int16_t to_i16(float y);
int32_t to_i24(float y);  // held to the 24-bit range
int32_t to_i32(float y);
int64_t to_i64(float y);
uint8_t to_u8(float y);
uint16_t to_u16(float y);
uint32_t to_u24(float y);
uint32_t to_u32(float y);
uint64_t to_u64(float y);

// The data callback for one device sample format (none of the DSD formats). It returns how many
// samples came from the ring, and sets `output_started` when it first hands out audio.
sys::DataCallback make_data_callback(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state);
// The error callback: ignores reroutes, counts xruns, reports everything else as a lost output.
void on_stream_error(PlaybackShared& shared, const OutputLostReporter& reporter, const sys::StreamError& error);

}  // namespace skiffdeck::audio
