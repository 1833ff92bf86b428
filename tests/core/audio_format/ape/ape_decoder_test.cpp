/*
 * Feeds raw sample bytes to the decoder from make_ape_decoder and checks the planes it fills, how
 * its buffer grows and which input it refuses. Packets here hold interleaved little-endian
 * samples, not compressed frames, so the work under test is splitting and widening them. params
 * builds a complete parameter set, decoder_for turns it into a decoder and packet_of wraps bytes
 * as a packet. The result of a decode stays visible through last_decoded, and the tests follow
 * that buffer across successes and failures.
 */
#include "audio_format/ape/ape_decoder.h"

#include <gtest/gtest.h>

#include "audio_format/registry.h"

namespace orrisong::audio_format {
namespace {

// Fills in the rate, sample format and channels that make_ape_decoder insists on, so a test can
// reset one of them and pin the refusal on that field.
AudioParams params(SampleFormat format, Channels channels) {
    AudioParams p;
    p.codec = codec::kApe;
    p.sample_rate = 44100;
    p.sample_format = format;
    p.channels = std::move(channels);
    return p;
}

// A refused parameter set is recorded as a test failure and gives null. The error text is read
// only then, because gtest evaluates the streamed part only when the expectation fails.
std::unique_ptr<PacketDecoder> decoder_for(SampleFormat format, Channels channels) {
    auto d = make_ape_decoder(params(format, std::move(channels)), {});
    EXPECT_TRUE(d) << d.error().text();
    return d ? std::move(*d) : nullptr;
}

MediaPacket packet_of(std::vector<uint8_t> bytes) {
    MediaPacket p;
    // The duration stays 1 whatever the bytes hold, so the frame counts checked below come from
    // the data: nine S24 mono bytes make three frames.
    p.dur = 1;
    p.data = std::move(bytes);
    return p;
}

const Channels kMono = Channels::from_mask(speaker::kFrontCentre);
const Channels kStereo = Channels::from_mask(speaker::kFrontLeft | speaker::kFrontRight);

TEST(ApeDecoder, DeinterleavesEverySampleFormat) {
    {
        auto d = decoder_for(SampleFormat::S24, kMono);
        // Three bytes per sample, low byte first: 01 00 80 is 0x800001, which sign-extends to
        // -8388607 in a 32-bit plane. Without the extension the first and third samples would come
        // out positive.
        auto out = d->decode_packet(packet_of({0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
        ASSERT_TRUE(out);
        ASSERT_EQ((*out)->frames(), 3u);
        EXPECT_EQ((*out)->plane<int32_t>(0)[0], -8388607);
        EXPECT_EQ((*out)->plane<int32_t>(0)[1], 8388607);
        EXPECT_EQ((*out)->plane<int32_t>(0)[2], -1);
    }
    {
        auto d = decoder_for(SampleFormat::S16, kStereo);
        // Left and right alternate: 0x8001 goes to plane 0 and 0x7FFF to plane 1, then 2 and -2
        // form the second frame.
        auto out = d->decode_packet(packet_of({0x01, 0x80, 0xFF, 0x7F, 0x02, 0x00, 0xFE, 0xFF}));
        ASSERT_TRUE(out);
        ASSERT_EQ((*out)->frames(), 2u);
        EXPECT_EQ((*out)->plane<int16_t>(0)[0], -32767);
        EXPECT_EQ((*out)->plane<int16_t>(1)[0], 32767);
        EXPECT_EQ((*out)->plane<int16_t>(0)[1], 2);
        EXPECT_EQ((*out)->plane<int16_t>(1)[1], -2);
    }
    {
        auto d = decoder_for(SampleFormat::U8, Channels::from_count(3));
        // Unsigned samples are not re-centred: the midpoint 128 stays 128.
        auto out = d->decode_packet(packet_of({0, 128, 255}));
        ASSERT_TRUE(out);
        ASSERT_EQ((*out)->frames(), 1u);
        EXPECT_EQ((*out)->format(), SampleFormat::U8);
        EXPECT_EQ((*out)->plane<uint8_t>(0)[0], 0);
        EXPECT_EQ((*out)->plane<uint8_t>(1)[0], 128);
        EXPECT_EQ((*out)->plane<uint8_t>(2)[0], 255);
    }
    {
        auto d = decoder_for(SampleFormat::S32, kMono);
        auto out = d->decode_packet(packet_of({0x00, 0x00, 0x00, 0x80}));
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)->plane<int32_t>(0)[0], INT32_MIN);
    }
}

TEST(ApeDecoder, GrowsForLargerPacketsAndRefusesPartialFrames) {
    auto d = decoder_for(SampleFormat::S16, kStereo);
    // Room for 4096 frames exists before the first packet, so the 4097 frames below (16388 bytes)
    // are one too many and force the buffer to grow.
    EXPECT_EQ(d->last_decoded().capacity(), 4096u);
    std::vector<uint8_t> big(4097 * 4);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    auto out = d->decode_packet(packet_of(big));
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)->frames(), 4097u);
    EXPECT_EQ((*out)->capacity(), 4097u);
    // The last right-hand sample sits at byte 4096 * 4 + 2 = 16386, where the counting pattern
    // holds 2 and 3, giving 0x0302. Index 4096 exists only in the enlarged buffer.
    EXPECT_EQ((*out)->plane<int16_t>(1)[4096], static_cast<int16_t>(load_u16le(&big[4096 * 4 + 2])));

