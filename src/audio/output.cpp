#include "audio/output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/log.h"
#include "common/saturating.h"

namespace skiffdeck::audio {
namespace {

constexpr std::string_view kOutputTarget = "orrisong_skiffdeck::audio::output";
constexpr std::string_view kEngineTarget = "orrisong_skiffdeck::audio::engine";

int32_t clamp_to(float scaled, float lo, float hi) {
    if (std::isnan(scaled)) return 0;
    return static_cast<int32_t>(std::clamp(scaled, lo, hi));
}

template <class T>
struct Convert;

template <> struct Convert<int8_t> { static int8_t of(float y) { return to_i8(y); } static constexpr int8_t kSilence = 0; };
template <> struct Convert<int16_t> { static int16_t of(float y) { return to_i16(y); } static constexpr int16_t kSilence = 0; };
template <> struct Convert<int64_t> { static int64_t of(float y) { return to_i64(y); } static constexpr int64_t kSilence = 0; };
template <> struct Convert<uint8_t> { static uint8_t of(float y) { return to_u8(y); } static constexpr uint8_t kSilence = 128; };
template <> struct Convert<uint16_t> { static uint16_t of(float y) { return to_u16(y); } static constexpr uint16_t kSilence = 32768; };
template <> struct Convert<uint64_t> { static uint64_t of(float y) { return to_u64(y); } static constexpr uint64_t kSilence = 9223372036854775808ull; };
template <> struct Convert<float> { static float of(float y) { return y; } static constexpr float kSilence = 0.0f; };
template <> struct Convert<double> { static double of(float y) { return y; } static constexpr double kSilence = 0.0; };

// 24- and 32-bit formats share their C++ slot types, so they get tags of their own.
struct I24 { using Slot = int32_t; static int32_t of(float y) { return to_i24(y); } static constexpr int32_t kSilence = 0; };
struct I32 { using Slot = int32_t; static int32_t of(float y) { return to_i32(y); } static constexpr int32_t kSilence = 0; };
struct U24 { using Slot = uint32_t; static uint32_t of(float y) { return to_u24(y); } static constexpr uint32_t kSilence = 8388608; };
struct U32 { using Slot = uint32_t; static uint32_t of(float y) { return to_u32(y); } static constexpr uint32_t kSilence = 2147483648u; };

template <class T>
struct Plain : Convert<T> { using Slot = T; };

// The ring's content handed to nobody, in whole blocks.
void discard_ring(RingConsumer& consumer) {
    while (size_t n = consumer.readable()) consumer.read(n, [](const float*, size_t, size_t) {});
}

void remember(OutputCallbackState& state, float sample) {
    const size_t capacity = state.history_capacity;
    if (capacity == 0) return;
    state.history[state.history_end] = sample;
    state.history_end = state.history_end + 1 == capacity ? 0 : state.history_end + 1;
    if (state.history_size < capacity) ++state.history_size;
}

// Hands out up to `n` samples (whole frames): what a cut kept back first, then the ring. Each frame
// gets the volume's ramp and the fade-in; the sample as taken goes into the history.
template <class Format>
size_t hand_out(OutputCallbackState& state, typename Format::Slot* buffer, size_t n, float volume) {
    using Slot = typename Format::Slot;
    const size_t width = state.frame_width;
    const size_t kept = state.replay.size() - state.replay_next;
    size_t take = std::min(n, kept + state.consumer.readable());
    take -= take % width;
    if (take == 0) return 0;
    if (!state.gain_set) {
        state.gain = volume;
        state.gain_set = true;
    }
    const float ramp = state.ramp_frames > 0 ? 1.0f / float(state.ramp_frames) : 1.0f;
    size_t done = 0;
    auto emit = [&](const float* src, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const size_t at = done + i;
            if (at % width == 0) {
                // A new frame: the gain moves a ramp's step toward the volume, the fade-in one step up.
                if (state.gain < volume) state.gain = std::min(volume, state.gain + ramp);
                else if (state.gain > volume) state.gain = std::max(volume, state.gain - ramp);
                if (state.fade_in_left > 0) --state.fade_in_left;
                if (state.history_capacity > 0) {
                    float factor = state.gain;
                    if (state.fade_in_left > 0 && state.ramp_frames > 0)
                        factor *= 1.0f - float(state.fade_in_left) / float(state.ramp_frames);
                    state.history_gain[state.history_end / width] = factor;
                }
            }
            float factor = state.gain;
            if (state.fade_in_left > 0 && state.ramp_frames > 0)
                factor *= 1.0f - float(state.fade_in_left) / float(state.ramp_frames);
            buffer[at] = Slot(Format::of(src[i] * factor));
            remember(state, src[i]);
        }
        done += count;
    };
    const size_t from_replay = std::min(take, kept);
    if (from_replay > 0) {
        emit(state.replay.data() + state.replay_next, from_replay);
        state.replay_next += from_replay;
        if (state.replay_next == state.replay.size()) {
            state.replay.clear();
            state.replay_next = 0;
        }
    }
    if (take > from_replay)
        state.consumer.read(take - from_replay, [&](const float* src, size_t count, size_t) { emit(src, count); });
    return take;
}

template <class Format>
sys::DataFill fill_output_buffer(OutputCallbackState& state, typename Format::Slot* buffer, size_t n) {
    using Slot = typename Format::Slot;
    PlaybackShared& shared = *state.shared;
    if (shared.flush.load()) {
        discard_ring(state.consumer);
        state.replay.clear();
        state.replay_next = 0;
        std::fill(buffer, buffer + n, Slot(Format::kSilence));
        shared.flush_acks.bump();  // the ring is empty: the decoder thread may go on
        return {0, true};
    }
    if (shared.paused.load()) {
        std::fill(buffer, buffer + n, Slot(Format::kSilence));
        return {0, true};
    }
    const size_t take = hand_out<Format>(state, buffer, n, shared.volume.load());
    if (take > 0) {
        shared.samples_played.fetch_add(take);
        if (!shared.output_started.load(std::memory_order_relaxed)) shared.output_started.store(true);
    }
    std::fill(buffer + take, buffer + n, Slot(Format::kSilence));
    const bool closed = shared.ring_closed.load();
    // Short of what was asked with more to come: the device may not ask again once it has played
    // this, and the decoder thread has to tell it when the ring has caught up.
    if (take < n && !closed && !shared.output_short.load(std::memory_order_relaxed)) shared.output_short.store(true);
    return {take, take < n && closed};
}

// Keeps `rest` samples of the history from slot `from` on, to be handed out again ahead of anything
// still waiting to be. Within the reserved capacity, so nothing is allocated: the rest fits (the
// history is no larger), and of what still waits only what fits behind it is kept.
void keep_for_replay(OutputCallbackState& state, size_t from, size_t rest) {
    if (rest == 0) return;
    std::vector<float>& replay = state.replay;
    replay.erase(replay.begin(), replay.begin() + static_cast<std::ptrdiff_t>(state.replay_next));
    if (replay.size() > replay.capacity() - rest) replay.resize(replay.capacity() - rest);
    const size_t waiting = replay.size();
    replay.resize(waiting + rest);
    std::move_backward(replay.begin(), replay.begin() + static_cast<std::ptrdiff_t>(waiting), replay.end());
    for (size_t i = 0; i < rest; ++i) replay[i] = state.history[(from + i) % state.history_capacity];
    state.replay_next = 0;
}

// The last `rest` samples taken back are no longer handed out, nor in the history.
void forget_handed_out(OutputCallbackState& state, size_t rest) {
    PlaybackShared& shared = *state.shared;
    const uint64_t played = shared.samples_played.load();
    shared.samples_played.store(played > rest ? played - rest : 0);
    state.history_size -= rest;
    state.history_end = (state.history_end + state.history_capacity - rest) % std::max<size_t>(state.history_capacity, 1);
}

// The server drops the last `unheard` samples handed out. The first ramp's worth of them, faded
// from the gain reached down to silence, plays in their place; the rest is kept for a resume while
// paused, or dropped while the ring is emptied. What plays next starts with a fade-in.
template <class Format>
size_t cut_output(OutputCallbackState& state, typename Format::Slot* buffer, size_t n, size_t unheard) {
    using Slot = typename Format::Slot;
    PlaybackShared& shared = *state.shared;
    const size_t width = state.frame_width;
    unheard = std::min(unheard, state.history_size);
    unheard -= unheard % width;
    const size_t capacity = state.history_capacity;
    const size_t first = (state.history_end + capacity - unheard) % std::max<size_t>(capacity, 1);
    size_t fade = std::min({unheard, state.ramp_frames * width, n - n % width});
    if (unheard > 0 && fade == 0 && n >= width) fade = width;  // at least a frame of silence
    const size_t fade_frames = std::max<size_t>(fade / width, 1);
    for (size_t i = 0; i < fade; ++i) {
        const float sample = state.history[(first + i) % capacity];
        const float factor = state.gain * (1.0f - float(i / width + 1) / float(fade_frames));
        buffer[i] = Slot(Format::of(sample * factor));
    }
    // What was taken back beyond the fade: kept ahead of anything still waiting to be replayed.
    const size_t rest = unheard - std::min(fade, unheard);
    if (shared.flush.load()) {
        state.replay.clear();
        state.replay_next = 0;
    } else {
        keep_for_replay(state, first + fade, rest);
    }
    forget_handed_out(state, rest);
    state.fade_in_left = state.ramp_frames;
    shared.output_started.store(false);
    shared.output_short.store(false);
    shared.cuts.bump();
    return fade;
}

// The server drops the last `unheard` samples handed out, to play them again at a new volume: the
// first ramp's worth go out again here, the gain moving from the one they first went out with to
// the volume; the rest is kept to be handed out again ahead of the ring. Nothing is taken back
// while a fade-in runs or the ring is being emptied (a cut is on its way).
template <class Format>
size_t regain_output(OutputCallbackState& state, typename Format::Slot* buffer, size_t n, size_t unheard) {
    using Slot = typename Format::Slot;
    PlaybackShared& shared = *state.shared;
    const size_t width = state.frame_width;
    if (shared.flush.load() || state.fade_in_left > 0 || !state.gain_set || state.history_capacity == 0) return 0;
    const float volume = shared.volume.load();
    unheard = std::min(unheard, state.history_size);
    unheard -= unheard % width;
    const size_t again = std::min({unheard, std::max<size_t>(state.ramp_frames, 1) * width, n - n % width});
    if (again == 0) return 0;
    const size_t capacity = state.history_capacity;
    const size_t first = (state.history_end + capacity - unheard) % capacity;
    const float ramp = state.ramp_frames > 0 ? 1.0f / float(state.ramp_frames) : 1.0f;
    float gain = state.history_gain[first / width];
    for (size_t i = 0; i < again; ++i) {
        const size_t slot = (first + i) % capacity;
        if (i % width == 0) {
            if (gain < volume) gain = std::min(volume, gain + ramp);
            else if (gain > volume) gain = std::max(volume, gain - ramp);
            state.history_gain[slot / width] = gain;
        }
        buffer[i] = Slot(Format::of(state.history[slot] * gain));
    }
    state.gain = gain;  // what is handed out again next goes on from here
    keep_for_replay(state, first + again, unheard - again);
    forget_handed_out(state, unheard - again);
    return again;
}

template <class Format>
sys::DataCallback data_callback(std::shared_ptr<OutputCallbackState> state) {
    return [state = std::move(state)](void* buffer, size_t n) {
        return fill_output_buffer<Format>(*state, static_cast<typename Format::Slot*>(buffer), n);
    };
}

template <class Format>
sys::CutCallback cut_callback(std::shared_ptr<OutputCallbackState> state) {
    return [state = std::move(state)](void* buffer, size_t n, size_t unheard) {
        return cut_output<Format>(*state, static_cast<typename Format::Slot*>(buffer), n, unheard);
    };
}

template <class Format>
sys::RegainCallback regain_callback(std::shared_ptr<OutputCallbackState> state) {
    return [state = std::move(state)](void* buffer, size_t n, size_t unheard) {
        return regain_output<Format>(*state, static_cast<typename Format::Slot*>(buffer), n, unheard);
    };
}

// The callback `Make` builds for the instance of `format`; empty for the DSD formats.
template <template <class> class Make, class Callback>
Callback for_format(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state) {
    using F = sys::DeviceSampleFormat;
    switch (format) {
        case F::I8: return Make<Plain<int8_t>>::of(std::move(state));
        case F::I16: return Make<Plain<int16_t>>::of(std::move(state));
        case F::I24: return Make<I24>::of(std::move(state));
        case F::I32: return Make<I32>::of(std::move(state));
        case F::I64: return Make<Plain<int64_t>>::of(std::move(state));
        case F::U8: return Make<Plain<uint8_t>>::of(std::move(state));
        case F::U16: return Make<Plain<uint16_t>>::of(std::move(state));
        case F::U24: return Make<U24>::of(std::move(state));
        case F::U32: return Make<U32>::of(std::move(state));
        case F::U64: return Make<Plain<uint64_t>>::of(std::move(state));
        case F::F32: return Make<Plain<float>>::of(std::move(state));
        case F::F64: return Make<Plain<double>>::of(std::move(state));
        case F::DsdU8:
        case F::DsdU16:
        case F::DsdU32: break;
    }
    return nullptr;
}

template <class Format>
struct MakeData {
    static sys::DataCallback of(std::shared_ptr<OutputCallbackState> state) { return data_callback<Format>(std::move(state)); }
};
template <class Format>
struct MakeCut {
    static sys::CutCallback of(std::shared_ptr<OutputCallbackState> state) { return cut_callback<Format>(std::move(state)); }
};
template <class Format>
struct MakeRegain {
    static sys::RegainCallback of(std::shared_ptr<OutputCallbackState> state) {
        return regain_callback<Format>(std::move(state));
    }
};

}  // namespace

