// The decode step over real files through the real readers, decoders, mixer, resampler and
// time-stretch stage.
#include "playback/stream/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/log.h"
#include "stretch_dsp/tone_analysis.h"
#include "support/sine_fit.h"
#include "support/test_support.h"

namespace orrisong::playback {
namespace {

using P = SpeakerPosition;
const SpeakerLayout kStereo = {P::FrontLeft, P::FrontRight};

std::string decode_fixture(const std::string& name) { return test_support::fixture("decode/" + name); }

// Opens `path`, applies `prepare`, and runs decode_next to the end.
std::vector<float> decode_all(const std::string& path, uint32_t rate, const SpeakerLayout& layout,
                              const std::function<void(PlaybackStream&)>& prepare = {}) {
    auto stream = PlaybackStream::open(path);
    EXPECT_TRUE(stream) << stream.error().text();
    if (!stream) return {};
    if (prepare) prepare(*stream);
    std::vector<float> out, scratch;
    for (int steps = 0; steps < 100000; ++steps) {
        auto ended = decode_next(*stream, out, scratch, rate, layout);
        EXPECT_TRUE(ended) << ended.error().text();
        if (!ended || *ended) break;
    }
    return out;
}

// The samples of a 16-bit PCM WAV file as floats (the data chunk found by walking the chunks).
std::vector<float> wav_samples(const std::string& path) {
    const auto bytes = test_support::read_file(path);
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            std::vector<float> out(size / 2);
            for (size_t i = 0; i < out.size(); ++i) {
                int16_t v = 0;
                std::memcpy(&v, &bytes[at + 8 + 2 * i], 2);
                out[i] = float(v) / 32768.0f;
            }
            return out;
        }
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk in " << path;
    return {};
}

TEST(DecodeFiles, FlacAtItsOwnRateAndLayoutIsTheSourcePcm) {
    const auto out = decode_all(decode_fixture("tone1k.flac"), 44100, kStereo);
    const auto source = wav_samples(decode_fixture("tone1k.wav"));
    ASSERT_EQ(out.size(), 88200u);
    EXPECT_EQ(out, source);  // bit for bit
}

// A file on a network share is copied ahead into memory and decodes exactly as from a local path.
TEST(DecodeFiles, AFileUnderANetworkShareIsReadAheadAndDecodesTheSame) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "smb-share");
    const std::string shared = (dir.path() / "smb-share" / "tone1k.flac").string();
    std::filesystem::copy_file(decode_fixture("tone1k.flac"), shared);
    log::Capture capture;
    log::set_filter("debug");
    const auto out = decode_all(shared, 48000, kStereo);
    log::set_filter(log::kDefaultFilter);
    EXPECT_EQ(capture.count("network path — reading ahead into RAM"), 1u);
    EXPECT_EQ(out, decode_all(decode_fixture("tone1k.flac"), 48000, kStereo));
}

// Settings that leave the time-stretch stage out leave the output as it is, bit for bit.
// A resampler made ahead (the player makes one while the first track opens) is taken by the
// first step where it fits and dropped where it does not; either way the audio is what the stream
// makes without one.
TEST(DecodeFiles, AResamplerMadeAheadChangesNothingButWhoMadeIt) {
    const std::string tone = decode_fixture("tone1k.flac");  // 44.1 kHz stereo
    struct Case {
        uint32_t device_rate;
        uint32_t ahead_from, ahead_to;
    };
    for (const Case c : {Case{48000, 44100, 48000}, Case{48000, 48000, 44100}, Case{44100, 44100, 48000}}) {
        SCOPED_TRACE(std::to_string(c.device_rate) + " Hz device, made ahead for " + std::to_string(c.ahead_from) +
                     " -> " + std::to_string(c.ahead_to));
        auto stream = PlaybackStream::open(tone);
        ASSERT_TRUE(stream) << stream.error().text();
        auto made = Resampler::create(c.ahead_from, c.ahead_to, 2);
        ASSERT_TRUE(made && made->has_value());
        stream->resampler_ahead = std::move(*made);
        std::vector<float> out, scratch;
        for (int step = 0; step < 100000; ++step) {
            auto ended = decode_next(*stream, out, scratch, c.device_rate, kStereo);
            ASSERT_TRUE(ended) << ended.error().text();
            if (step == 0) EXPECT_FALSE(stream->resampler_ahead.has_value());
            if (*ended) break;
        }
        EXPECT_EQ(out, decode_all(tone, c.device_rate, kStereo));  // bit for bit
    }
}

