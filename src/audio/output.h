// The output side of the audio engine: the thread "skiffdeck-audio-output", which allocates the
// sample ring, opens a stream on the default output device in the device's own format and starts
// it, then keeps the stream alive until the engine shuts down. As soon as the device's format is
// known it hands the ring's producer to the decoder thread, which decodes the first audio while the
// stream is being connected; the stream's outcome goes to the engine start-up. Also the device
// callbacks: fill_output_buffer (one instance per device sample format) and on_stream_error, and the
// output-lost reporter.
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
#include <vector>

#include "audio/playback_shared.h"
#include "audio/sample_ring.h"
#include "common/channel.h"
#include "sys/audio/audio_device.h"

namespace skiffdeck::audio {

// The output thread's one word to the decoder thread: the ring's producer once the device's format
// is known (its rate and channels are then in PlaybackShared; the stream is still being made), or
// why there will be no stream.
struct OutputReady {
    struct Ready {
        RingProducer producer;
    };
    struct Failed {
        orrisong::Error error;  // the start-up message, and for a missing device why it is missing
    };
    std::variant<Ready, Failed> value;
};

// Its one word to the engine start-up once the stream is started: the device's name, or why there
// is no stream.
using OutputOutcome = orrisong::Result<std::optional<std::string>>;

using OutputLostReporter = std::shared_ptr<const std::function<void(const std::string&)>>;

// Logs WARN "output stream error" and sends EngineEvent::OutputLost through `events`.
void report_output_lost(const EventSender& events, const std::string& message);
OutputLostReporter make_output_lost_reporter(EventSender events);

// What the decoder thread asks of the device stream (see AudioOutputStream): take back what the
// server holds (Cut), cork once that has played (Hold), play on (Release), play what the server
// holds again at the new volume (Regain).
enum class DeviceRequest : uint8_t { Cut, Hold, Release, Regain };

// The body of "skiffdeck-audio-output". `reply` goes to the decoder thread, `outcome` to the engine
// start-up: each gets exactly one message (a failure goes to both). `audio_ready` carries the
// decoder thread's word that the ring holds audio while the stream is not asking for any (see
// AudioOutputStream::data_ready); `requests` its other requests; both may come before the stream is
// started and are passed on once it is. A lost output that the device thread reports is logged and
// sent on from this thread.
void output_thread(orrisong::Sender<OutputReady> reply, orrisong::Sender<OutputOutcome> outcome,
                   orrisong::Receiver<Unit> shutdown,
                   orrisong::Receiver<Unit> audio_ready, orrisong::Receiver<DeviceRequest> requests,
                   std::shared_ptr<PlaybackShared> shared, OutputLostReporter reporter,
                   std::shared_ptr<sys::AudioHost> host);

struct OpenedOutput {
    std::unique_ptr<sys::AudioOutputStream> stream;
    std::optional<std::string> device;
};

// Opens the default device and builds the stream (not started). Takes over the consumer: on
// failure it is released before this returns. `configured`, when given, runs once the device's
// format is known and accepted, before the stream is built.
orrisong::Result<OpenedOutput> open_output_stream(sys::AudioHost& host, std::shared_ptr<PlaybackShared> shared,
                                                  RingConsumer consumer, OutputLostReporter reporter,
                                                  const std::function<void()>& configured = {});

// How long the ramps at the edges of the sound last: the fade of a cut (pause, seek, stop, a new
// track), the fade-in after it, and a change of volume. Short enough to go unheard as a delay, long
// enough that the wave bends instead of breaking.
inline constexpr uint32_t kRampMs = 4;

// What the data and cut callbacks hold; the device thread's alone once the stream runs.
struct OutputCallbackState {
    std::shared_ptr<PlaybackShared> shared;
    RingConsumer consumer;
    size_t frame_width = 1;  // device channels, at least 1
    size_t ramp_frames = 0;  // kRampMs at the device rate; 0: no ramps

    // The last samples handed out (as taken from the ring, before the volume), so that a cut can
    // fade what the server still holds and keep the rest to play again after a pause. Its capacity
    // is the most the server may hold (StreamCallbacks::max_unheard_frames). Only the newest
    // history_size samples are ever read, so the storage is not cleared: its pages are first
    // touched as the device plays, not all at once before the stream opens.
    std::unique_ptr<float[]> history;
    std::unique_ptr<float[]> history_gain;  // per frame of the history: the factor it went out with
    size_t history_capacity = 0;
    size_t history_end = 0;  // slot after the newest sample
    size_t history_size = 0;
    // Samples a cut took back while paused: handed out again, ahead of the ring, on resume.
    std::vector<float> replay;  // reserved to the history's size
    size_t replay_next = 0;
    float gain = 0.0f;          // the volume reached, moving toward PlaybackShared::volume
    bool gain_set = false;      // the first audio starts at the volume, without a ramp
    size_t fade_in_left = 0;    // frames of the fade-in still to go (after a cut, and at the start)

    // Sizes the history for `frames` frames (the output thread, before the stream runs).
    void reserve_history(size_t frames);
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

// The data callback for one device sample format (none of the DSD formats): replayed samples,
// then the ring, with the volume's ramp and the fade-in after a cut; sets `output_started` when it
// hands out audio, and `output_short` when it hands out less than asked while more is coming.
sys::DataCallback make_data_callback(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state);
// The cut callback for the same format: fades the first of the samples taken back, keeps the rest
// for a resume while paused (drops them while emptying), and acknowledges through PlaybackShared::cuts.
sys::CutCallback make_cut_callback(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state);
// The regain callback for the same format: the samples taken back go out again, the first of them
// ramping to the new volume, the rest kept to be handed out again ahead of the ring.
sys::RegainCallback make_regain_callback(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state);
// The error callback: ignores reroutes, counts xruns, reports everything else as a lost output.
void on_stream_error(PlaybackShared& shared, const OutputLostReporter& reporter, const sys::StreamError& error);

}  // namespace skiffdeck::audio