int8_t to_i8(float y) { return static_cast<int8_t>(clamp_to(y * 128.0f, -128.0f, 127.0f)); }
int16_t to_i16(float y) { return static_cast<int16_t>(clamp_to(y * 32768.0f, -32768.0f, 32767.0f)); }
int32_t to_i24(float y) { return clamp_to(y * 8388608.0f, -8388608.0f, 8388607.0f); }
int32_t to_i32(float y) { return orrisong::saturating_trunc<int32_t>(y * 2147483648.0f); }
int64_t to_i64(float y) { return orrisong::saturating_trunc<int64_t>(y * 9223372036854775808.0f); }
uint8_t to_u8(float y) { return static_cast<uint8_t>(to_i8(y) + 128); }
uint16_t to_u16(float y) { return static_cast<uint16_t>(to_i16(y) + 32768); }
uint32_t to_u24(float y) { return static_cast<uint32_t>(to_i24(y) + 8388608); }
uint32_t to_u32(float y) { return static_cast<uint32_t>(to_i32(y)) ^ 0x80000000u; }
uint64_t to_u64(float y) { return static_cast<uint64_t>(to_i64(y)) ^ 0x8000000000000000ull; }

void OutputCallbackState::reserve_history(size_t frames) {
    history_capacity = frames * frame_width;
    history = std::make_unique_for_overwrite<float[]>(history_capacity);
    history_gain = std::make_unique_for_overwrite<float[]>(frames);
    history_end = 0;
    history_size = 0;
    replay.clear();
    replay.reserve(history_capacity);
    replay_next = 0;
}

