#include "audio/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/log.h"
#include "support/fake_audio.h"

namespace skiffdeck::audio {
namespace {

using sys::DeviceSampleFormat;

TEST(DeviceConversion, EachFormatMapsFullScaleSilenceAndNaN) {
    EXPECT_EQ(to_i16(1.0f), 32767);
    EXPECT_EQ(to_i16(-1.0f), -32768);
    EXPECT_EQ(to_i16(0.5f), 16384);
    EXPECT_EQ(to_u16(1.0f), 65535);
    EXPECT_EQ(to_u16(-1.0f), 0);
    EXPECT_EQ(to_u16(0.5f), 49152);
    EXPECT_EQ(to_i8(0.3f), 38);
    EXPECT_EQ(to_i8(-0.3f), -38);
    EXPECT_EQ(to_u8(0.0f), 128);
    EXPECT_EQ(to_u8(1.0f), 255);
    EXPECT_EQ(to_u8(-1.0f), 0);
    EXPECT_EQ(to_i32(1.0f), 2147483647);
    EXPECT_EQ(to_i32(-1.0f), INT32_MIN);
    EXPECT_EQ(to_i32(0.5f), 1073741824);
    EXPECT_EQ(to_u32(1.0f), 0xFFFFFFFFu);
    EXPECT_EQ(to_u32(0.0f), 2147483648u);
    EXPECT_EQ(to_i64(1.0f), INT64_MAX);
    EXPECT_EQ(to_i64(-1.0f), INT64_MIN);
    EXPECT_EQ(to_u64(0.0f), 9223372036854775808ull);
    // 24-bit full scale is held to the 24-bit range instead of wrapping to 8388608.
    EXPECT_EQ(to_i24(1.0f), 8388607);
    EXPECT_EQ(to_i24(-1.0f), -8388608);
    EXPECT_EQ(to_i24(0.5f), 4194304);
    EXPECT_EQ(to_u24(1.0f), 16777215u);
    EXPECT_EQ(to_u24(0.0f), 8388608u);
    EXPECT_EQ(to_i24(4.0f), 8388607);
    EXPECT_EQ(to_i32(1e30f), INT32_MAX);
    for (auto nan : {NAN, -NAN}) {
        EXPECT_EQ(to_i16(nan), 0);
        EXPECT_EQ(to_u16(nan), 32768);
        EXPECT_EQ(to_i32(nan), 0);
        EXPECT_EQ(to_u64(nan), 9223372036854775808ull);
        EXPECT_EQ(to_u24(nan), 8388608u);
    }
}

// A data callback over a fresh ring, driven by hand.
struct CallbackRig {
    std::shared_ptr<PlaybackShared> shared = std::make_shared<PlaybackShared>();
    RingProducer producer;
    sys::DataCallback callback;
    size_t taken = 0;  // what the last run said came from the ring

    sys::CutCallback cut;
    sys::RegainCallback regain;

