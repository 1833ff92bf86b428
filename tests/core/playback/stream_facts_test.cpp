/*
 * Checks the facts a probe reports for an audio stream and the conditions under which it reports
 * none. The first half runs fixture files, noise and a byte-counting source through the real
 * readers and decoders. The second half calls facts_from_reader with a ScriptedReader that hands
 * out prepared packets and a registry whose factory builds a ScriptedDecoder, so reads and decode
 * calls can be counted exactly. The registry and the decoder refer to a DecoderScript local to the
 * test, which has to outlive both.
 */
#include "playback/stream_facts.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace orrisong;
using namespace orrisong::audio_format;
using namespace orrisong::playback;

// ---- Real files through the real readers and decoders -------------------------------------------

struct FileCase {
    const char* file;
    uint64_t sample_rate;
    std::optional<uint64_t> bits;
    const char* codec;
};

class StreamFactsFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(StreamFactsFiles, RateChannelsBitsCodecAndDuration) {
    const FileCase& c = GetParam();
    auto facts = probe_file_facts(test_support::fixture(std::string("tags/") + c.file));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->sample_rate, c.sample_rate);
    EXPECT_EQ(facts->channel_count, 2u);
    EXPECT_EQ(facts->bits_per_sample, c.bits);
    EXPECT_EQ(facts->codec_label, std::optional<std::string>(c.codec));
    // Half a second; lossy encoders add priming and padding frames.
    EXPECT_GE(facts->duration_ms, 490u);
    EXPECT_LE(facts->duration_ms, 600u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StreamFactsFiles,
                         ::testing::Values(FileCase{"tone.wav", 44100, 16, "PCM"},
                                           FileCase{"tagged.aiff", 44100, 16, "PCM"},
                                           FileCase{"tagged.flac", 44100, 16, "FLAC"},
                                           FileCase{"v24.mp3", 44100, std::nullopt, "MP3"},
                                           FileCase{"tagged.ogg", 44100, std::nullopt, "Vorbis"},
                                           FileCase{"tagged.opus", 48000, std::nullopt, "Opus"},
                                           FileCase{"tagged.m4a", 44100, std::nullopt, "AAC"},
                                           FileCase{"tagged.aac", 44100, std::nullopt, "AAC"},
                                           FileCase{"tagged.wv", 44100, 16, "WavPack"},
                                           FileCase{"tagged.ape", 44100, 16, "APE"}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so tone.wav becomes tone_wav. The extension has to stay part
                             // of the name: several files share the stem tagged, and duplicate
                             // names are rejected.
                             std::string name = info.param.file;
                             for (char& ch : name) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(StreamFacts, NothingForWhatCannotBeOpenedProbedOrDecoded) {
    test_support::TempDir dir;
    const std::string noise = dir.file("noise.mp3");
    std::vector<uint8_t> bytes(20000);
    uint32_t state = 12345;
    // A linear congruential generator with a fixed seed, so every run sees the same noise. The
    // state wraps modulo 2^32, and the top byte is taken because the low bits of such a generator
    // repeat after short periods.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    test_support::write_file(noise, bytes);
    EXPECT_FALSE(probe_file_facts(noise));
    EXPECT_FALSE(probe_file_facts(dir.file("missing.flac")));
    EXPECT_FALSE(probe_file_facts(dir.path().string()));
    EXPECT_FALSE(probe_file_facts(test_support::fixture("builtin/video_only.mp4")));
}

// Bytes in memory, counting what is read of them.
class CountingSource final : public MediaSource {
public:
    CountingSource(std::vector<uint8_t> bytes, uint64_t& read) : bytes_(std::move(bytes)), read_(read) {}
    MediaResult<size_t> read(std::span<uint8_t> out) override {
        // The position is capped at the size before the subtraction, which would otherwise wrap to
        // a huge count. With 100 bytes, position 90 and room for 64, n is 10; at the end it is 0.
        const size_t n = std::min<size_t>(out.size(), bytes_.size() - std::min<size_t>(pos_, bytes_.size()));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
        pos_ += n;
        read_ += n;
        return n;
    }
    MediaResult<uint64_t> seek(uint64_t position) override { return pos_ = position; }
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    // Held by reference because the source itself is moved into the probe: the test reads the
    // total from its own variable after the call.
    uint64_t& read_;
    uint64_t pos_ = 0;
};

TEST(StreamFacts, ThreeLettersInNoiseAreNoTag) {
    // "ID3" followed by bytes no header has (as in a 30 MB noise file named .mp3) claimed a tag of
    // 8 MB, read whole before the probe went on: the noise was read to its end.
    std::vector<uint8_t> bytes(24 << 20);
    uint32_t state = 777;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    const uint8_t false_header[] = {'I', 'D', '3', ':', 0xbc, 0x04, 0x31, 0x1a, 0x15, 0xa6};
    // Puts the marker 200000 bytes into the noise, so it is met by a search that goes on past the
    // start, not by a look at the first bytes.
    std::copy(std::begin(false_header), std::end(false_header), bytes.begin() + 200000);
    uint64_t read = 0;
    EXPECT_FALSE(probe_stream_facts(std::make_unique<CountingSource>(std::move(bytes), read), "mp3"));
    // The limit is 4 MiB of a 24 MiB source, so reading the noise to its end fails the test while
    // a bounded search passes.
    EXPECT_LT(read, uint64_t{4} << 20);
}

TEST(StreamFacts, FileOpenElsewhereIsProbedToo) {
    // Another reader holding the file open does not stand in the way.
    const std::string path = test_support::fixture("tags/tagged.flac");
    // The variable lives until the end of the test, so this first handle is still open during the
    // probe.
    auto held = FileSource::open(path);
    ASSERT_TRUE(held);
    EXPECT_TRUE(probe_file_facts(path));
}

// ---- The packet loop and the duration rules, over a scripted reader and decoder -------------------

constexpr CodecId kFakeCodec = 0x7777;

class ScriptedReader final : public ContainerReader {
public:
    ScriptedReader(TrackRecord track, std::vector<MediaPacket> packets, bool fail_at_end = false)
        : tracks_{std::move(track)}, packets_(std::move(packets)), fail_at_end_(fail_at_end) {}
    const ContainerInfo& format_info() const override { return info_; }
    const Chapter* chapters() const override { return nullptr; }
    MetadataQueue& metadata() override { return metadata_; }
    MediaResult<SeekOutcome> seek(const SeekRequest&) override { return fail(MediaError::seek(SeekErrorKind::Unseekable)); }
    const std::vector<TrackRecord>& tracks() const override { return tracks_; }
    MediaResult<bool> next_packet(MediaPacket& packet) override {
        // The index stays at the end, so further calls give the same end or error again, and
        // neither adds to packets_read.
        if (next_ == packets_.size()) {
            if (fail_at_end_) return fail(MediaError::decode("scripted: damaged packet"));
            return false;
        }
        packet = packets_[next_++];
        return true;
    }
    SourcePtr into_source() override { return nullptr; }
    size_t packets_read() const { return next_; }

private:
    ContainerInfo info_{"scripted", "Scripted packets", 0};
    MetadataQueue metadata_;
    std::vector<TrackRecord> tracks_;
    std::vector<MediaPacket> packets_;
    bool fail_at_end_;
    size_t next_ = 0;
};

// Fails its first `failures` packets, then decodes every packet; reports `channels` once it has
// decoded one.
struct DecoderScript {
    int failures = 0;
    std::optional<Channels> channels = Channels::from_count(2);
    // Counts failed and successful calls alike. It is kept here and not in the decoder, so a test
    // can read it after the decoder is gone.
    int calls = 0;
};

class ScriptedDecoder final : public PacketDecoder {
public:
    ScriptedDecoder(const AudioParams& params, DecoderScript& script) : params_(params), script_(script) {
        // Drops any channels the track declares, so this decoder reports a count only after a
        // successful decode.
        params_.channels.reset();
    }
    void reset() override {}
    const DecoderInfo& codec_info() const override { return info_; }
    const AudioParams& codec_params() const override { return params_; }
    MediaResult<const DecodedAudio*> decode(const MediaPacket&) override {
        // The increment comes before the comparison: with failures at 63, calls 1 to 63 fail and
        // call 64 decodes.
        if (++script_.calls <= script_.failures) return fail(MediaError::decode("scripted: undecodable"));
        params_.channels = script_.channels;
        return &audio_;
    }
    const DecodedAudio& last_decoded() const override { return audio_; }

private:
    DecoderInfo info_{"pcm_s16le", "Scripted", {}};
    AudioParams params_;
    DecoderScript& script_;
    DecodedAudio audio_;
};

DecoderRegistry registry_for(DecoderScript& script) {
    DecoderRegistry registry;
    registry.register_decoder({DecoderInfo{"pcm_s16le", "Scripted", {}}, kFakeCodec,
                               [&script](const AudioParams& params, const DecoderSettings&)
                                   -> MediaResult<std::unique_ptr<PacketDecoder>> {
                                   return std::unique_ptr<PacketDecoder>(new ScriptedDecoder(params, script));
                               }});
    return registry;
}

// Length and frame count are not set here, so a duration has to come from the packets unless the
// test fills them in. The track id matches the default of packets(), 1 in both.
TrackRecord audio_track(TimeBase tb = {1, 44100}) {
    TrackRecord track;
    track.id = 1;
    track.kind = TrackKind::Audio;
    track.params.codec = kFakeCodec;
    track.params.sample_rate = 44100;
    track.params.bits_per_sample = 16;
    track.time_base = tb;
    return track;
}

std::vector<MediaPacket> packets(size_t count, uint64_t dur = 1152, uint32_t track_id = 1) {
    std::vector<MediaPacket> out(count);
    for (MediaPacket& p : out) {
        p.track_id = track_id;
        p.dur = dur;
    }
    return out;
}

TEST(StreamFactsLoop, SixtyFourFailedDecodesGiveUp) {
    for (int failures : {63, 64}) {
        DecoderScript script{failures};
        // 100 packets are more than the limit of 64, so an empty result at 64 failures comes from
        // giving up and not from the stream running out.
        ScriptedReader reader(audio_track(), packets(100));
        auto facts = facts_from_reader(reader, registry_for(script));
        EXPECT_EQ(facts.has_value(), failures == 63) << failures;
        if (failures == 64) {
            EXPECT_EQ(reader.packets_read(), 64u);  // the rest is not read
        }
    }
}

TEST(StreamFactsLoop, StreamEndingBeforeAnyDecodeGivesNothing) {
    // Ten packets stay below the limit of 64 failures, so it is the end of the stream that ends
    // the search.
    DecoderScript script{100};
    ScriptedReader reader(audio_track(), packets(10));
    EXPECT_FALSE(facts_from_reader(reader, registry_for(script)));
    DecoderScript failing_read{100};
    ScriptedReader damaged(audio_track(), packets(3), true);
    EXPECT_FALSE(facts_from_reader(damaged, registry_for(failing_read)));
}

TEST(StreamFactsLoop, NoDecoderOrNoAudioTrackGivesNothing) {
    DecoderScript script;
    TrackRecord unknown = audio_track();
    unknown.params.codec = 0x9999;
    ScriptedReader reader(unknown, packets(4));
    EXPECT_FALSE(facts_from_reader(reader, registry_for(script)));
    TrackRecord video = audio_track();
    video.kind = TrackKind::Video;
    ScriptedReader video_reader(video, packets(4));
    EXPECT_FALSE(facts_from_reader(video_reader, registry_for(script)));
}

TEST(StreamFactsLoop, OnlyOnePacketIsDecodedAndOtherTracksAreSkipped) {
    DecoderScript script{2};
    std::vector<MediaPacket> list = packets(3, 100, 9);  // another track's packets count for nothing
    for (const MediaPacket& p : packets(10, 1000)) list.push_back(p);
    ScriptedReader reader(audio_track({1, 1000}), list);
    auto facts = facts_from_reader(reader, registry_for(script));
    ASSERT_TRUE(facts);
    // Two failures and one success: the three packets of track 9 do not reach the decoder, and the
    // packets after the first success are not decoded.
    EXPECT_EQ(script.calls, 3);
    // 10 packets of 1000 ticks at 1/1000 s make 10000 ms. The two that failed to decode count as
    // well: without them the result would be 8000, and with track 9 it would be 10300.
    EXPECT_EQ(facts->duration_ms, 10000u);  // every packet of the track, through the time base
    EXPECT_EQ(facts->codec_label, std::optional<std::string>("PCM"));
    EXPECT_EQ(facts->sample_rate, 44100u);
    EXPECT_EQ(facts->bits_per_sample, 16u);
}

TEST(StreamFactsLoop, ErrorsAfterTheFirstDecodeOnlyEndTheCount) {
    DecoderScript script;
    ScriptedReader reader(audio_track({1, 1000}), packets(4, 250), true);
    auto facts = facts_from_reader(reader, registry_for(script));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->duration_ms, 1000u);
}

TEST(StreamFactsLoop, DurationRules) {
    struct Case {
        const char* name;
        std::optional<uint64_t> length;
        std::optional<uint64_t> frame_count;
        TimeBase time_base;
        std::optional<uint32_t> rate;
        uint64_t packet_dur;
        uint64_t expected_ms;
        // Tells two paths apart: 1 when reading stops at the first decoded packet, 10 when the
        // whole track is read to add up its packets.
        size_t expected_reads;
    };
    // Times 1000 this is past 64 bits, and plain wrapping would give 0. The expected value shows
    // the product held at UINT64_MAX and then divided by the rate.
    const uint64_t huge = uint64_t{1} << 62;
    // A usable length is taken first, then the frame count over the rate, then the packets: 441000
    // / 44100 is 10 s, and 10 packets of 4410 ticks at 1/44100 make 1 s. With UINT64_MAX ticks of
    // UINT32_MAX seconds the length is unusable, and 48000 frames at 48000 Hz give 1000 ms
    // instead.
    const Case cases[] = {
        {"length", 441000, std::nullopt, {1, 44100}, 44100, 1152, 10000, 1},
        {"frame count", std::nullopt, 441000, {1, 44100}, 44100, 1152, 10000, 1},
        {"frame count wins over a length without time base", 5, 441000, {0, 1}, 44100, 1152, 10000, 1},
        {"packets through the time base", std::nullopt, std::nullopt, {1, 44100}, 44100, 4410, 1000, 10},
        {"no time base", std::nullopt, std::nullopt, {0, 1}, 44100, 4410, 0, 10},
        {"saturating frame count", std::nullopt, huge, {1, 48000}, 48000, 1152, UINT64_MAX / 48000, 1},
        {"seconds past 63 bits fall to the frame count", UINT64_MAX, 48000, {UINT32_MAX, 1}, 48000, 1, 1000, 1},
        // Then the packets read (one, the track declaring a length) go through the time base.
        {"seconds past 63 bits without frame count", UINT64_MAX, std::nullopt, {UINT32_MAX, 1}, 0, 1,
         uint64_t{UINT32_MAX} * 1000, 1},
        // A frame count without a rate stops at the first decoded packet, so only it is counted.
        {"frame count without rate", std::nullopt, 441000, {1, 1000}, std::nullopt, 250, 250, 1},
    };
    for (const Case& c : cases) {
        DecoderScript script;
        TrackRecord track = audio_track(c.time_base);
        track.length = c.length;
        track.frame_count = c.frame_count;
        track.params.sample_rate = c.rate;
        ScriptedReader reader(track, packets(10, c.packet_dur));
        auto facts = facts_from_reader(reader, registry_for(script));
        ASSERT_TRUE(facts) << c.name;
        EXPECT_EQ(facts->duration_ms, c.expected_ms) << c.name;
        EXPECT_EQ(reader.packets_read(), c.expected_reads) << c.name;
    }
}

TEST(StreamFactsLoop, ParametersAsGivenAndChannelsFromTheDecoder) {
    struct Case {
        std::optional<uint32_t> rate;
        std::optional<uint32_t> bits;
        std::optional<Channels> channels;
        std::optional<uint64_t> expected_rate;
        std::optional<uint64_t> expected_bits;
        std::optional<uint64_t> expected_channels;
    };
    // A rate of 0 is passed on as 0, but a bit depth of 0 becomes empty. Channels are counted per
    // layout: first-order ambisonic has 4, mask 0x3F has six bits set, three custom labels give 3.
    // An empty layout reports 0, unlike a decoder without channels, which reports nothing.
    const Case cases[] = {
        {0, 0, Channels::ambisonic(1), 0, std::nullopt, 4},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {48000, 24, Channels::from_mask(0x3F), 48000, 24, 6},
        {96000, 32, Channels::custom({1, 2, 3}), 96000, 32, 3},
        {8000, 8, Channels{}, 8000, 8, 0},
    };
    for (const Case& c : cases) {
        DecoderScript script{0, c.channels};
        TrackRecord track = audio_track();
        track.params.sample_rate = c.rate;
        track.params.bits_per_sample = c.bits;
        ScriptedReader reader(track, packets(2));
        auto facts = facts_from_reader(reader, registry_for(script));
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->sample_rate, c.expected_rate);
        EXPECT_EQ(facts->bits_per_sample, c.expected_bits);
        EXPECT_EQ(facts->channel_count, c.expected_channels);
    }
}

}  // namespace
