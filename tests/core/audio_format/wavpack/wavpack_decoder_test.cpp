/*
 * Checks the WavPack decoder with packets that the real reader takes from fixture files. Packets
 * are used as they are, or split into blocks and put together again in ways that do not fit the
 * stream. Each refusal must give its exact error text and leave the decoder able to decode the
 * next good packet. Other tests compare the samples with a WAV file or with an earlier decode, to
 * check trimming and the handling of channel-information blocks.
 */
#include "audio_format/wavpack/wavpack_decoder.h"

#include <gtest/gtest.h>

#include "audio_format/wavpack/wavpack_reader.h"
#include "common/log.h"
#include "core/audio_format/wavpack/wavpack_test_helpers.h"

namespace orrisong::audio_format::wavpack {
namespace {

using namespace test;

// The track and the first packets of a fixture, read by the real reader.
struct Stream {
    AudioParams params;
    std::vector<MediaPacket> packets;
};

// With `packets` at 0 it only fetches the stream's parameters. The file must hold at least as many
// packets as asked for.
Stream read_stream(const std::string& name, int packets) {
    auto source = BufferedSource::open_file(wv_fixture(name));
    EXPECT_TRUE(source);
    auto reader = open_wavpack_reader(std::move(*source), {}, true);
    EXPECT_TRUE(reader) << reader.error().text();
    Stream stream{(*reader)->tracks().front().params, {}};
    for (int i = 0; i < packets; ++i) {
        MediaPacket packet;
        EXPECT_TRUE(*(*reader)->next_packet(packet));
        stream.packets.push_back(std::move(packet));
    }
    return stream;
}

// The blocks of a packet, each as its own bytes.
std::vector<std::vector<uint8_t>> split_blocks(const std::vector<uint8_t>& data) {
    std::vector<std::vector<uint8_t>> blocks;
    size_t pos = 0;
    // Stops when fewer than 32 bytes, the size of a block header, are left. The packet must be
    // whole, since a block's stated length is not checked against the data.
    while (pos + 32 <= data.size()) {
        // The size field at byte 4 does not count the marker or itself, so the full block is 8
        // bytes longer.
        size_t len = load_u32le(&data[pos + 4]) + 8;
        blocks.emplace_back(data.begin() + static_cast<ptrdiff_t>(pos), data.begin() + static_cast<ptrdiff_t>(pos + len));
        pos += len;
    }
    return blocks;
}

std::unique_ptr<WavPackDecoder> make(const AudioParams& params) {
    auto decoder = WavPackDecoder::create(params);
    EXPECT_TRUE(decoder) << decoder.error().text();
    return std::move(*decoder);
}

MediaPacket packet_of(std::vector<uint8_t> data, uint32_t trim_start = 0) {
    MediaPacket packet;
    packet.data = std::move(data);
    packet.trim_start = trim_start;
    return packet;
}

std::vector<int32_t> words_of(const DecodedAudio& audio) {
    std::vector<int32_t> words;
    append_words(audio, words);
    return words;
}

// Each case copies good parameters and spoils one value, so the error can only come from that
// value.
TEST(WavPackDecoder, NeedsChannelsRateAndFormat) {
    const AudioParams good = read_stream("s16_stereo_44k", 0).params;
    struct Case {
        std::string what;
        AudioParams params;
        std::string error;
    } cases[] = {
        {"no channels", [&] { auto p = good; p.channels.reset(); return p; }(), "wavpack: incomplete codec parameters"},
        {"no rate", [&] { auto p = good; p.sample_rate.reset(); return p; }(), "wavpack: incomplete codec parameters"},
        {"no format", [&] { auto p = good; p.sample_format.reset(); return p; }(), "wavpack: incomplete codec parameters"},
        {"too many channels", [&] { auto p = good; p.channels = Channels::from_count(33); return p; }(),
         "wavpack: implausible channel count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoder = WavPackDecoder::create(c.params);
        ASSERT_FALSE(decoder);
        EXPECT_EQ(decoder.error().kind(), MediaErrorKind::Unsupported);
        EXPECT_EQ(decoder.error().text(), c.error);
    }
    auto decoder = make(good);
    EXPECT_EQ(decoder->codec_info().short_name, "wavpack");
    EXPECT_EQ(decoder->codec_params().sample_rate, good.sample_rate);
}

// Packets that do not fit the stream fail with the reason, leave no frames behind, and do not
// spoil the packets after them.
TEST(WavPackDecoder, RefusesPacketsThatDoNotFitTheStream) {
    const Stream six = read_stream("s24_6ch_48k", 1);
    const Stream stereo = read_stream("s16_stereo_44k", 1);
    const auto blocks = split_blocks(six.packets[0].data);
    ASSERT_EQ(blocks.size(), 4u);  // front pair, centre, low frequency, back pair
    const auto& good = six.packets[0].data;
    const std::string layout = "wavpack: packet does not match the stream's layout";
    AudioParams mono = stereo.params;
    mono.channels = Channels::from_mask(speaker::kFrontCentre);
    AudioParams unsigned_format = stereo.params;
    unsigned_format.sample_format = SampleFormat::U16;

    // Packets are cut to fail one check each. Blocks 0 and 3 form a closed group but cover only
    // four of the six channels; blocks 0, 1 and 2 lack the one that closes the group. The case
    // without blocks must fail as well, not give an empty success.
    struct Case {
        std::string what;
        AudioParams params;
        std::vector<uint8_t> data;
        std::string error;
    } cases[] = {
        {"a group of two blocks", six.params, concat({blocks[0], blocks[3]}), layout},
        {"a group that never closes", six.params, concat({blocks[0], blocks[1], blocks[2]}), layout},
        {"a stereo block in a mono stream", mono, stereo.packets[0].data, layout},
        {"no blocks at all", six.params, {}, layout},
        {"blocks of different lengths", six.params, concat({blocks[0], split_blocks(stereo.packets[0].data)[0]}),
         "wavpack: packet mixes block lengths"},
        {"bytes after the last block", six.params, concat({good, std::vector<uint8_t>(10, 0)}), "wavpack: truncated packet"},
        {"a block cut short", six.params, std::vector<uint8_t>(good.begin(), good.end() - 1),
         "wavpack: block overruns its packet"},
        {"an unsupported version", six.params, [&] { auto d = good; put_u16le(d, 8, 0x401); return d; }(),
         "wavpack: stream version is not supported"},
        {"a block too large", six.params, [&] { auto d = good; put_u32le(d, 4, 0xFFFF9); return d; }(),
         "wavpack: invalid block header"},
        {"a broken sub-block", six.params,
         [&] {
             // Byte 32 is the first sub-block, right behind the block header. The id's top bit
             // announces a three-byte size counted in 16-bit words, low byte first, so FF FF 7F
             // claims 16,777,214 bytes, far more than the block holds.
             auto d = good;
             d[32] = 0x8D;  // large, 0x7FFFFF words
             d[33] = 0xFF;
             d[34] = 0xFF;
             d[35] = 0x7F;
             return d;
         }(),
         "wavpack: sub-block overruns its block"},
        {"an unsigned output format", unsigned_format, stereo.packets[0].data, "wavpack: unexpected sample format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoder = make(c.params);
        // A packet this decoder can decode, when there is one: before the failure (so that the
        // output held frames) and after it (the failure spoils nothing).
        const MediaPacket* fitting = c.params.sample_format == SampleFormat::U16     ? nullptr
                                     : c.params.channels == six.params.channels    ? &six.packets[0]
                                     : c.params.channels == stereo.params.channels ? &stereo.packets[0]
                                                                                   : nullptr;
        // The unsigned-format and mono cases have no packet that fits them, so they check only the
        // refusal itself.
        if (fitting) {
            ASSERT_TRUE(decoder->decode_packet(*fitting));
        }

        auto result = decoder->decode_packet(packet_of(c.data));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        // A good packet has just been decoded in most cases, so this shows that its frames are
        // cleared and not left to be played again.
        EXPECT_EQ(decoder->last_decoded().frames(), 0u);

        if (fitting) {
            auto again = decoder->decode_packet(*fitting);
            ASSERT_TRUE(again) << again.error().text();
            // The packet after the failure must give its full length, so nothing of the refused
            // one may linger in the decoder.
            EXPECT_EQ((*again)->frames(), fitting->dur);
        }
    }
}

// A block whose samples no longer match its check value is refused by the block decoder.
TEST(WavPackDecoder, DamagedBlockIsRefusedAndLogged) {
    const Stream stereo = read_stream("s16_stereo_44k", 1);
    auto decoder = make(stereo.params);
    auto damaged = stereo.packets[0].data;
    // Flipping one bit in the middle leaves the first block's header intact, so the packet passes
    // the layout checks and fails only when its samples are decoded.
    damaged[damaged.size() / 2] ^= 0x10;

    // The capture must exist before the decode, or the warning would be missed.
    log::Capture capture;
    auto result = decoder->decode_packet(packet_of(damaged));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), MediaErrorKind::Decode);
    EXPECT_EQ(result.error().text(), "wavpack: undecodable block");
    auto refused = capture.find("wavpack: block refused", "orrisong_core::audio_format::wavpack");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, log::Level::Warn);
    EXPECT_FALSE(refused[0].field("error").empty());
}

// A packet of several groups (as after a seek) gives all their frames; its trim at start cuts
// only into the first group.
TEST(WavPackDecoder, TrimsOnlyTheFirstGroupOfALongPacket) {
    const Stream stereo = read_stream("s16_stereo_44k", 2);
    const WavSamples wav = read_wav(wav_fixture("s16_stereo_44k"));
    const auto both = concat({stereo.packets[0].data, stereo.packets[1].data});
    auto decoder = make(stereo.params);
    // Each packet holds 4410 frames, so the values cover no trim, a partial one, all but one
    // frame, exactly the first group, and more than the group.
    for (uint32_t trim : {0u, 100u, 4409u, 4410u, 5000u}) {
        SCOPED_TRACE(trim);
        auto audio = decoder->decode_packet(packet_of(both, trim));
        ASSERT_TRUE(audio) << audio.error().text();
        // A trim of 5000 removes 4410 frames and leaves the second group whole; the other 590 are
        // not carried over.
        const size_t cut = std::min<size_t>(trim, 4410);
        EXPECT_EQ((*audio)->frames(), 8820 - cut);
        // Words are interleaved with two per frame, so a trim of 100 starts the comparison at word
        // 200 and ends it at word 17640.
        EXPECT_EQ(words_of(**audio), std::vector<int32_t>(wav.words.begin() + cut * 2, wav.words.begin() + 8820 * 2));
    }
}

// Every channel-information sub-block of a block is hidden from the block decoder, not only the
// last: an earlier one would make it expect the whole six-channel layout in one block.
TEST(WavPackDecoder, HidesEveryChannelInformationSubBlock) {
    const Stream six = read_stream("s24_6ch_48k", 1);
    auto decoder = make(six.params);
    auto expected = decoder->decode_packet(six.packets[0]);
    ASSERT_TRUE(expected);
    // Turned into words at once, because the same decoder is used again for the changed packet.
    const std::vector<int32_t> expected_words = words_of(**expected);

    auto blocks = split_blocks(six.packets[0].data);
    std::vector<uint8_t> extra = sub_block(0x0D, {0x02, 0x03, 0x00});  // two channels, front pair
    // Appended behind the sub-blocks already there, so the block now carries this one in addition
    // to the channel information it came with.
    blocks[0].insert(blocks[0].end(), extra.begin(), extra.end());
    // The size field must grow with the block, less the 8 bytes it does not count, or the packet
    // would no longer split at the right places.
    put_u32le(blocks[0], 4, static_cast<uint32_t>(blocks[0].size() - 8));
    const auto changed = concat({blocks[0], blocks[1], blocks[2], blocks[3]});

    auto audio = decoder->decode_packet(packet_of(changed));
    ASSERT_TRUE(audio) << audio.error().text();
    // Identical samples show that the added sub-block had no effect on the decoding.
    EXPECT_EQ(words_of(**audio), expected_words);
}

}  // namespace
}  // namespace orrisong::audio_format::wavpack