    // With `ramp_frames`, the ramps and the history of a real stream (without a fade-in at the start).
    CallbackRig(DeviceSampleFormat format, size_t width, size_t ramp_frames = 0) {
        auto [p, c] = make_sample_ring(kRingCapacity);
        producer = std::move(p);
        auto state = std::make_shared<OutputCallbackState>();
        state->shared = shared;
        state->consumer = std::move(c);
        state->frame_width = width;
        state->ramp_frames = ramp_frames;
        if (ramp_frames > 0) state->reserve_history(kRingCapacity / width);
        callback = make_data_callback(format, state);
        cut = make_cut_callback(format, state);
        regain = make_regain_callback(format, state);
    }
    void fill(size_t n, float value = 0.25f) { producer.write(std::vector<float>(n, value)); }
    void fill_numbered(size_t n);
    template <class T>
    std::vector<T> run(size_t n) {
        std::vector<T> buffer(n, T(77));
        taken = callback(buffer.data(), n).audio;
        return buffer;
    }
};

TEST(FillOutputBuffer, TakesWholeFramesAppliesVolumeAndPadsWithSilence) {
    CallbackRig rig(DeviceSampleFormat::F32, 2);
    rig.fill(1000, 0.8f);
    rig.shared->volume = 0.5f;
    EXPECT_FALSE(rig.shared->output_started.load());
    auto out = rig.run<float>(480);
    EXPECT_EQ(rig.taken, 480u);
    EXPECT_TRUE(rig.shared->output_started.load());
    EXPECT_EQ(rig.shared->samples_played.load(), 480u);
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_FLOAT_EQ(out[479], 0.4f);

    CallbackRig short_ring(DeviceSampleFormat::F32, 2);
    short_ring.fill(100);
    out = short_ring.run<float>(480);
    EXPECT_EQ(short_ring.taken, 100u);  // the device is told where the silence starts
    EXPECT_EQ(short_ring.shared->samples_played.load(), 100u);
    EXPECT_EQ(out[99], 0.25f);
    EXPECT_EQ(out[100], 0.0f);
    EXPECT_EQ(out[479], 0.0f);

    CallbackRig half_frame(DeviceSampleFormat::U16, 2);
    half_frame.fill(1);
    auto u16 = half_frame.run<uint16_t>(480);
    EXPECT_EQ(half_frame.taken, 0u);
    EXPECT_FALSE(half_frame.shared->output_started.load());
    EXPECT_EQ(half_frame.shared->samples_played.load(), 0u);
    EXPECT_EQ(u16[0], 32768);  // unsigned silence
    EXPECT_EQ(half_frame.producer.writable(), kRingCapacity - 1);  // the sample stays
}

TEST(FillOutputBuffer, FlushEmptiesTheRingAndPauseKeepsIt) {
    CallbackRig rig(DeviceSampleFormat::I16, 2);
    rig.fill(kRingCapacity);
    rig.shared->paused = true;
    auto out = rig.run<int16_t>(480);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(rig.taken, 0u);
    EXPECT_FALSE(rig.shared->output_started.load());
    EXPECT_EQ(rig.producer.writable(), 0u);
    EXPECT_EQ(rig.shared->samples_played.load(), 0u);

    rig.shared->paused = false;
    out = rig.run<int16_t>(480);
    EXPECT_EQ(out[0], 8192);  // resumes where it stopped
    EXPECT_EQ(rig.shared->samples_played.load(), 480u);

    rig.shared->flush = true;
    rig.shared->paused = true;  // flush wins and ignores pause
    out = rig.run<int16_t>(480);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(rig.producer.writable(), kRingCapacity);
    EXPECT_EQ(rig.shared->samples_played.load(), 480u);
}

// Sample k of a numbered sequence, small enough for thousands of them to stay within full scale.
float numbered(size_t k) { return float(k + 1) * 1e-4f; }

void CallbackRig::fill_numbered(size_t n) {
    std::vector<float> sequence(n);
    for (size_t k = 0; k < n; ++k) sequence[k] = numbered(k);
    producer.write(sequence);
}

TEST(FillOutputBuffer, AVolumeChangeRampsOverAFewMillisecondsInsteadOfJumping) {
    constexpr size_t kRamp = 48;
    CallbackRig rig(DeviceSampleFormat::F32, 2, kRamp);
    rig.fill(4000, 1.0f);
    rig.shared->volume = 1.0f;
    auto out = rig.run<float>(200);
    EXPECT_FLOAT_EQ(out[0], 1.0f);  // the first audio starts at the volume
    rig.shared->volume = 0.0f;
    out = rig.run<float>(400);
    for (size_t i = 2; i < out.size(); i += 2) {
        EXPECT_EQ(out[i], out[i + 1]);  // one gain per frame
        EXPECT_LE(std::fabs(out[i] - out[i - 2]), 1.0f / kRamp + 1e-6f) << i;
    }
    EXPECT_GT(out[2 * (kRamp / 2)], 0.0f);
    EXPECT_EQ(out[2 * kRamp], 0.0f);  // there after one ramp
    rig.shared->volume = 0.5f;
    out = rig.run<float>(400);
    EXPECT_LT(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[2 * kRamp], 0.5f);
}

// A cut while paused: the first of what the device gives back fades out in place of the rest,
// which plays again on resume (fading in) ahead of the ring, and counts as played only then.
TEST(CutOutput, APauseFadesWhatTheDeviceHeldAndTheResumePlaysTheRestFirst) {
    constexpr size_t kRamp = 48;
    CallbackRig rig(DeviceSampleFormat::F32, 2, kRamp);
    rig.fill_numbered(4000);
    rig.run<float>(400);
    ASSERT_EQ(rig.shared->samples_played.load(), 400u);

    rig.shared->paused = true;
    const uint32_t cuts = rig.shared->cuts.load();
    std::vector<float> fade(1000, 77.0f);
    const size_t faded = rig.cut(fade.data(), fade.size(), 300);  // the last 300 handed out
    EXPECT_EQ(faded, 2 * kRamp);
    EXPECT_EQ(rig.shared->cuts.load(), cuts + 1);
    EXPECT_FALSE(rig.shared->output_started.load());
    for (size_t i = 0; i < faded; ++i) {
        EXPECT_LT(fade[i], numbered(100 + i)) << i;  // samples 100 on, fading
        EXPECT_GE(fade[i], 0.0f);
    }
    EXPECT_EQ(fade[faded - 1], 0.0f);  // down to silence
    EXPECT_EQ(rig.shared->samples_played.load(), 400u - (300 - faded));

    rig.shared->paused = false;
    auto out = rig.run<float>(600);
    const size_t resumed_at = 100 + faded;  // the first sample not heard
    EXPECT_LT(out[0], numbered(resumed_at));  // fading in
    for (size_t i = 2 * kRamp; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], numbered(resumed_at + i)) << i;
    EXPECT_EQ(rig.shared->samples_played.load(), resumed_at + 600);
}

// A change of volume while the device holds what went out at the old one: the first of what it
// gives back goes out again ramping from the old volume to the new, the rest is handed out again
// at the new volume ahead of the ring, in order, and counts as played once it is.
TEST(RegainOutput, WhatTheDeviceHeldPlaysAgainAtTheNewVolume) {
    constexpr size_t kRamp = 48;
    CallbackRig rig(DeviceSampleFormat::F32, 2, kRamp);
    rig.fill_numbered(4000);
    rig.run<float>(400);
    const uint32_t cuts = rig.shared->cuts.load();

    rig.shared->volume = 0.5f;
    std::vector<float> again(1000, 77.0f);
    const size_t written = rig.regain(again.data(), again.size(), 300);  // the last 300 handed out
    ASSERT_EQ(written, 2 * kRamp);
    for (size_t i = 0; i < written; i += 2) {
        const float gain = std::max(0.5f, 1.0f - float(i / 2 + 1) / kRamp);
        EXPECT_NEAR(again[i], numbered(100 + i) * gain, 1e-7f) << i;  // one gain per frame
        EXPECT_NEAR(again[i + 1], numbered(101 + i) * gain, 1e-7f) << i;
    }
    EXPECT_EQ(rig.shared->cuts.load(), cuts);  // no cut: nothing waits on it
    EXPECT_EQ(rig.shared->samples_played.load(), 400u - (300 - written));

    auto out = rig.run<float>(600);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], numbered(100 + written + i) * 0.5f) << i;
    EXPECT_EQ(rig.shared->samples_played.load(), 100 + written + 600);

    // Nothing is taken back while the ring is being emptied: a cut is on its way.
    rig.shared->flush = true;
    EXPECT_EQ(rig.regain(again.data(), again.size(), 300), 0u);
    EXPECT_EQ(rig.shared->samples_played.load(), 100 + written + 600);
}

