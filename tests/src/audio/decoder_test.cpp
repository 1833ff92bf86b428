// The decoder thread driven over its command channel, through a whole engine started on the fake
// output layer, with scripted track streams.
#include "audio/decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "audio/engine.h"
#include "audio/spectrum_analyzer.h"
#include "common/log.h"
#include "common/thread.h"
#include "support/fake_audio.h"
#include "support/test_support.h"

namespace skiffdeck::audio {
namespace {

using namespace std::chrono_literals;

struct Script {
    std::optional<uint64_t> duration_ms = 10000;
    std::optional<std::string> label = "FLAC";
    uint32_t source_rate = 48000;
    uint64_t total_frames = 48000;  // then the stream ends
    size_t frames_per_step = 480;
    std::optional<int> fail_at_step;
    uint64_t bytes_per_frame = 4;
    bool slow = false;              // the open waits until released
    std::optional<int> stall_at_step;  // that step waits until released, as a read of a stalled disk
    std::optional<std::string> open_error;
    uint64_t seek_lands_early_ms = 0;  // a seek lands this much before its target (a packet's start)
};

// What the test can see of the streams and opens.
struct Tracker {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, Script> scripts;
    std::vector<std::pair<std::string, uint64_t>> seeks;  // path, target
    std::vector<std::string> closed;                      // paths whose streams were dropped
    std::vector<std::string> ended;                       // paths whose streams reported their end
    bool released = false;                                // slow opens and stalled steps may finish
    bool stalled = false;                                 // a step is waiting for the release
    std::atomic<int> decode_steps{0};                     // of every stream
    std::vector<std::string> converters;                  // given to streams: "path in -> out xN"

    void release() {
        { std::lock_guard l(mutex); released = true; }
        cv.notify_all();
    }
    bool was_closed(const std::string& path) {
        std::lock_guard l(mutex);
        return std::find(closed.begin(), closed.end(), path) != closed.end();
    }
    bool has_ended(const std::string& path) {
        std::lock_guard l(mutex);
        return std::find(ended.begin(), ended.end(), path) != ended.end();
    }
};

class ScriptedStream final : public TrackStream {
public:
    ScriptedStream(std::string path, Script script, std::shared_ptr<Tracker> tracker)
        : path_(std::move(path)), script_(std::move(script)), tracker_(std::move(tracker)) {}
    ~ScriptedStream() override {
        std::lock_guard l(tracker_->mutex);
        tracker_->closed.push_back(path_);
    }
    std::optional<uint64_t> duration_ms() const override { return script_.duration_ms; }
    std::optional<std::string> codec_label() const override { return script_.label; }
    uint64_t bytes_read() const override { return frames_ * script_.bytes_per_frame; }
    uint64_t frames_decoded() const override { return frames_; }
    uint32_t source_sample_rate() const override { return script_.source_rate; }
    orrisong::Result<bool> decode_next(std::vector<float>& out, std::vector<float>&, uint32_t, uint16_t channels) override {
        ++steps_;
        ++tracker_->decode_steps;
        if (script_.stall_at_step && steps_ == *script_.stall_at_step) {
            std::unique_lock l(tracker_->mutex);
            tracker_->stalled = true;
            tracker_->cv.notify_all();
            tracker_->cv.wait(l, [&] { return tracker_->released; });
        }
        if (script_.fail_at_step && steps_ >= *script_.fail_at_step) return orrisong::fail("next_packet: scripted failure");
        if (position_ >= script_.total_frames) {
            std::lock_guard l(tracker_->mutex);
            tracker_->ended.push_back(path_);
            return true;
        }
        uint64_t n = std::min<uint64_t>(script_.frames_per_step, script_.total_frames - position_);
        for (uint64_t i = 0; i < n * channels; ++i) out.push_back(0.1f);
        position_ += n;
        frames_ += n;
        return false;
    }
    uint64_t seek(uint64_t ms) override {
        std::lock_guard l(tracker_->mutex);
        tracker_->seeks.emplace_back(path_, ms);
        const uint64_t landed = ms - std::min(ms, script_.seek_lands_early_ms);
        position_ = landed * script_.source_rate / 1000;
        return landed;
    }
    void reset() override {}
    void give_converter_ahead(orrisong::playback::Resampler converter) override {
        std::lock_guard l(tracker_->mutex);
        tracker_->converters.push_back(path_ + " " + std::to_string(converter.input_rate()) + " -> " +
                                       std::to_string(converter.output_rate()) + " x" +
                                       std::to_string(converter.channels()));
    }

private:
    std::string path_;
    Script script_;
    std::shared_ptr<Tracker> tracker_;
    uint64_t position_ = 0;
    uint64_t frames_ = 0;
    int steps_ = 0;
};

TrackOpener scripted_opener(std::shared_ptr<Tracker> tracker) {
    return [tracker](const std::string& path) -> orrisong::Result<std::unique_ptr<TrackStream>> {
        Script script;
        {
            std::unique_lock l(tracker->mutex);
            script = tracker->scripts[path];
            if (script.slow) tracker->cv.wait(l, [&] { return tracker->released; });
        }
        if (script.open_error) return orrisong::fail(*script.open_error);
        return std::unique_ptr<TrackStream>(new ScriptedStream(path, script, tracker));
    };
}

class EngineTest : public ::testing::Test {
protected:
    std::shared_ptr<Tracker> tracker = std::make_shared<Tracker>();
    std::shared_ptr<test_support::FakeAudioHost> host;
    std::unique_ptr<Engine> engine;

