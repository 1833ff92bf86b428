// Real files played through the engine: the decoder thread drives PlaybackTrack over the fake
// output layer, which records what the device was given.
#include "audio/playback_track.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/engine.h"
#include "support/fake_audio.h"
#include "support/sine_fit.h"
#include "support/test_support.h"

namespace skiffdeck::audio {
namespace {

using namespace std::chrono_literals;

class PlaybackTrackEngine : public ::testing::Test {
protected:
    std::shared_ptr<test_support::FakeAudioHost> host;
    std::unique_ptr<Engine> engine;

    void SetUp() override {
        test_support::FakeAudioOptions options;
        options.record = true;
        options.pull_interval = std::chrono::milliseconds(10);  // real time: the recording is checked for gaps
        host = std::make_shared<test_support::FakeAudioHost>(options);
        auto started = start_engine({host, [] {}, playback_track_opener(), 1.0f, true});
        ASSERT_TRUE(started) << started.error().message;
        engine = std::move(*started);
    }

    // The events up to the track's end or failure, waiting at most 10 s for each.
    std::vector<EngineEvent> events_until_done() {
        std::vector<EngineEvent> events;
        while (true) {
            auto event = engine->events().recv_timeout(10s);
            if (!event) {
                ADD_FAILURE() << "no event within 10 s";
                return events;
            }
            events.push_back(std::move(*event));
            if (events.back().as<EngineEvent::TrackEnded>() || events.back().as<EngineEvent::TrackFailed>()) return events;
        }
    }

    std::vector<float> recorded() {
        std::lock_guard lock(host->control()->record_mutex);
        return host->control()->recorded;
    }
};

TEST_F(PlaybackTrackEngine, AFlacFilePlaysToItsEndAtTheDeviceRate) {
    engine->send(EngineCommand::Play{PlayRequest{test_support::fixture("decode/tone1k.flac"), 3, 0, true}});
    const auto events = events_until_done();
    ASSERT_GE(events.size(), 2u);
    auto* opened = events[0].as<EngineEvent::Opened>();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->duration_ms, 1000u);
    EXPECT_EQ(opened->stream_format, "FLAC");
    ASSERT_NE(events.back().as<EngineEvent::TrackEnded>(), nullptr);

    // The device (48 kHz stereo) was given the whole resampled track, exactly its length (the
    // converter's start-up is not played): 48000 frames of a 1 kHz tone at half scale, between the
    // silence it plays while nothing is queued.
    EXPECT_EQ(engine->shared()->samples_played.load(), 48000u * 2);
    const auto played = recorded();
    const auto loud = std::find_if(played.begin(), played.end(), [](float v) { return std::fabs(v) > 0.01f; });
    ASSERT_NE(loud, played.end());
    const size_t start = size_t(loud - played.begin()) / 2;
    ASSERT_GE(played.size() / 2, start + 40000);
    const auto fit = test_support::fit_sine(played, 2, 0, 1000.0, 48000.0, start + 1000, start + 40000);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.01);
    EXPECT_LT(fit.thd_plus_n_db, -60.0);
}

TEST_F(PlaybackTrackEngine, AFileThatCannotBeOpenedFailsWithTheOpenText) {
    engine->send(EngineCommand::Play{PlayRequest{"/nonexistent/track.flac", 4, 0, true}});
    const auto events = events_until_done();
    ASSERT_FALSE(events.empty());
    auto* failed = events.back().as<EngineEvent::TrackFailed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->generation, 4u);
    EXPECT_EQ(failed->message.rfind("open: ", 0), 0u) << failed->message;
}

TEST(PlaybackTrack, ReportsTheStreamsFactsAndSeeksIt) {
    auto track = PlaybackTrack::open(test_support::fixture("decode/chirp.flac"));
    ASSERT_TRUE(track) << track.error().message;
    EXPECT_EQ((*track)->duration_ms(), 10000u);
    EXPECT_EQ((*track)->codec_label(), "FLAC");
    EXPECT_EQ((*track)->source_sample_rate(), 0u);
    (*track)->seek(5000);
    (*track)->reset();
    std::vector<float> out, scratch;
    auto step = (*track)->decode_next(out, scratch, 44100, 1);
    ASSERT_TRUE(step);
    EXPECT_FALSE(*step);
    EXPECT_EQ((*track)->source_sample_rate(), 44100u);
    EXPECT_EQ((*track)->frames_decoded(), 4096u);  // one FLAC frame, mixed down to mono
    EXPECT_EQ(out.size(), 4096u);
    EXPECT_GT((*track)->bytes_read(), 0u);
}

}  // namespace
}  // namespace skiffdeck::audio