TEST(CutOutput, ACutWhileEmptyingDropsWhatTheDeviceHeld) {
    CallbackRig rig(DeviceSampleFormat::I16, 2, 48);
    rig.fill(2000, 0.5f);
    rig.run<int16_t>(1000);
    rig.shared->flush = true;
    std::vector<int16_t> fade(1000);
    EXPECT_EQ(rig.cut(fade.data(), fade.size(), 600), 96u);
    rig.run<int16_t>(100);  // empties the ring
    EXPECT_EQ(rig.producer.writable(), kRingCapacity);
    rig.shared->flush = false;
    rig.fill(10, 0.25f);
    rig.run<int16_t>(100);
    EXPECT_EQ(rig.taken, 10u);  // nothing of the old track comes back

    // With nothing handed out there is nothing to fade.
    CallbackRig fresh(DeviceSampleFormat::F32, 2, 48);
    std::vector<float> none(16);
    EXPECT_EQ(fresh.cut(none.data(), none.size(), 0), 0u);
}

TEST(StreamErrors, ReroutesAreIgnoredXrunsCountedTheRestLoseTheOutput) {
    auto [tx, rx] = orrisong::unbounded<EngineEvent>();
    int repaints = 0;
    auto repaint = std::make_shared<const std::function<void()>>([&] { ++repaints; });
    auto reporter = make_output_lost_reporter(EventSender(tx, repaint));
    PlaybackShared shared;
    orrisong::log::Capture capture;

    on_stream_error(shared, reporter, {sys::StreamErrorKind::Rerouted, "moved"});
    on_stream_error(shared, reporter, {sys::StreamErrorKind::Xrun, "underrun"});
    EXPECT_EQ(shared.xruns.load(), 1u);
    EXPECT_EQ(rx.try_recv().error(), orrisong::RecvError::Empty);

    on_stream_error(shared, reporter, {sys::StreamErrorKind::Fatal, "the device has gone"});
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    ASSERT_NE(event->as<EngineEvent::OutputLost>(), nullptr);
    EXPECT_EQ(event->as<EngineEvent::OutputLost>()->message, "audio device error: the device has gone");
    EXPECT_EQ(repaints, 1);
    auto logged = capture.find("output stream error", "orrisong_skiffdeck::audio::engine");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].field("message"), "audio device error: the device has gone");

    // After the App has dropped its receiver, reports are discarded but still ask for a repaint.
    { auto gone = std::move(rx); }
    on_stream_error(shared, reporter, {sys::StreamErrorKind::Fatal, "again"});
    EXPECT_EQ(repaints, 2);
}