sys::DataCallback make_data_callback(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state) {
    return for_format<MakeData, sys::DataCallback>(format, std::move(state));
}

sys::CutCallback make_cut_callback(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state) {
    return for_format<MakeCut, sys::CutCallback>(format, std::move(state));
}

sys::RegainCallback make_regain_callback(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state) {
    return for_format<MakeRegain, sys::RegainCallback>(format, std::move(state));
}

void on_stream_error(PlaybackShared& shared, const OutputLostReporter& reporter, const sys::StreamError& error) {
    switch (error.kind) {
        case sys::StreamErrorKind::Rerouted: return;
        case sys::StreamErrorKind::Xrun: shared.xruns.fetch_add(1); return;
        case sys::StreamErrorKind::Fatal: {
            // The device plays no more: the position heard stops where it is now.
            shared.device_unheard.store(shared.unheard_samples());
            shared.device_clock_ns.store(0);
            (*reporter)("audio device error: " + error.text);
            return;
        }
    }
}

void report_output_lost(const EventSender& events, const std::string& message) {
    orrisong::log::warn(kEngineTarget, "output stream error", {{"message", message}});
    events.send(EngineEvent::OutputLost{message});
}

OutputLostReporter make_output_lost_reporter(EventSender events) {
    return std::make_shared<const std::function<void(const std::string&)>>(
        [events = std::move(events)](const std::string& message) { report_output_lost(events, message); });
}

