#include "audio/output.h"

#include <algorithm>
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

// Returns how many samples came from the ring.
template <class Format>
size_t fill_output_buffer(OutputCallbackState& state, typename Format::Slot* buffer, size_t n) {
    using Slot = typename Format::Slot;
    PlaybackShared& shared = *state.shared;
    if (shared.flush.load()) {
        while (state.consumer.pop()) {
        }
        std::fill(buffer, buffer + n, Slot(Format::kSilence));
        shared.flush_acks.bump();  // the ring is empty: the decoder thread may go on
        return 0;
    }
    if (shared.paused.load()) {
        std::fill(buffer, buffer + n, Slot(Format::kSilence));
        return 0;
    }
    const float volume = shared.volume.load();
    size_t take = std::min(n, state.consumer.readable());
    take -= take % state.frame_width;
    if (take > 0) {
        state.consumer.read(take, [&](const float* src, size_t count, size_t offset) {
            Slot* dst = buffer + offset;
            for (size_t i = 0; i < count; ++i) dst[i] = Format::of(src[i] * volume);
        });
        shared.samples_played.fetch_add(take);
        if (!shared.output_started.load(std::memory_order_relaxed)) shared.output_started.store(true);
    }
    std::fill(buffer + take, buffer + n, Slot(Format::kSilence));
    return take;
}

template <class Format>
sys::DataCallback data_callback(std::shared_ptr<OutputCallbackState> state) {
    return [state = std::move(state)](void* buffer, size_t n) {
        return fill_output_buffer<Format>(*state, static_cast<typename Format::Slot*>(buffer), n);
    };
}

std::string debug_form(const std::optional<std::string>& name) {
    if (!name) return "None";
    std::string out = "Some(\"";
    for (char c : *name) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\")";
}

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

sys::DataCallback make_data_callback(sys::DeviceSampleFormat format, std::shared_ptr<OutputCallbackState> state) {
    using F = sys::DeviceSampleFormat;
    switch (format) {
        case F::I8: return data_callback<Plain<int8_t>>(std::move(state));
        case F::I16: return data_callback<Plain<int16_t>>(std::move(state));
        case F::I24: return data_callback<I24>(std::move(state));
        case F::I32: return data_callback<I32>(std::move(state));
        case F::I64: return data_callback<Plain<int64_t>>(std::move(state));
        case F::U8: return data_callback<Plain<uint8_t>>(std::move(state));
        case F::U16: return data_callback<Plain<uint16_t>>(std::move(state));
        case F::U24: return data_callback<U24>(std::move(state));
        case F::U32: return data_callback<U32>(std::move(state));
        case F::U64: return data_callback<Plain<uint64_t>>(std::move(state));
        case F::F32: return data_callback<Plain<float>>(std::move(state));
        case F::F64: return data_callback<Plain<double>>(std::move(state));
        case F::DsdU8:
        case F::DsdU16:
        case F::DsdU32: break;
    }
    return nullptr;
}

void on_stream_error(PlaybackShared& shared, const OutputLostReporter& reporter, const sys::StreamError& error) {
    switch (error.kind) {
        case sys::StreamErrorKind::Rerouted: return;
        case sys::StreamErrorKind::Xrun: shared.xruns.fetch_add(1); return;
        case sys::StreamErrorKind::Fatal: (*reporter)("audio device error: " + error.text); return;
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
                                                  RingConsumer consumer, OutputLostReporter reporter) {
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
                         {"device", debug_form(name)}});

    auto state = std::make_shared<OutputCallbackState>();
    state->shared = shared;
    state->consumer = std::move(consumer);
    state->frame_width = std::max<size_t>(config->channels, 1);
    sys::DataCallback data = make_data_callback(config->format, std::move(state));
    if (!data)
        return orrisong::fail("unsupported sample format: " + std::string(sys::sample_format_name(config->format)));
    sys::ErrorCallback error = [shared, reporter](const sys::StreamError& e) { on_stream_error(*shared, reporter, e); };

    auto stream = device->build_output_stream(*config, std::move(data), std::move(error));
    if (!stream) return orrisong::fail("build output stream: " + stream.error().message);
    return OpenedOutput{std::move(*stream), std::move(name)};
}

void output_thread(orrisong::Sender<OutputReady> reply, orrisong::Receiver<Unit> shutdown,
                   orrisong::Receiver<Unit> audio_ready, std::shared_ptr<PlaybackShared> shared,
                   OutputLostReporter reporter, std::shared_ptr<sys::AudioHost> host) {
    auto [producer, consumer] = make_sample_ring(kRingCapacity);
    auto opened = open_output_stream(*host, std::move(shared), std::move(consumer), std::move(reporter));
    if (!opened) {
        reply.send(OutputReady{OutputReady::Failed{std::move(opened).error()}});
        return;
    }
    if (auto started = opened->stream->play(); !started) {
        reply.send(OutputReady{OutputReady::Failed{orrisong::Error{"stream play: " + started.error().message}}});
        opened->stream.reset();
        return;
    }
    // A reply nobody takes any more is dropped with its producer; the stream still runs until
    // the shutdown message.
    reply.send(OutputReady{OutputReady::Ready{std::move(producer), std::move(opened->device)}});
    // Until the shutdown message, passes the decoder thread's word that the ring holds the first
    // audio on to the stream. Once the decoder thread has gone, only the shutdown is left to wait for.
    orrisong::Select select;
    const size_t stop_index = select.add(shutdown);
    select.add(audio_ready);
    while (select.ready() != stop_index) {
        if (audio_ready.try_recv()) {
            opened->stream->data_ready();
        } else if (audio_ready.is_disconnected()) {
            (void)shutdown.recv();
            break;
        }
    }
    opened->stream.reset();
}

}  // namespace skiffdeck::audio