struct OutputCase {
    test_support::FakeAudioOptions options;
    const char* message;
    bool ring_handed_over;  // the failure came after the device's format was known
};

// A failure reaches the engine start-up once, with its text; the decoder thread hears it too, unless
// it already had the ring (the failure came while the stream was being made).
TEST(OutputThread, EachFailureIsToldOnceWithItsText) {
    auto options = [](auto edit) {
        test_support::FakeAudioOptions o;
        edit(o);
        return o;
    };
    const OutputCase cases[] = {
        {options([](auto& o) { o.has_device = false; }), "no default audio output device", false},
        {options([](auto& o) { o.config_error = "device busy"; }), "default output config: device busy", false},
        {options([](auto& o) { o.config.format = DeviceSampleFormat::DsdU16; }), "unsupported sample format: DsdU16", false},
        {options([](auto& o) { o.build_error = "no memory"; }), "build output stream: no memory", true},
        {options([](auto& o) { o.play_error = "refused"; }), "stream play: refused", true},
    };
    for (const auto& c : cases) {
        auto host = std::make_shared<test_support::FakeAudioHost>(c.options);
        auto shared = std::make_shared<PlaybackShared>();
        auto [reply_tx, reply_rx] = orrisong::bounded<OutputReady>(1);
        auto [outcome_tx, outcome_rx] = orrisong::bounded<OutputOutcome>(1);
        auto [stop_tx, stop_rx] = orrisong::bounded<Unit>(1);
        auto [ready_tx, ready_rx] = orrisong::bounded<Unit>(1);
        auto [device_tx, device_rx] = orrisong::unbounded<DeviceRequest>();
        orrisong::log::Capture capture;
        auto [event_tx, event_rx] = orrisong::unbounded<EngineEvent>();
        auto reporter = make_output_lost_reporter(EventSender(event_tx, nullptr));
        std::thread t(output_thread, std::move(reply_tx), std::move(outcome_tx), std::move(stop_rx), std::move(ready_rx),
                      std::move(device_rx), shared, reporter, host);
        auto outcome = outcome_rx.recv();
        t.join();  // ends by itself after a failure
        ASSERT_TRUE(outcome) << c.message;
        ASSERT_FALSE(*outcome) << c.message;
        EXPECT_EQ(outcome->error().message, c.message);
        // The layer's reason stays beside the fixed text.
        EXPECT_EQ(outcome->error().detail, c.options.has_device ? "" : test_support::kNoFakeDevice);
        EXPECT_EQ(outcome_rx.recv().error(), orrisong::RecvError::Disconnected);  // exactly one word

        auto reply = reply_rx.recv();
        ASSERT_TRUE(reply) << c.message;
        if (c.ring_handed_over) {
            EXPECT_TRUE(std::holds_alternative<OutputReady::Ready>(reply->value)) << c.message;
        } else {
            auto* failed = std::get_if<OutputReady::Failed>(&reply->value);
            ASSERT_NE(failed, nullptr) << c.message;
            EXPECT_EQ(failed->error.message, c.message);
        }
        EXPECT_EQ(reply_rx.recv().error(), orrisong::RecvError::Disconnected);
        if (c.options.config.format == DeviceSampleFormat::DsdU16) {
            EXPECT_EQ(shared->sample_rate.load(), 48000u);  // written before the format check
            auto opened = capture.find("output stream opened");
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].field("sample_format"), "DsdU16");
        }
        EXPECT_EQ(host->control()->streams_built, host->control()->streams_released);
    }
}