orrisong::Result<OpenedOutput> open_output_stream(sys::AudioHost& host, std::shared_ptr<PlaybackShared> shared,
                                                  RingConsumer consumer, OutputLostReporter reporter,
                                                  const std::function<void()>& configured) {
    auto found = host.default_output_device();
    if (!found) return orrisong::fail(orrisong::Error{"no default audio output device", found.error().message});
    std::unique_ptr<sys::AudioDevice> device = std::move(*found);
    std::optional<std::string> name;
    if (auto description = device->description()) name = std::move(*description);
    auto config = device->default_output_config();
    if (!config) return orrisong::fail("default output config: " + config.error().message);

    shared->sample_rate.store(config->sample_rate);
    shared->channels.store(config->channels);
    orrisong::log::info(kOutputTarget, "output stream opened",
                        {{"sample_rate", config->sample_rate},
                         {"channels", config->channels},
                         {"sample_format", sys::sample_format_name(config->format)},
                         {"device", orrisong::log::optional_text_field(name)}});

    auto state = std::make_shared<OutputCallbackState>();
    state->shared = shared;
    state->consumer = std::move(consumer);
    state->frame_width = std::max<size_t>(config->channels, 1);
    state->ramp_frames = size_t(config->sample_rate) * kRampMs / 1000;
    state->fade_in_left = state->ramp_frames;
    // The server may hold as much as the ring: a cut can then take all of it back.
    const size_t history_frames = kRingCapacity / state->frame_width;
    state->reserve_history(history_frames);
    sys::StreamCallbacks callbacks;
    callbacks.data = make_data_callback(config->format, state);
    if (!callbacks.data)
        return orrisong::fail("unsupported sample format: " + std::string(sys::sample_format_name(config->format)));
    callbacks.cut = make_cut_callback(config->format, state);
    callbacks.regain = make_regain_callback(config->format, state);
    callbacks.error = [shared, reporter](const sys::StreamError& e) { on_stream_error(*shared, reporter, e); };
    callbacks.clock = [shared](uint64_t unheard, std::chrono::steady_clock::time_point at, bool running) {
        shared->device_unheard.store(unheard);
        shared->device_clock_ns.store(
            running ? std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(), 1)
                    : 0);
    };
    callbacks.max_unheard_frames = history_frames;
    if (configured) configured();

    auto stream = device->build_output_stream(*config, std::move(callbacks));
    if (!stream) return orrisong::fail("build output stream: " + stream.error().message);
    return OpenedOutput{std::move(*stream), std::move(name)};
}