    void start(test_support::FakeAudioOptions options = {}) {
        host = std::make_shared<test_support::FakeAudioHost>(options);
        auto started = start_engine({host, [] {}, scripted_opener(tracker), 1.0f, true});
        ASSERT_TRUE(started) << started.error().message;
        engine = std::move(*started);
    }
    void TearDown() override {
        tracker->release();
        engine.reset();
    }

    void play(const std::string& path, uint64_t generation, uint64_t start_ms = 0, bool play = true) {
        engine->send(EngineCommand::Play{PlayRequest{path, generation, start_ms, play}});
    }

    // The next event, waiting at most 5 s.
    EngineEvent next_event() {
        auto event = engine->events().recv_timeout(5s);
        if (!event) {
            ADD_FAILURE() << "no event within 5 s";
            return EngineEvent::OutputLost{"timeout"};
        }
        return std::move(*event);
    }
    PlaybackState next_state() {
        EngineEvent e = next_event();
        auto* changed = e.as<EngineEvent::StateChanged>();
        if (!changed) {
            ADD_FAILURE() << "expected StateChanged, got variant " << e.value.index();
            return PlaybackState::Loading;
        }
        return changed->state;
    }
    EngineEvent::Opened next_opened() {
        EngineEvent e = next_event();
        auto* opened = e.as<EngineEvent::Opened>();
        if (!opened) {
            ADD_FAILURE() << "expected Opened, got variant " << e.value.index();
            return {};
        }
        return *opened;
    }
    // The decoder thread serves its commands in order, so an event sent before it took Stop comes
    // before the Stopped that Stop always sends: that Stopped coming next shows that nothing else
    // was sent, without waiting for an event that does not come.
    void expect_nothing_before_a_stop() {
        engine->send(EngineCommand::Stop{});
        EXPECT_EQ(next_state(), PlaybackState::Stopped);
    }
};

TEST_F(EngineTest, PlaysATrackToItsEndAndReportsEachStep) {
    tracker->scripts["a"] = Script{.duration_ms = 1000, .label = "FLAC", .total_frames = 48000};
    start();
    play("a", 7);
    auto opened = next_opened();
    EXPECT_EQ(opened.generation, 7u);
    EXPECT_EQ(opened.duration_ms, 1000u);
    EXPECT_EQ(opened.stream_format, "FLAC");
    EXPECT_EQ(next_state(), PlaybackState::Playing);
    EXPECT_EQ(next_state(), PlaybackState::Ended);
    EngineEvent ended = next_event();
    ASSERT_NE(ended.as<EngineEvent::TrackEnded>(), nullptr);
    EXPECT_EQ(ended.as<EngineEvent::TrackEnded>()->generation, 7u);
    // Every decoded sample reached the device and the final position stays readable.
    EXPECT_EQ(engine->shared()->samples_played.load(), 96000u);
    EXPECT_EQ(engine->shared()->position_ms(), 1000u);
}

TEST_F(EngineTest, APlayOvertakenDuringItsOpenReportsNothingAndItsStreamIsClosed) {
    tracker->scripts["slow"] = Script{.slow = true};
    tracker->scripts["fast"] = Script{};
    start();
    play("slow", 1);
    play("fast", 2);
    EXPECT_EQ(next_opened().generation, 2u);
    EXPECT_EQ(next_state(), PlaybackState::Playing);
    tracker->release();
    EXPECT_TRUE(test_support::wait_until([&] { return tracker->was_closed("slow"); }, 5s));
    expect_nothing_before_a_stop();  // nothing from the overtaken open, closed by now
}

TEST_F(EngineTest, PauseAndSeekDuringTheOpenAreHonouredWhenItCompletes) {
    tracker->scripts["slow"] = Script{.duration_ms = 60000, .total_frames = 48000 * 60, .slow = true};
    start();
    play("slow", 3);
    engine->send(EngineCommand::Pause{});
    engine->send(EngineCommand::Seek{30000});
    tracker->release();
    next_opened();
    EXPECT_EQ(next_state(), PlaybackState::Paused);
    {
        std::lock_guard l(tracker->mutex);
        ASSERT_EQ(tracker->seeks.size(), 1u);
        EXPECT_EQ(tracker->seeks[0].second, 30000u);
    }
    EXPECT_EQ(engine->shared()->position_ms(), 30000u);
    engine->send(EngineCommand::Resume{});
    EXPECT_EQ(next_state(), PlaybackState::Playing);
}

TEST_F(EngineTest, StartBeyondTheEndIsClampedAndZeroDoesNoSeek) {
    tracker->scripts["a"] = Script{.duration_ms = 5000, .total_frames = 48000 * 5};
    tracker->scripts["b"] = Script{};
    start();
    play("a", 1, 99999);
    next_opened();
    next_state();
    play("b", 2, 0);
    // The last millisecond of "a" may end before "b" is taken, so its ending can come first.
    uint64_t opened_generation = 0;
    for (int i = 0; i < 4 && opened_generation == 0; ++i) {
        EngineEvent e = next_event();
        if (auto* opened = e.as<EngineEvent::Opened>()) opened_generation = opened->generation;
        else ASSERT_TRUE(e.as<EngineEvent::StateChanged>() || e.as<EngineEvent::TrackEnded>()) << e.value.index();
    }
    EXPECT_EQ(opened_generation, 2u);
    std::lock_guard l(tracker->mutex);
    ASSERT_EQ(tracker->seeks.size(), 1u);
    EXPECT_EQ(tracker->seeks[0], std::make_pair(std::string("a"), uint64_t(4999)));
}

TEST_F(EngineTest, IdleCommandsChangeNothingButStop) {
    start();
    engine->send(EngineCommand::Pause{});
    engine->send(EngineCommand::Resume{});
    engine->send(EngineCommand::Seek{500});
    engine->shared()->position_base_ms = 1234;
    expect_nothing_before_a_stop();
    EXPECT_EQ(engine->shared()->position_ms(), 0u);
}

TEST_F(EngineTest, SeekSendsNoEventAndKeepsThePausedState) {
    tracker->scripts["a"] = Script{.duration_ms = 60000, .total_frames = 48000 * 60};
    start();
    play("a", 1, 0, false);
    next_opened();
    EXPECT_EQ(next_state(), PlaybackState::Paused);
    engine->send(EngineCommand::Seek{20000});
    // The seek is done once the position base moves; paused is lowered only during its drain.
    EXPECT_TRUE(test_support::wait_until([&] { return engine->shared()->position_ms() == 20000; }, 5s));
    EXPECT_TRUE(test_support::wait_until([&] { return engine->shared()->paused.load(); }, 5s));
    EXPECT_EQ(engine->shared()->state.load(), PlaybackState::Paused);
    expect_nothing_before_a_stop();
}

// A stream lands on the start of the packet that holds the target (up to some 90 ms earlier in a
// FLAC file): the position counts from where its sound begins, as at a start from a position (the
// restart after a lost output), while the base stays the target the App waits to see.
TEST_F(EngineTest, PositionCountsFromWhereASeekLanded) {
    tracker->scripts["a"] = Script{.duration_ms = 60000, .total_frames = 48000 * 60, .seek_lands_early_ms = 77};
    start();
    play("a", 1, 10000, false);
    next_opened();
    EXPECT_EQ(next_state(), PlaybackState::Paused);
    EXPECT_EQ(engine->shared()->position_ms(), 9923u);
    engine->send(EngineCommand::Seek{20000});
    EXPECT_TRUE(test_support::wait_until([&] { return engine->shared()->position_base_ms.load() == 20000; }, 5s));
    EXPECT_EQ(engine->shared()->position_ms(), 19923u);
    expect_nothing_before_a_stop();
}

TEST_F(EngineTest, OpenAndDecodeFailuresStopBeforeTheyReport) {
    tracker->scripts["bad"] = Script{.open_error = "probe: no suitable format reader found"};
    tracker->scripts["breaks"] = Script{.fail_at_step = 20};
    start();
    orrisong::log::Capture capture;
    play("bad", 4);
    EXPECT_EQ(next_state(), PlaybackState::Stopped);
    EngineEvent failed = next_event();
    ASSERT_NE(failed.as<EngineEvent::TrackFailed>(), nullptr);
    EXPECT_EQ(failed.as<EngineEvent::TrackFailed>()->generation, 4u);
    EXPECT_EQ(failed.as<EngineEvent::TrackFailed>()->message, "probe: no suitable format reader found");
    EXPECT_EQ(capture.find("track failed to open")[0].field("path"), "bad");

    play("breaks", 5);
    EXPECT_EQ(next_opened().generation, 5u);
    EXPECT_EQ(next_state(), PlaybackState::Playing);
    EXPECT_EQ(next_state(), PlaybackState::Stopped);
    failed = next_event();
    ASSERT_NE(failed.as<EngineEvent::TrackFailed>(), nullptr);
    EXPECT_EQ(failed.as<EngineEvent::TrackFailed>()->generation, 5u);
    EXPECT_EQ(capture.count("decode failed"), 1u);
}

TEST_F(EngineTest, EndOfTrackWaitsForTheDeviceAndSeekDuringTheDrainGoesOn) {
    tracker->scripts["a"] = Script{.duration_ms = 2000, .total_frames = 9600};
    test_support::FakeAudioOptions options;
    start(options);
    host->control()->hold = true;  // the device takes nothing for now
    play("a", 1);
    next_opened();
    next_state();
    // The whole stream fits in the ring; once it has ended, the drain waits for the device: a
    // Pause then comes before any end of the track.
    EXPECT_TRUE(test_support::wait_until([&] { return tracker->has_ended("a"); }, 5s));
    EXPECT_EQ(engine->shared()->samples_queued.load(), 19200u);
    engine->send(EngineCommand::Pause{});
    EXPECT_EQ(next_state(), PlaybackState::Paused);
    host->control()->hold = false;  // paused, the device plays silence and leaves the ring alone
    engine->send(EngineCommand::Seek{100});  // cancels the drain; decoding goes on from 100 ms
    engine->send(EngineCommand::Resume{});
    EXPECT_EQ(next_state(), PlaybackState::Playing);
    EXPECT_EQ(next_state(), PlaybackState::Ended);
    EXPECT_EQ(engine->shared()->samples_played.load(), 2u * (9600 - 4800));
}

// A seek or a new track while the device takes nothing (a sound server that stopped answering):
// the engine goes on once its drain's limit has passed, with the ring still full of the old
// position. Once the device takes audio again, that is dropped, not played ahead of the new
// position: all that plays, and counts as played, is the rest of the track from there.
TEST_F(EngineTest, WhatAStalledDeviceLeftInTheRingIsDroppedOnceItGoesOn) {
    struct Case {
        const char* name;
        bool next_track;  // a new track; else a seek to 2 s of the first
    };
    for (const Case& c : {Case{"seek", false}, Case{"next track", true}}) {
        tracker->scripts["a"] = Script{.duration_ms = 3000, .total_frames = 48000 * 3};
        tracker->scripts["b"] = Script{.duration_ms = 1000, .total_frames = 48000};
        start();
        host->control()->hold = true;
        play("a", 1);
        ASSERT_TRUE(test_support::wait_until([&] { return engine->shared()->samples_queued.load() == kRingCapacity; }, 5s))
            << c.name;
        if (c.next_track) {
            play("b", 2);
            while (true) {
                EngineEvent e = next_event();
                if (e.as<EngineEvent::OutputLost>()) FAIL() << c.name << ": no Opened";
                if (auto* opened = e.as<EngineEvent::Opened>(); opened && opened->generation == 2) break;
            }
        } else {
            engine->send(EngineCommand::Seek{2000});
            ASSERT_TRUE(test_support::wait_until([&] { return engine->shared()->position_base_ms.load() == 2000; }, 5s))
                << c.name;
        }
        host->control()->hold = false;
        while (true) {
            EngineEvent e = next_event();
            if (e.as<EngineEvent::OutputLost>()) FAIL() << c.name << ": no end of the track";
            if (auto* changed = e.as<EngineEvent::StateChanged>(); changed && changed->state == PlaybackState::Ended)
                break;
        }
        EXPECT_EQ(engine->shared()->samples_played.load(), 2u * 48000) << c.name;
        engine.reset();
    }
}

// Until the device has played anything, the output stream is told of the ring once it holds 200 ms
// of the track (or all of a shorter one), so that it can start with audio, never with silence, and
// has enough not to run dry while the ring fills on a busy machine.
// The first audio fades in, as after any cut: a track may start in the middle of its wave.
TEST_F(EngineTest, TheStreamIsToldOfTheFirstAudioOnceTheRingHoldsEnoughToStartWith) {
    const std::pair<uint64_t, size_t> cases[] = {{48000, 19200}, {240, 480}};  // frames, samples held when told
    for (auto [frames, held] : cases) {
        tracker->scripts["a"] = Script{.total_frames = frames};
        test_support::FakeAudioOptions options;
        options.self_running = false;
        start(options);
        auto control = host->control();
        play("a", 1);
        EXPECT_TRUE(test_support::wait_until(
            [&] {
                std::lock_guard lock(control->mutex);
                return control->data_ready_calls > 0;
            },
            5s))
            << frames;
        EXPECT_FALSE(engine->shared()->output_started.load());
        // All of it audio, fading in over its first 4 ms.
        const std::vector<float> pulled = host->pull(held);
        ASSERT_EQ(pulled.size(), held);
        EXPECT_GT(pulled.front(), 0.0f) << frames;
        EXPECT_TRUE(std::is_sorted(pulled.begin(), pulled.end())) << frames;
        EXPECT_FLOAT_EQ(pulled.back(), 0.1f) << frames;
        EXPECT_TRUE(engine->shared()->output_started.load());
        engine.reset();
    }
}

// A device handed out less than it asked for (the ring ran short in the middle of a track) asks for
// nothing more by itself once it has played that, as a sound server that ran dry does: the output
// stream is told again once the ring has caught up, after every shortfall, and the track goes on
// instead of waiting in the ring for good. Three shortfalls in a row: words about the first audio
// still on their way when the first came cannot stand in for the last.
TEST_F(EngineTest, TheStreamIsToldAgainOnceTheRingCatchesUpAfterItWentShort) {
    tracker->scripts["a"] = Script{.total_frames = 48000 * 60};
    test_support::FakeAudioOptions options;
    options.self_running = false;
    start(options);
    auto control = host->control();
    const auto told = [&] {
        std::lock_guard lock(control->mutex);
        return control->data_ready_calls;
    };
    play("a", 1);
    ASSERT_TRUE(test_support::wait_until([&] { return told() > 0; }, 5s));
    for (int shortfall = 1; shortfall <= 3; ++shortfall) {
        const int before = told();
        // More than the ring can hold: all it holds, then silence.
        const std::vector<float> pulled = host->pull(2 * kRingCapacity);
        ASSERT_EQ(pulled.size(), 2 * kRingCapacity);
        EXPECT_EQ(pulled.back(), 0.0f) << shortfall;
        EXPECT_TRUE(test_support::wait_until([&] { return told() > before; }, 5s)) << shortfall;
    }
    // Told, the device finds the track going on.
    const std::vector<float> next = host->pull(480);
    ASSERT_EQ(next.size(), 480u);
    EXPECT_FLOAT_EQ(next.front(), 0.1f);
    EXPECT_FLOAT_EQ(next.back(), 0.1f);
}

TEST_F(EngineTest, BitrateMarksFollowTheStreamTotals) {
    tracker->scripts["a"] = Script{.source_rate = 48000, .total_frames = 48000 * 3, .bytes_per_frame = 10};
    start();
    host->control()->hold = true;
    play("a", 1);
    next_opened();
    EXPECT_TRUE(test_support::wait_until([&] {
        std::lock_guard l(engine->shared()->bitrates.mutex);
        return !engine->shared()->bitrates.entries.empty();
    }, 5s));
    std::lock_guard l(engine->shared()->bitrates.mutex);
    EXPECT_EQ(engine->shared()->bitrates.entries.front().kbps, 3840u);  // 10 bytes x 48000 per second
}

// A drop that waited for what does not come by itself (the held open, a Resume) would not return:
// each drop runs beside the test and must return while the open is still held. The limit is only
// there to end the test; a 2 s limit on the drop itself was passed at load 40 (2.5 s).
TEST_F(EngineTest, ShutdownReturnsPromptlyDuringAnOpenAPauseAndAStalledRead) {
    const auto dropped_while_held = [&] {
        auto dropped = std::async(std::launch::async, [&] { engine.reset(); });
        if (dropped.wait_for(30s) == std::future_status::ready) return true;
        tracker->release();  // a drop that waits for the open ends with it
        return false;
    };
    tracker->scripts["slow"] = Script{.slow = true};
    start();
    play("slow", 1);
    EXPECT_TRUE(dropped_while_held()) << "the drop waited for the open";

    tracker->scripts["a"] = Script{};
    start();
    play("a", 1, 0, false);
    next_opened();
    EXPECT_EQ(next_state(), PlaybackState::Paused);
    EXPECT_TRUE(dropped_while_held()) << "the paused decoder did not take the shutdown";

    // The decoder thread itself is stuck in a read that does not return (the track's disk stalled):
    // the drop gives up on it after a bounded wait, and it ends once the read returns.
    tracker->scripts["stall"] = Script{.total_frames = 48000 * 60, .stall_at_step = 3};
    start();
    play("stall", 1);
    ASSERT_TRUE(test_support::wait_until([&] {
        std::lock_guard l(tracker->mutex);
        return tracker->stalled;
    }, 10s));
    EXPECT_TRUE(dropped_while_held()) << "the drop waited for the stalled read";
    tracker->release();
    EXPECT_TRUE(test_support::wait_until([&] { return tracker->was_closed("stall"); }, 10s));
}

TEST_F(EngineTest, CommandsToADeadDecoderWarnOncePerCommand) {
    start();
    orrisong::log::Capture capture;
    engine->send(EngineCommand::Shutdown{});
    EXPECT_TRUE(test_support::wait_until([&] {
        engine->send(EngineCommand::Pause{});
        return capture.count("decoder thread is gone; command dropped") > 0;
    }, 5s));
    capture.clear();
    engine->send(EngineCommand::Resume{});
    engine->send(EngineCommand::Stop{});
    EXPECT_EQ(capture.count("decoder thread is gone; command dropped"), 2u);
    engine.reset();
    EXPECT_EQ(capture.count("decoder thread is gone; command dropped"), 2u);  // shutdown logs nothing
}

TEST_F(EngineTest, StartFailuresLeaveNoThreadRunning) {
    auto engine_threads = [] {
        size_t count = 0;
        for (const std::string& name : test_support::thread_names()) {
            for (const char* full : {"skiffdeck-audio-output", "skiffdeck-audio-decoder", "skiffdeck-audio-open"})
                count += name == orrisong::os_thread_name(full);
        }
        return count;
    };
    // Before a stream exists, and after one was built and failed to start; with a first track, the
    // decoder thread has been decoding it meanwhile.
    tracker->scripts["a"] = Script{.total_frames = 48000 * 60};
    const struct {
        const char* name;
        test_support::FakeAudioOptions options;
        const char* message;
        bool first_play;
    } cases[] = {
        {"no device", {.has_device = false}, "no default audio output device", false},
        {"play", {.play_error = "start refused"}, "stream play: start refused", false},
        {"build, first track", {.build_error = "no memory"}, "build output stream: no memory", true},
        {"play, first track", {.play_error = "start refused"}, "stream play: start refused", true},
    };
    ASSERT_EQ(engine_threads(), 0u);
    for (const auto& c : cases) {
        auto failing = std::make_shared<test_support::FakeAudioHost>(c.options);
        std::optional<PlayRequest> first;
        if (c.first_play) first = PlayRequest{"a", 1, 0, true};
        auto started = start_engine({failing, [] {}, scripted_opener(tracker), 1.0f, true, first});
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().message, c.message) << c.name;
        if (!c.options.has_device) {
            EXPECT_EQ(started.error().detail, test_support::kNoFakeDevice);
        }
        // The output thread has ended and every stream built was released with it. A first track's
        // open is waited for only briefly (a busy machine can make it outlast that wait), but it ends
        // by itself soon after: none stays.
        EXPECT_TRUE(test_support::wait_until([&] { return engine_threads() == 0; }, 10s)) << c.name;
        EXPECT_EQ(failing->control()->streams_built, failing->control()->streams_released) << c.name;
    }
}

// A launch's first track: its play is queued by the start, and its open, already under way, is
// waited for as an open thread's would be (commands still served meanwhile) without starting one;
// before it nothing was played, so nothing is taken back from the device. Later plays open anew.
TEST_F(EngineTest, TheFirstPlayTakesTheOpenUnderWayAndCutsNothing) {
    tracker->scripts["a"] = Script{.total_frames = 48000 * 60};
    auto opens = std::make_shared<std::atomic<int>>(0);
    TrackOpener counted = [opens, inner = scripted_opener(tracker)](const std::string& path) {
        ++*opens;
        return inner(path);
    };
    auto [result_tx, result_rx] = orrisong::bounded<TrackOpenResult>(1);
    auto pending_rx = std::make_shared<std::optional<orrisong::Receiver<TrackOpenResult>>>(std::move(result_rx));
    PendingOpen pending = [pending_rx](const std::string& path) -> std::optional<orrisong::Receiver<TrackOpenResult>> {
        if (path != "a") return std::nullopt;
        return std::exchange(*pending_rx, std::nullopt);
    };
    host = std::make_shared<test_support::FakeAudioHost>();
    auto started = start_engine({host, [] {}, counted, 1.0f, true, PlayRequest{"a", 1, 0, true}, pending});
    ASSERT_TRUE(started) << started.error().message;
    engine = std::move(*started);

    engine->send(EngineCommand::Pause{});  // served while the open is still under way
    const auto open_threads = [] {
        size_t count = 0;
        for (const std::string& name : test_support::thread_names())
            count += name == orrisong::os_thread_name("skiffdeck-audio-open");
        return count;
    };
    const auto cuts = [&] {
        std::lock_guard lock(host->control()->mutex);
        return host->control()->cuts;
    };
    EXPECT_EQ(open_threads(), 0u);
    result_tx.send(scripted_opener(tracker)("a"));
    EXPECT_EQ(next_opened().generation, 1u);
    EXPECT_EQ(next_state(), PlaybackState::Paused);
    EXPECT_EQ(opens->load(), 0);
    EXPECT_EQ(cuts(), 0);

    play("a", 2);  // the open under way was handed out once: this one opens the file again
    EXPECT_EQ(next_opened().generation, 2u);
    EXPECT_EQ(next_state(), PlaybackState::Playing);
    EXPECT_EQ(opens->load(), 1);
    EXPECT_TRUE(test_support::wait_until([&] { return cuts() >= 1; }, 5s));
}

// An engine started with a first play makes the converter that track most likely needs while it
// waits for the device, and gives it to that track's stream alone; one started without makes none.
TEST_F(EngineTest, TheFirstPlayAloneGetsTheConverterMadeAhead) {
    for (const char* path : {"a", "b", "c"}) tracker->scripts[path] = Script{.total_frames = 48000 * 60};
    host = std::make_shared<test_support::FakeAudioHost>();
    auto started = start_engine({host, [] {}, scripted_opener(tracker), 1.0f, true, PlayRequest{"a", 1, 0, true}});
    ASSERT_TRUE(started) << started.error().message;
    engine = std::move(*started);
    EXPECT_EQ(next_opened().generation, 1u);
    play("b", 2);
    while (next_event().as<EngineEvent::Opened>() == nullptr) {
    }
    const auto given = [&] {
        std::lock_guard l(tracker->mutex);
        return tracker->converters;
    };
    EXPECT_EQ(given(), (std::vector<std::string>{"a 44100 -> 48000 x2"}));

    engine.reset();
    start();
    play("c", 1);
    EXPECT_EQ(next_opened().generation, 1u);
    EXPECT_EQ(given(), (std::vector<std::string>{"a 44100 -> 48000 x2"}));
}

// The first track is decoded while the stream is still being made: the device's format is all the
// decoder thread waits for, so the sound server's round trips and the first decode step overlap.
TEST_F(EngineTest, TheFirstTrackIsDecodedWhileTheStreamIsBeingMade) {
    tracker->scripts["a"] = Script{.total_frames = 48000 * 60};
    auto decoded_first = std::make_shared<std::atomic<bool>>(false);
    test_support::FakeAudioOptions options;
    options.before_build = [tracker = tracker, decoded_first] {
        *decoded_first = test_support::wait_until([&] { return tracker->decode_steps.load() > 0; }, 10s);
    };
    host = std::make_shared<test_support::FakeAudioHost>(options);
    auto started = start_engine({host, [] {}, scripted_opener(tracker), 1.0f, true, PlayRequest{"a", 1, 0, true}});
    ASSERT_TRUE(started) << started.error().message;
    engine = std::move(*started);
    EXPECT_TRUE(decoded_first->load());
    EXPECT_EQ(next_opened().generation, 1u);
    EXPECT_EQ(next_state(), PlaybackState::Playing);
    // What was decoded before the stream existed is played.
    EXPECT_TRUE(test_support::wait_until([&] { return engine->shared()->position_ms() > 0; }, 5s));
}

// The spectrum of a start's first audio is analysed once the stream has been told of it, so that
// its analysis does not hold the first sound back. Deferred or not, the frames are the ones the
// analyser gives for the track's samples fed in order: none lost, doubled or misplaced, across the
// start and the steps after it.
TEST_F(EngineTest, TheSpectrumOfAStartsFirstAudioIsTheAnalysersFramesInOrder) {
    const uint64_t frames = 48000 * 3;
    tracker->scripts["a"] = Script{.total_frames = frames};
    start();
    play("a", 1);
    ASSERT_TRUE(test_support::wait_until([&] { return tracker->has_ended("a"); }, 10s));
    EXPECT_TRUE(test_support::wait_until([&] { return engine->shared()->state.load() == PlaybackState::Ended; }, 10s));

    SpectrumAnalyzer analyser;
    BoundedQueue<SpectrumFrame, kSpectrumQueueLimit> expected;
    const std::vector<float> step(2 * 480, 0.1f);
    for (uint64_t done = 0; done < frames; done += 480)
        analyser.process(step, 2, 48000, 2 * (done + 480), expected);

    std::vector<uint64_t> want;
    for (const SpectrumFrame& frame : expected.entries) want.push_back(frame.position);
    std::vector<uint64_t> got;
    {
        std::lock_guard lock(engine->shared()->spectrum.mutex);
        for (const SpectrumFrame& frame : engine->shared()->spectrum.entries) got.push_back(frame.position);
    }
    ASSERT_GT(want.size(), 50u);
    EXPECT_EQ(got, want);
}

// The start in two halves: the launch returns while the sound server has not answered; finishing
// it waits for the stream. A launch never finished is shut down when dropped, leaving no thread.
TEST_F(EngineTest, ALaunchReturnsAtOnceAndItsFinishWaitsForTheStream) {
    auto release = std::make_shared<std::promise<void>>();
    test_support::FakeAudioOptions options;
    options.before_build = [released = release->get_future().share()] { released.wait(); };
    host = std::make_shared<test_support::FakeAudioHost>(options);
    auto launched = launch_engine({host, [] {}, scripted_opener(tracker), 1.0f, true});
    ASSERT_TRUE(launched) << launched.error().message;
    EXPECT_EQ(host->control()->streams_built, 0);  // the stream is not made yet
    release->set_value();
    auto started = launched->finish();
    ASSERT_TRUE(started) << started.error().message;
    engine = std::move(*started);
    EXPECT_EQ(host->control()->streams_built, 1);
    EXPECT_EQ(launched->finish().error().message, "engine launch already finished");

    const auto engine_threads = [] {
        size_t count = 0;
        for (const std::string& name : test_support::thread_names()) {
            for (const char* full : {"skiffdeck-audio-output", "skiffdeck-audio-decoder"})
                count += name == orrisong::os_thread_name(full);
        }
        return count;
    };
    engine.reset();
    ASSERT_EQ(engine_threads(), 0u);
    auto other = std::make_shared<test_support::FakeAudioHost>();
    {
        auto dropped = launch_engine({other, [] {}, scripted_opener(tracker), 1.0f, true});
        ASSERT_TRUE(dropped);
    }
    EXPECT_EQ(engine_threads(), 0u);
    EXPECT_EQ(other->control()->streams_built, other->control()->streams_released);
}

TEST_F(EngineTest, OutputLostReachesTheApp) {
    start();
    host->raise({sys::StreamErrorKind::Fatal, "device unplugged"});
    EngineEvent lost = next_event();
    ASSERT_NE(lost.as<EngineEvent::OutputLost>(), nullptr);
    EXPECT_EQ(lost.as<EngineEvent::OutputLost>()->message, "audio device error: device unplugged");
}

TEST_F(EngineTest, VolumeIsSentFirstAndClamped) {
    host = std::make_shared<test_support::FakeAudioHost>();
    auto started = start_engine({host, [] {}, scripted_opener(tracker), 0.25f, false});
    ASSERT_TRUE(started);
    engine = std::move(*started);
    EXPECT_FALSE(engine->shared()->spectrum_enabled.load());
    EXPECT_TRUE(test_support::wait_until([&] { return engine->shared()->volume.load() == 0.25f; }, 5s));
    engine->send(EngineCommand::SetVolume{NAN});
    EXPECT_TRUE(test_support::wait_until([&] { return engine->shared()->volume.load() == 1.0f; }, 5s));
}

}  // namespace
}  // namespace skiffdeck::audio
