// Decoding through the built-in readers and decoders gives what the ffmpeg program gives, or where
// that reads a file wrongly, the samples the file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/audio_format/framework/builtin_helpers.h"
#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

using testing::builtin_fixture;
using testing::decode_file;
using testing::ffmpeg_decode;

TEST(BuiltinDecode, LosslessFormatsMatchTheReferenceDecodeBitForBit) {
    struct Case {
        const char* file;
        uint32_t channels, rate;
    } cases[] = {
        {"tone.wav", 2, 44100},  {"u8.wav", 1, 8000},    {"s24.wav", 2, 48000},    {"s32.wav", 2, 44100},
        {"f32.wav", 2, 44100},   {"f64.wav", 2, 44100},  {"alaw.wav", 1, 8000},    {"mulaw.wav", 1, 8000},
        {"six.wav", 6, 48000},   {"tone.aiff", 2, 44100}, {"sowt.aifc", 2, 44100}, {"s8.aiff", 2, 22050},
        {"s24.aiff", 2, 48000},  {"f32be.aifc", 2, 44100}, {"tone.flac", 2, 44100},
        {"hires.flac", 2, 96000}, {"alac.m4a", 2, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = builtin_fixture(c.file);
        auto ours = decode_file(path);
        ASSERT_TRUE(ours) << ours.error().text();
        EXPECT_EQ(ours->channels, c.channels);
        EXPECT_EQ(ours->rate, c.rate);
        EXPECT_EQ(ours->decode_errors, 0);
        std::vector<float> reference = ffmpeg_decode(path);
        ASSERT_EQ(ours->samples.size(), reference.size());
        EXPECT_EQ(ours->frames * c.channels, reference.size());
        size_t first_difference = reference.size();
        for (size_t i = 0; i < reference.size(); ++i) {
            if (std::memcmp(&ours->samples[i], &reference[i], sizeof(float)) != 0) {
                first_difference = i;
                break;
            }
        }
        EXPECT_EQ(first_difference, reference.size()) << "ours " << ours->samples[first_difference] << " reference "
                                                      << reference[first_difference];
    }
}

// Where `reference` starts inside `ours`, in frames, found on a stretch from the middle of the
// signal; -1 when it is nowhere within the first `max_offset` frames.
long find_offset(const std::vector<float>& ours, const std::vector<float>& reference, size_t channels, long max_offset) {
    const size_t probe_frame = 4096, probe_frames = 256;
    if (reference.size() < (probe_frame + probe_frames) * channels) return -1;
    for (long k = 0; k <= max_offset; ++k) {
        size_t base = (probe_frame + size_t(k)) * channels;
        if (base + probe_frames * channels > ours.size()) break;
        bool same = true;
        for (size_t i = 0; i < probe_frames * channels && same; ++i)
            same = std::fabs(ours[base + i] - reference[probe_frame * channels + i]) <= 1e-6f;
        if (same) return k;
    }
    return -1;
}

TEST(BuiltinDecode, LossyFormatsMatchTheReferenceDecodeOnceAligned) {
    // Without gapless playback our decode keeps the encoder delay and padding the ffmpeg program
    // drops, so its output holds the reference whole, a little later.
    for (const char* file : {"tone.mp3", "tagged.mp3", "tone.ogg", "aac.m4a", "tone.aac"}) {
        SCOPED_TRACE(file);
        std::string path = builtin_fixture(file);
        auto ours = decode_file(path);
        ASSERT_TRUE(ours) << ours.error().text();
        EXPECT_EQ(ours->channels, 2u);
        EXPECT_EQ(ours->rate, 44100u);
        std::vector<float> reference = ffmpeg_decode(path);
        ASSERT_GT(reference.size(), 44000u * 2);
        long offset = find_offset(ours->samples, reference, 2, 4096);
        ASSERT_GE(offset, 0);
        size_t start = size_t(offset) * 2;
        ASSERT_GE(ours->samples.size(), start + reference.size());
        float worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = test_support::max_keeping_nan(worst, std::fabs(ours->samples[start + i] - reference[i]));
        EXPECT_LE(worst, 1e-6f);
    }
}

TEST(BuiltinDecode, GaplessFlagDecidesWhetherEncoderDelayAndPaddingAreTrimmed) {
    struct Case {
        const char* file;
        uint64_t frames_per_packet;  // 0: packets vary in length
        uint64_t untrimmed_frames;   // what the stream decodes to without gapless playback
    } cases[] = {
        // The LAME header states 576 frames of delay and 1404 of padding around the 44100: forty
        // packets, the header frame itself not among them.
        {"tone.mp3", 1152, 576 + 44100 + 1404},
        // 1024 frames of priming, then padding up to whole packets (45 of them).
        {"aac.m4a", 1024, 45 * 1024},
        {"tone.aac", 1024, 45 * 1024},
        {"tone.ogg", 0, 44160},  // the last packet kept whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = builtin_fixture(c.file);
        auto reader = testing::open_reader(path, false);
        ASSERT_TRUE(reader);
        uint64_t packets = 0;
        MediaPacket packet;
        while (true) {
            auto more = (*reader)->next_packet(packet);
            ASSERT_TRUE(more);
            if (!*more) break;
            EXPECT_EQ(packet.trim_start, 0u);
            EXPECT_EQ(packet.trim_end, 0u);
            ++packets;
        }
        auto whole = decode_file(path, false);
        ASSERT_TRUE(whole);
        if (c.frames_per_packet) {
            EXPECT_EQ(whole->frames, packets * c.frames_per_packet);
        }
        EXPECT_EQ(whole->frames, c.untrimmed_frames);

        auto trimmed = decode_file(path, true);
        ASSERT_TRUE(trimmed);
        // Raw ADTS states no delay; every other container gives back exactly the encoded second.
        if (std::string(c.file) == "tone.aac") {
            EXPECT_EQ(trimmed->frames, whole->frames);
        } else {
            EXPECT_EQ(trimmed->frames, 44100u);
        }
    }
}

TEST(BuiltinDecode, ChannelDescriptionsFollowTheStream) {
    struct Case {
        const char* file;
        Channels channels;
    } cases[] = {
        {"six.wav", Channels::from_mask(0x3F)},
        {"tone.flac", Channels::from_mask(speaker::kFrontLeft | speaker::kFrontRight)},
        // A plain WAVE format header names no speakers.
        {"u8.wav", Channels::from_count(1)},
        {"tone.ogg", Channels::from_mask(speaker::kFrontLeft | speaker::kFrontRight)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto reader = testing::open_reader(builtin_fixture(c.file));
        ASSERT_TRUE(reader);
        const TrackRecord* track = (*reader)->default_track(TrackKind::Audio);
        ASSERT_NE(track, nullptr);
        auto decoder = make_framework_decoder(track->params, {});
        ASSERT_TRUE(decoder);
        MediaPacket packet;
        size_t frames = 0;
        while (frames == 0) {
            auto more = (*reader)->next_packet(packet);
            ASSERT_TRUE(more && *more);
            auto audio = (*decoder)->decode_packet(packet);
            ASSERT_TRUE(audio);
            frames = (*audio)->frames();
            EXPECT_EQ((*audio)->channels(), c.channels);
        }
    }
}

// A WAVE_FORMAT_EXTENSIBLE PCM file at 8000 Hz of the interleaved stereo `values`, each holding
// `valid_bits` at the top of a `container_bits` container.
std::vector<uint8_t> extensible_wav(int valid_bits, int container_bits, const std::vector<int32_t>& values) {
    std::vector<uint8_t> bytes;
    auto put = [&](uint64_t v, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto tag = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
    const int width = container_bits / 8;
    const uint32_t data_size = uint32_t(values.size()) * uint32_t(width);
    tag("RIFF");
    put(4 + 8 + 40 + 8 + data_size, 4);
    tag("WAVE");
    tag("fmt ");
    put(40, 4);
    put(0xFFFE, 2);                 // extensible
    put(2, 2);                      // channels
    put(8000, 4);                   // rate
    put(8000 * 2 * width, 4);       // bytes per second
    put(2 * width, 2);              // block align
    put(container_bits, 2);         // bits per sample: the container
    put(22, 2);                     // extension size
    put(valid_bits, 2);             // valid bits per sample
    put(0x3, 4);                    // front left and right
    put(1, 4);                      // the PCM sub-format GUID
    put(0x00100000, 4);
    put(0xAA000080, 4);
    put(0x719B3800, 4);
    tag("data");
    put(data_size, 4);
    for (int32_t v : values) put(uint64_t(int64_t(v) * (int64_t(1) << (container_bits - valid_bits))), width);
    return bytes;
}

TEST(BuiltinDecode, WavSamplesNarrowerThanTheirContainersReadAtTheirOwnScale) {
    struct Case {
        int valid_bits, container_bits;
    } cases[] = {{24, 32}, {20, 32}, {16, 32}, {16, 24}, {20, 24}, {12, 16}, {8, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.valid_bits) + " bits in " + std::to_string(c.container_bits));
        const int32_t most = (int32_t(1) << (c.valid_bits - 1)) - 1;
        // Both extremes, the smallest steps, then 3000 frames of a ramp over the whole range.
        std::vector<int32_t> values = {most, -most - 1, 1, -1, 0, 0};
        for (int32_t i = 0; i < 6000; ++i) values.push_back(int32_t(int64_t(most) * (i % 200 - 100) / 100));
        const uint64_t frames = values.size() / 2;
        const std::vector<uint8_t> bytes = extensible_wav(c.valid_bits, c.container_bits, values);

        auto open = [&] { return format_probe().format({}, BufferedSource::from_bytes(bytes), {}, {}); };
        auto reader = open();
        ASSERT_TRUE(reader) << reader.error().text();
        const TrackRecord* track = (*reader)->default_track(TrackKind::Audio);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->frame_count, frames);
        auto whole = testing::decode_reader(**reader);
        ASSERT_TRUE(whole) << whole.error().text();
        EXPECT_EQ(whole->decode_errors, 0);
        EXPECT_EQ(whole->channels, 2u);
        ASSERT_EQ(whole->frames, frames);
        const float scale = float(int64_t(1) << (c.valid_bits - 1));
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(whole->samples[i], float(values[i]) / scale) << "sample " << i;
        }

        // A seek lands where the whole decode has the same samples.
        reader = open();
        ASSERT_TRUE(reader);
        auto outcome = (*reader)->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{0, 250000000}));
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(outcome->required_ts, 2000u);
        auto rest = testing::decode_reader(**reader);
        ASSERT_TRUE(rest);
        ASSERT_EQ(rest->frames, frames - outcome->actual_ts);
        EXPECT_TRUE(std::equal(rest->samples.begin(), rest->samples.end(),
                               whole->samples.begin() + long(outcome->actual_ts * 2)));
    }
}

}  // namespace
}  // namespace orrisong::audio_format