TEST(DecodeFiles, SettingsThatDoNotEngageTheStageChangeNothing) {
    const auto plain = decode_all(decode_fixture("tone1k.flac"), 48000, kStereo);
    for (auto prepare : std::vector<std::function<void(PlaybackStream&)>>{
             [](PlaybackStream& s) { s.gain = 0.5f; },
             [](PlaybackStream& s) { s.preserve_pitch = true; },
         }) {
        EXPECT_EQ(decode_all(decode_fixture("tone1k.flac"), 48000, kStereo, prepare), plain);
    }
}

// A WAV file cut inside its last sample frame plays every whole frame before the cut (the packet
// holding the cut is not dropped whole).
TEST(DecodeFiles, AWavCutInsideAFrameKeepsEveryWholeFrame) {
    const std::vector<float> source = wav_samples(decode_fixture("tone1k.wav"));
    auto bytes = test_support::read_file(decode_fixture("tone1k.wav"));
    bytes.resize(bytes.size() - 2);  // half of the last stereo frame of 16-bit samples
    test_support::TempDir dir;
    test_support::write_file(dir.file("cut.wav"), bytes);
    const std::vector<float> out = decode_all(dir.file("cut.wav"), 44100, kStereo);
    ASSERT_EQ(out.size(), source.size() - 2);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), source.begin()));
}