    // 4096 full frames and half of another: the packet is refused whole, not trimmed to the frames
    // that fit.
    auto partial = d->decode_packet(packet_of(std::vector<uint8_t>(4096 * 4 + 2)));
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error(), MediaError::decode("ape: packet is not a whole number of frames"));
    EXPECT_EQ(d->last_decoded().frames(), 0u);

    // Puts two frames in the buffer first. Without them the zero count below could be left over
    // from the partial packet.
    ASSERT_TRUE(d->decode_packet(packet_of(std::vector<uint8_t>(8))));
    auto empty = d->decode_packet(packet_of({}));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), MediaError::decode("ape: frame failed to decode"));
    EXPECT_EQ(d->last_decoded().frames(), 0u);  // the earlier output is gone too
}

TEST(ApeDecoder, RefusesSampleFormatsItDoesNotMake) {
    // Creating a decoder for F32 succeeds; the refusal comes with the first packet.
    auto d = decoder_for(SampleFormat::F32, kMono);
    auto out = d->decode_packet(packet_of({0, 0, 0, 0}));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), MediaError::decode("ape: unexpected sample format"));
}

TEST(ApeDecoder, NeedsChannelsRateAndFormat) {
    const MediaError incomplete = MediaError::unsupported("ape: incomplete codec parameters");
    AudioParams no_rate = params(SampleFormat::S16, kStereo);
    no_rate.sample_rate.reset();
    AudioParams no_format = params(SampleFormat::S16, kStereo);
    no_format.sample_format.reset();
    AudioParams no_channels = params(SampleFormat::S16, kStereo);
    no_channels.channels.reset();
    // Channels must be both present and non-empty: an unset value, a count of zero and a default
    // Channels get the same error as a missing rate or format.
    for (const AudioParams& p : {no_rate, no_format, no_channels, params(SampleFormat::S16, Channels::from_count(0)),
                                 params(SampleFormat::S16, Channels{})}) {
        auto d = make_ape_decoder(p, {});
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), incomplete);
    }

    // Takes the registry's route instead of calling make_ape_decoder, which shows that kApe is
    // registered and that the parameters reach the decoder.
    auto registered = decoder_registry().get(codec::kApe);
    ASSERT_TRUE(registered);
    auto d = registered->factory(params(SampleFormat::S24, kStereo), {});
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->codec_info().short_name, "ape");
    EXPECT_EQ((*d)->codec_params().sample_format, SampleFormat::S24);
    EXPECT_EQ((*d)->finalize(), VerificationResult::NotSupported);
}

}  // namespace
}  // namespace orrisong::audio_format