void output_thread(orrisong::Sender<OutputReady> reply, orrisong::Sender<OutputOutcome> outcome,
                   orrisong::Receiver<Unit> shutdown,
                   orrisong::Receiver<Unit> audio_ready, orrisong::Receiver<DeviceRequest> requests,
                   std::shared_ptr<PlaybackShared> shared, OutputLostReporter reporter,
                   std::shared_ptr<sys::AudioHost> host) {
    // The device thread only records a lost output here; this thread logs it and tells the engine.
    auto [lost_tx, lost_rx] = orrisong::bounded<std::string>(4);
    auto forward = std::make_shared<const std::function<void(const std::string&)>>(
        [lost_tx = std::move(lost_tx)](const std::string& message) { (void)lost_tx.try_send(message); });
    auto [producer, consumer] = make_sample_ring(kRingCapacity);
    // The decoder thread starts on the first track as soon as it knows the device's format: the
    // stream's connection (a round trip to the sound server, which sets up the stream's buffers)
    // and the first decode step (the converter to the device's rate) then overlap.
    bool replied = false;
    // The ring's end is named in an init-capture: clang before 16 cannot capture a structured binding.
    auto hand_over = [&reply, &replied, &producer = producer] {
        reply.send(OutputReady{OutputReady::Ready{std::move(producer)}});
        replied = true;
    };
    auto failed = [&](orrisong::Error error) {
        if (!replied) reply.send(OutputReady{OutputReady::Failed{error}});
        outcome.send(OutputOutcome(orrisong::fail(std::move(error))));
    };
    auto opened = open_output_stream(*host, std::move(shared), std::move(consumer), std::move(forward), hand_over);
    if (!opened) return failed(std::move(opened).error());
    if (auto started = opened->stream->play(); !started) {
        opened->stream.reset();
        return failed(orrisong::Error{"stream play: " + started.error().message});
    }
    // A word nobody takes any more is dropped; the stream still runs until the shutdown message.
    outcome.send(OutputOutcome(std::move(opened->device)));
    // Until the shutdown message, passes the decoder thread's words on to the stream, and a lost
    // output on to the engine. Once the decoder thread has gone, only these are left to wait for.
    orrisong::Select select;
    const size_t stop_index = select.add(shutdown);
    select.add(audio_ready);
    select.add(requests);
    select.add(lost_rx);
    bool decoder_gone = false;
    while (select.ready() != stop_index) {
        if (auto lost = lost_rx.try_recv()) {
            (*reporter)(*lost);
        } else if (!decoder_gone && audio_ready.try_recv()) {
            opened->stream->data_ready();
        } else if (auto request = requests.try_recv()) {
            switch (*request) {
                case DeviceRequest::Cut: opened->stream->cut(); break;
                case DeviceRequest::Regain: opened->stream->regain(); break;
                case DeviceRequest::Hold: opened->stream->set_held(true); break;
                case DeviceRequest::Release: opened->stream->set_held(false); break;
            }
        } else if (!decoder_gone && (audio_ready.is_disconnected() || requests.is_disconnected())) {
            // The decoder thread has gone: wait for the shutdown or a last lost output.
            decoder_gone = true;
            orrisong::Select rest;
            const size_t stop = rest.add(shutdown);
            rest.add(lost_rx);
            while (rest.ready() != stop) {
                if (auto lost = lost_rx.try_recv()) (*reporter)(*lost);
                else break;
            }
            break;
        }
    }
    opened->stream.reset();
    // A loss reported while the stream was being released still reaches the engine.
    while (auto lost = lost_rx.try_recv()) (*reporter)(*lost);
}

}  // namespace skiffdeck::audio