// The stream also hears, through the output thread, each time the decoder thread says the ring
// holds the first audio; with the decoder thread gone it still lives until the shutdown.
TEST(OutputThread, ReadyCarriesTheProducerAndTheStreamLivesUntilShutdown) {
    test_support::FakeAudioOptions o;
    o.description.reset();
    o.self_running = false;
    auto host = std::make_shared<test_support::FakeAudioHost>(o);
    auto shared = std::make_shared<PlaybackShared>();
    auto [reply_tx, reply_rx] = orrisong::bounded<OutputReady>(1);
    auto [outcome_tx, outcome_rx] = orrisong::bounded<OutputOutcome>(1);
    auto [stop_tx, stop_rx] = orrisong::bounded<Unit>(1);
    auto [ready_tx, ready_rx] = orrisong::bounded<Unit>(1);
    auto [device_tx, device_rx] = orrisong::unbounded<DeviceRequest>();
    orrisong::log::Capture capture;
    std::thread t(output_thread, std::move(reply_tx), std::move(outcome_tx), std::move(stop_rx), std::move(ready_rx),
                  std::move(device_rx), shared, make_output_lost_reporter(EventSender()), host);
    auto reply = reply_rx.recv();
    ASSERT_TRUE(reply);
    auto* ready = std::get_if<OutputReady::Ready>(&reply->value);
    ASSERT_NE(ready, nullptr);
    auto outcome = outcome_rx.recv();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_FALSE(outcome->value().has_value());  // a device without a name
    EXPECT_EQ(capture.find("output stream opened")[0].field("device"), "None");

    // The first audio fades in.
    ready->producer.write(std::vector<float>(4, 0.5f));
    auto played = host->pull(4);
    ASSERT_EQ(played.size(), 4u);
    EXPECT_GT(played[0], 0.0f);
    EXPECT_LT(played[0], played[2]);
    EXPECT_LT(played[3], 0.5f);

    auto control = host->control();
    auto told = [&](int times) {
        std::unique_lock lock(control->mutex);
        return control->changed.wait_for(lock, std::chrono::seconds(10), [&] { return control->data_ready_calls == times; });
    };
    ASSERT_TRUE(ready_tx.send(Unit{}));
    EXPECT_TRUE(told(1));
    ASSERT_TRUE(ready_tx.send(Unit{}));
    EXPECT_TRUE(told(2));
    {
        auto gone = std::move(ready_tx);
        auto also_gone = std::move(device_tx);
    }

    EXPECT_EQ(stop_tx.try_send(Unit{}), orrisong::TrySendResult::Sent);
    t.join();
    EXPECT_EQ(host->control()->streams_released, 1);
}

}  // namespace
}  // namespace skiffdeck::audio