// Cover art (an attached picture in FLAC, ID3v2 and MP4 files) is neither audio nor a fault: the
// file plays its tone from the start and after a seek, and nothing is logged as a warning or an error
// (FFmpeg's stream analysis used to open a picture decoder, which the codec list refused with an
// ERROR; the MP4 demuxer warns that the picture's stream has no time scale).
TEST(DecodeFiles, CoverArtIsNoAudioAndNoError) {
    test_support::TempDir dir;
    const std::string tone = dir.file("tone.wav"), png = dir.file("cover.png"), jpeg = dir.file("cover.jpg");
    ASSERT_EQ(test_support::run_command("ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 '" +
                                        tone + "' && ffmpeg -v error -nostdin -f lavfi -i color=c=red:s=32x32 -frames:v 1 '" + png +
                                        "' && ffmpeg -v error -nostdin -f lavfi -i color=c=blue:s=32x32 -frames:v 1 '" + jpeg + "'"),
              0);
    struct Case {
        const char* name;
        const char* picture;
        const char* codecs;
    };
    for (const Case& c : std::vector<Case>{{"cover.flac", "cover.png", "-c:a flac -c:v png"},
                                           {"cover.mp3", "cover.jpg", "-c:a libmp3lame -b:a 128k -c:v mjpeg -id3v2_version 3"},
                                           {"cover.m4a", "cover.jpg", "-c:a aac -b:a 128k -c:v mjpeg"},
                                           {"alac.m4a", "cover.png", "-c:a alac -c:v png"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_EQ(test_support::run_command("ffmpeg -v error -nostdin -i '" + tone + "' -i '" + dir.file(c.picture) +
                                            "' -map 0:a -map 1:v " + c.codecs + " -disposition:v attached_pic '" + path + "'"),
                  0);
        log::Capture capture;
        const auto whole = decode_all(path, 44100, kStereo);
        EXPECT_NEAR(double(whole.size() / 2), 44100.0, 2200.0);
        ASSERT_GE(whole.size(), 2u * 30000);
        EXPECT_NEAR(tone_analysis::dominant_frequency(tone_analysis::channel_of(whole, 2, 0, 10000, 16384), 44100.0, 100.0, 4000.0),
                    440.0, 2.0);
        uint64_t reached = 0;
        const auto after_seek = decode_all(path, 44100, kStereo, [&](PlaybackStream& s) { reached = s.seek(500); });
        EXPECT_NEAR(reached, 500.0, 100.0);
        EXPECT_NEAR(double(after_seek.size() / 2), 44.1 * (1000.0 - double(reached)), 2200.0);
        for (const log::Record& r : capture.records())
            EXPECT_LT(int(r.level), int(log::Level::Warn)) << log::level_name(r.level) << " " << r.target << ": " << r.field("message");
    }
}

// A file the built-in decoder cannot decode at all (32-bit FLAC, unknown to FFmpeg 5.1) fails with
// a reason instead of ending at once as if it were empty.
TEST(DecodeFiles, AFileTheDecoderCannotDecodeFailsWithTheReason) {
    auto stream = PlaybackStream::open(decode_fixture("s32.flac"));
    if (stream) {
        std::vector<float> out, scratch;
        Result<bool> ended = false;
        for (int steps = 0; steps < 1000 && ended && !*ended; ++steps)
            ended = decode_next(*stream, out, scratch, 44100, kStereo);
        ASSERT_FALSE(ended) << "ended with " << out.size() << " samples";
        EXPECT_NE(ended.error().text().find("32-bit"), std::string::npos) << ended.error().text();
    } else {
        EXPECT_NE(stream.error().text().find("32-bit"), std::string::npos) << stream.error().text();
    }
}

TEST(DecodeFiles, FlacTo48kHzHasTheExactLengthAndTheToneIntact) {
    const auto out = decode_all(decode_fixture("tone1k.flac"), 48000, kStereo);
    ASSERT_EQ(out.size() / 2, 48000u);  // the converter's 320-frame start-up is not passed on
    for (size_t ch = 0; ch < 2; ++ch) {
        const auto fit = test_support::fit_sine(out, 2, ch, 1000.0, 48000.0, 2000, 46000);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.005);
        EXPECT_LT(fit.thd_plus_n_db, -70.0);
    }
}

// Each of the six source channels carries its own tone; on each stereo side every tone comes out
// at its level times the sum of the mixer's gains from that channel to that side.
TEST(DecodeFiles, FivePointOneToStereoFollowsTheMixerGains) {
    auto stream = PlaybackStream::open(decode_fixture("six.flac"));
    ASSERT_TRUE(stream);
    std::vector<float> out, scratch;
    Result<bool> ended = false;
    while ((ended = decode_next(*stream, out, scratch, 44100, kStereo)) && !*ended) {
    }
    ASSERT_TRUE(ended);
    ASSERT_EQ(out.size(), 88200u);
    const ChannelMixer mixer = ChannelMixer::create(stream->source_layout, kStereo);
    ASSERT_EQ(stream->source_layout.size(), 6u);
    ASSERT_TRUE(mixer.routes);
    const double tones[6] = {300, 500, 700, 1100, 1300, 1700};
    for (uint32_t side = 0; side < 2; ++side) {
        for (uint32_t source = 0; source < 6; ++source) {
            double gain = 0;
            for (const MixRoute& r : *mixer.routes) {
                if (r.source == source && r.target == side) gain += r.gain;
            }
            const auto fit = test_support::fit_sine(out, 2, side, tones[source], 44100.0, 0, 44100);
            EXPECT_NEAR(fit.amplitude, 0.25 * gain, 0.01) << "channel " << source << " to side " << side;
        }
    }
}

// Through the real decoder and resampler: speed 2 with the pitch kept halves the length at 440 Hz;
// pitch +12 at speed 1 gives 880 Hz at the same length.
TEST(DecodeFiles, TheStretchStageChangesSpeedAndPitch) {
    using namespace tone_analysis;
    const auto plain = decode_all(decode_fixture("tone440.flac"), 48000, kStereo);
    const auto fast = decode_all(decode_fixture("tone440.flac"), 48000, kStereo, [](PlaybackStream& s) {
        s.speed = 2.0f;
        s.preserve_pitch = true;
    });
    const auto octave = decode_all(decode_fixture("tone440.flac"), 48000, kStereo, [](PlaybackStream& s) {
        s.pitch = 12.0f;
    });
    // The stage drops the resampler's start-up: 96000 frames in, 48000 out at speed 2.
    EXPECT_EQ(fast.size() / 2, 48000u);
    EXPECT_EQ(octave.size() / 2, 96000u);
    EXPECT_NEAR(dominant_frequency(channel_of(plain, 2, 0, 20000, 16384), 48000.0, 200.0, 2000.0), 440.0, 1.0);
    EXPECT_NEAR(dominant_frequency(channel_of(fast, 2, 0, 20000, 16384), 48000.0, 200.0, 2000.0), 440.0, 1.0);
    EXPECT_NEAR(dominant_frequency(channel_of(octave, 2, 1, 20000, 16384), 48000.0, 200.0, 2000.0), 880.0, 2.0);
}

// A chained Ogg file (mono, then stereo) starts a new stream inside the container: the step makes a
// decoder for it and goes on with the new layout.
TEST(DecodeFiles, ANewStreamInsideTheContainerIsDecodedToTheEnd) {
    auto stream = PlaybackStream::open(test_support::fixture("builtin/chained.ogg"));
    ASSERT_TRUE(stream);
    std::vector<float> out, scratch;
    Result<bool> ended = false;
    bool was_mono = false;
    while ((ended = decode_next(*stream, out, scratch, 44100, kStereo)) && !*ended) {
        was_mono = was_mono || stream->source_channels == 1;
    }
    ASSERT_TRUE(ended) << ended.error().text();
    EXPECT_TRUE(was_mono);
    EXPECT_EQ(stream->source_channels, 2u);
    EXPECT_EQ(stream->codec_label, "Vorbis");
    EXPECT_NEAR(double(out.size() / 2), 88200.0, 4096.0);
}

}  // namespace
}  // namespace orrisong::playback
