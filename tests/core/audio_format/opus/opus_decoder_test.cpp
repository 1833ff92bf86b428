/*
 * Runs packets from libopus's own encoder through the Opus decoder and checks the frames, channel
 * order, gain and errors that come out. Most tests encode a tone, build a matching OpusHead from
 * the encoder's stream layout, open a decoder with it and feed it packets in order. The order
 * matters, since the decoder carries the remaining pre-skip and its decoding history from packet
 * to packet. Where exact samples are compared, a second decoder fed the same packet supplies the
 * expected values.
 */
#include "audio_format/opus/opus_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include <opus/opus_multistream.h>

#include "audio_format/registry.h"
#include "common/log.h"

namespace orrisong::audio_format::opus {
namespace {

constexpr int kPacketFrames = 960;  // 20 ms

// Packets made by libopus's encoder from a tone, with the stream layout the encoder chose.
struct Encoded {
    int streams = 1;
    int coupled = 0;
    std::vector<uint8_t> mapping;  // in the Vorbis order for family 1
    std::vector<std::vector<uint8_t>> packets;
};

// Encodes `packet_count` packets of `channels` channels where only channel `loud` (in the encoder's
// input order) carries a 100 Hz tone of the given amplitude; -1 puts the tone in every channel.
Encoded encode_tone(int channels, int family, int loud, int packet_count, float amplitude = 0.5f) {
    Encoded out;
    // The encoder writes one mapping byte per channel through this pointer, so the vector must
    // have its full size before the call.
    out.mapping.resize(channels);
    int error = OPUS_OK;
    OpusMSEncoder* encoder = opus_multistream_surround_encoder_create(
        48000, channels, family, &out.streams, &out.coupled, out.mapping.data(), OPUS_APPLICATION_AUDIO, &error);
    EXPECT_EQ(error, OPUS_OK);
    // The failed expectation above has already marked the test as failed; the caller gets a result
    // without packets.
    if (encoder == nullptr) return out;
    opus_multistream_encoder_ctl(encoder, OPUS_SET_BITRATE(64000 * channels));
    std::vector<float> pcm(size_t(kPacketFrames) * channels);
    std::vector<uint8_t> buffer(4000 * channels);
    for (int p = 0; p < packet_count; ++p) {
        for (int j = 0; j < kPacketFrames; ++j) {
            // The phase runs on across packets through p * kPacketFrames + j. Restarting it at
            // each packet would put a jump into the tone and spread energy over other frequencies.
            // 100 Hz is also low enough for an LFE channel to carry, which the 5.1 tests need.
            float s = amplitude * std::sin(2.0f * float(M_PI) * 100.0f * float(p * kPacketFrames + j) / 48000.0f);
            for (int c = 0; c < channels; ++c) pcm[size_t(j) * channels + c] = (loud < 0 || c == loud) ? s : 0.0f;
        }
        int bytes = opus_multistream_encode_float(encoder, pcm.data(), kPacketFrames, buffer.data(),
                                                  static_cast<opus_int32>(buffer.size()));
        EXPECT_GT(bytes, 0);
        // A failed encode returns a negative code; the clamp to 0 turns it into an empty packet
        // instead of an end before the start of the buffer.
        out.packets.emplace_back(buffer.begin(), buffer.begin() + std::max(bytes, 0));
    }
    opus_multistream_encoder_destroy(encoder);
    return out;
}

// Builds the header byte by byte in little-endian order. The input rate 48000 is 0xBB80, so bytes
// 12 and 13 are 80 BB and the two above them stay 0. A family other than 0 adds the stream count,
// the coupled count and one mapping byte per channel, 27 bytes in all for six channels.
std::vector<uint8_t> opus_head(int channels, int family, uint16_t pre_skip, int16_t gain, const Encoded& enc) {
    std::vector<uint8_t> h(19, 0);
    std::memcpy(h.data(), "OpusHead", 8);
    h[8] = 1;
    h[9] = uint8_t(channels);
    h[10] = uint8_t(pre_skip & 0xFF);
    h[11] = uint8_t(pre_skip >> 8);
    h[12] = 0x80;
    h[13] = 0xBB;
    // The cast to unsigned keeps the two's complement bits of a negative gain: -3072 is 0xF400,
    // stored as 00 F4.
    h[16] = uint8_t(uint16_t(gain) & 0xFF);
    h[17] = uint8_t(uint16_t(gain) >> 8);
    h[18] = uint8_t(family);
    if (family != 0) {
        h.push_back(uint8_t(enc.streams));
        h.push_back(uint8_t(enc.coupled));
        h.insert(h.end(), enc.mapping.begin(), enc.mapping.end());
    }
    return h;
}

AudioParams params_with(std::vector<uint8_t> head) {
    AudioParams p;
    p.codec = codec::kOpus;
    p.sample_rate = 48000;
    p.extra_data = std::move(head);
    return p;
}

OpusDecoder open_or_die(const std::vector<uint8_t>& head, bool apply_trims = true) {
    auto decoder = open_opus_decoder(params_with(head), apply_trims, false);
    EXPECT_TRUE(decoder) << decoder.error().text();
    return std::move(*decoder);
}

MediaPacket packet(const std::vector<uint8_t>& data, uint32_t trim_start = 0, uint32_t trim_end = 0) {
    MediaPacket p;
    p.data = data;
    p.dur = kPacketFrames;
    p.trim_start = trim_start;
    p.trim_end = trim_end;
    return p;
}

// Sum of squared samples over the frames that remain after trimming. It grows with the square of
// the amplitude, so a tenth of the amplitude gives a hundredth of the energy.
double plane_energy(const DecodedAudio& audio, size_t channel) {
    double sum = 0;
    auto plane = audio.plane<float>(channel);
    for (size_t i = 0; i < audio.frames(); ++i) sum += double(plane[i]) * plane[i];
    return sum;
}

TEST(OpusDecoder, RegisteredFactoryBuildsTheDecoder) {
    Encoded enc = encode_tone(2, 0, -1, 1);
    const DecoderRegistration* reg = decoder_registry().get(codec::kOpus);
    ASSERT_NE(reg, nullptr);
    auto decoder = reg->factory(params_with(opus_head(2, 0, 0, 0, enc)), DecoderSettings{});
    ASSERT_TRUE(decoder) << decoder.error().text();
    EXPECT_EQ((*decoder)->codec_info().short_name, "opus");
    EXPECT_EQ((*decoder)->codec_info().long_name, "Opus");
    // The header must come back unchanged in the codec parameters.
    EXPECT_EQ((*decoder)->codec_params().extra_data, opus_head(2, 0, 0, 0, enc));
    auto audio = (*decoder)->decode_packet(packet(enc.packets[0]));
    ASSERT_TRUE(audio) << audio.error().text();
    EXPECT_EQ((*audio)->format(), SampleFormat::F32);
    EXPECT_EQ((*audio)->sample_rate(), 48000u);
    EXPECT_EQ((*audio)->channels(), Channels::from_mask(0x3));
    EXPECT_EQ((*audio)->frames(), size_t(kPacketFrames));
    // The result points at the decoder's own last decoded audio, not at a copy, so a later decode
    // replaces what an earlier result shows.
    EXPECT_EQ(&(*decoder)->last_decoded(), *audio);
    EXPECT_EQ((*decoder)->finalize(), VerificationResult::NotSupported);

    // Parameters without extra data must be refused when the decoder is built, before any packet
    // arrives.
    auto refused = reg->factory(AudioParams{}, DecoderSettings{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "opus: missing OpusHead");
}

struct TrimCase {
    const char* name;
    uint16_t pre_skip;
    bool apply_trims;
    // Per packet: trim at start, trim at end, frames expected.
    std::vector<std::array<uint32_t, 3>> packets;
};

TEST(OpusDecoder, PreSkipAndTrimsDropTheRightFrames) {
    Encoded enc = encode_tone(2, 0, -1, 4);
    // Each packet decodes to 960 frames before trimming. A pre-skip of 312 leaves 648. A trim at
    // start doesn't add to the pre-skip, the larger counts: 500 against 312 leaves 460. A pre-skip
    // of 2000 takes 960, 960 and then 80, leaving 880. A trim longer than the packet, such as
    // 5000, leaves 0 and doesn't wrap around. With trims off, both the pre-skip and the packet's
    // trims are ignored.
    const TrimCase cases[] = {
        {"pre-skip on a packet without trims", 312, true, {{0, 0, 648}, {0, 0, 960}}},
        {"trim at start equal to the pre-skip drops it once", 312, true, {{312, 0, 648}, {0, 0, 960}}},
        {"a larger trim at start wins", 312, true, {{500, 0, 460}, {0, 0, 960}}},
        {"pre-skip longer than a packet spans packets", 2000, true, {{0, 0, 0}, {0, 0, 0}, {0, 0, 880}, {0, 0, 960}}},
        {"trim at end", 0, true, {{0, 100, 860}}},
        {"trim at end of the whole packet", 0, true, {{0, 960, 0}, {0, 5000, 0}}},
        {"both trims meet", 0, true, {{500, 460, 0}}},
        {"trims off", 312, false, {{312, 100, 960}, {0, 960, 960}}},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, as the remaining pre-skip is used up packet by packet.
        OpusDecoder decoder = open_or_die(opus_head(2, 0, c.pre_skip, 0, enc), c.apply_trims);
        for (size_t i = 0; i < c.packets.size(); ++i) {
            auto [start, end, expected] = c.packets[i];
            auto audio = decoder.decode(packet(enc.packets[i], start, end));
            // A packet trimmed away completely is still a success, with 0 frames.
            ASSERT_TRUE(audio) << c.name;
            EXPECT_EQ((*audio)->frames(), expected) << c.name << ", packet " << i;
        }
    }
}

TEST(OpusDecoder, TrimmedFramesAreTheTailOfTheDecodedPacket) {
    Encoded enc = encode_tone(1, 0, -1, 2);
    OpusDecoder whole = open_or_die(opus_head(1, 0, 0, 0, enc), false);
    auto full = whole.decode(packet(enc.packets[0]));
    ASSERT_TRUE(full);
    // Trimming 300 at the start and 60 at the end of 960 frames leaves frames 300 to 899. This
    // decoder has trims off, so it gives the whole packet to cut from.
    std::vector<float> expected((*full)->plane<float>(0).begin() + 300, (*full)->plane<float>(0).begin() + 900);

    OpusDecoder trimmed = open_or_die(opus_head(1, 0, 0, 0, enc));
    auto part = trimmed.decode(packet(enc.packets[0], 300, 60));
    ASSERT_TRUE(part);
    ASSERT_EQ((*part)->frames(), 600u);
    std::vector<float> got((*part)->plane<float>(0).begin(), (*part)->plane<float>(0).begin() + 600);
    // Exact equality is right here: trimming only selects samples, and both decoders start from
    // the same empty history.
    EXPECT_EQ(got, expected);
}

TEST(OpusDecoder, ResetDropsThePreSkipForGoodAndMatchesAFreshDecoder) {
    Encoded enc = encode_tone(2, 0, -1, 3);
    OpusDecoder decoder = open_or_die(opus_head(2, 0, 312, 0, enc));
    ASSERT_TRUE(decoder.decode(packet(enc.packets[0])));
    ASSERT_TRUE(decoder.decode(packet(enc.packets[1])));
    decoder.reset();
    // The first packet already used up the 312 frames. Reset must not bring them back, or the next
    // packet would give 648 frames and playback after a seek would lose sound.
    EXPECT_EQ(decoder.preskip_left(), 0u);
    auto after_reset = decoder.decode(packet(enc.packets[0]));
    ASSERT_TRUE(after_reset);
    ASSERT_EQ((*after_reset)->frames(), size_t(kPacketFrames));

    // A reset forgets the decoding history: the same packet decodes as on an untouched decoder.
    OpusDecoder fresh = open_or_die(opus_head(2, 0, 312, 0, enc), false);
    // Trims are off so that this decoder keeps its first 312 frames too and the two outputs line
    // up frame by frame.
    auto reference = fresh.decode(packet(enc.packets[0]));
    ASSERT_TRUE(reference);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < size_t(kPacketFrames); ++i)
            ASSERT_EQ((*after_reset)->plane<float>(c)[i], (*reference)->plane<float>(c)[i]);
}

TEST(OpusDecoder, FamilyOneReordersVorbisChannelsIntoMaskOrder) {
    // Vorbis order of 5.1 (FL FC FR RL RR LFE) to the plane of the 0x3F mask (FL FR FC LFE BL BR).
    const size_t expected_plane[6] = {0, 2, 1, 4, 5, 3};
    for (int loud = 0; loud < 6; ++loud) {
        // Ten packets are decoded but only the last is judged, so the codec's start-up doesn't
        // blur which channel is loud.
        Encoded enc = encode_tone(6, 1, loud, 10);
        OpusDecoder decoder = open_or_die(opus_head(6, 1, 0, 0, enc));
        const DecodedAudio* audio = nullptr;
        for (const auto& p : enc.packets) {
            auto r = decoder.decode(packet(p));
            ASSERT_TRUE(r) << r.error().text();
            audio = *r;
        }
        EXPECT_EQ(audio->channels(), Channels::from_mask(0x3F));
        size_t loudest = 0;
        for (size_t c = 1; c < 6; ++c)
            if (plane_energy(*audio, c) > plane_energy(*audio, loudest)) loudest = c;
        // Input channel 1 is the centre in Vorbis order and must land in plane 2.
        EXPECT_EQ(loudest, expected_plane[loud]) << "input channel " << loud;
        for (size_t c = 0; c < 6; ++c)
            if (c != loudest) {
                // At most a hundredth of the loud plane's energy, 20 dB down, allows for some
                // leakage between channels coded as a pair.
                EXPECT_LT(plane_energy(*audio, c), plane_energy(*audio, loudest) / 100) << c;
            }
    }
}

TEST(OpusDecoder, FamilyTwoFiftyFiveKeepsTheHeaderOrder) {
    // Family 1 would move both of these channels, 1 to plane 2 and 5 to plane 3, so an unwanted
    // reorder can't go unnoticed.
    for (int loud : {1, 5}) {
        Encoded enc = encode_tone(6, 1, loud, 10);
        // The packets are the same as for family 1 and only the family byte differs, so the change
        // in order comes from the header alone.
        OpusDecoder decoder = open_or_die(opus_head(6, 255, 0, 0, enc));
        const DecodedAudio* audio = nullptr;
        for (const auto& p : enc.packets) {
            auto r = decoder.decode(packet(p));
            ASSERT_TRUE(r);
            audio = *r;
        }
        // The channels have a count but no speaker positions.
        EXPECT_EQ(audio->channels(), Channels::from_count(6));
        for (size_t c = 0; c < 6; ++c)
            if (int(c) != loud) {
                EXPECT_LT(plane_energy(*audio, c), plane_energy(*audio, loud) / 100);
            }
    }
}

TEST(OpusDecoder, HeaderGainScalesTheOutput) {
    // The low amplitude leaves headroom: +6 dB takes 0.2 to about 0.4, well under full scale.
    Encoded enc = encode_tone(1, 0, -1, 5, 0.2f);
    auto energy_with_gain = [&](int16_t gain) {
        OpusDecoder decoder = open_or_die(opus_head(1, 0, 0, gain, enc));
        double energy = 0;
        for (const auto& p : enc.packets) {
            auto r = decoder.decode(packet(p));
            EXPECT_TRUE(r);
            if (r) energy += plane_energy(**r, 0);
        }
        return energy;
    };
    double unity = energy_with_gain(0);
    ASSERT_GT(unity, 0.0);
    for (int16_t gain : {int16_t(1536), int16_t(-3072)}) {  // +6 dB, -12 dB
        // The gain counts 1/256 dB: 1536 is +6 dB, a factor of about 1.995, and -3072 is -12 dB,
        // about 0.251.
        double expected_ratio = std::pow(10.0, gain / 256.0 / 20.0);
        // The square root turns the energy ratio into an amplitude ratio, which is what the gain
        // scales.
        EXPECT_NEAR(std::sqrt(energy_with_gain(gain) / unity), expected_ratio, expected_ratio * 1e-4) << gain;
    }
}

TEST(OpusDecoder, LayoutLibopusRefusesIsADecodeErrorWithItsText) {
    Encoded enc = encode_tone(2, 0, -1, 1);
    enc.streams = 1;
    enc.coupled = 0;
    // One uncoupled stream gives a single decoded channel, index 0. The header's own counts are
    // possible, so this refusal comes from libopus when the decoder is created, and its text
    // arrives without the "opus:" prefix.
    enc.mapping = {0, 7};  // stream channel 7 does not exist
    auto decoder = open_opus_decoder(params_with(opus_head(2, 1, 0, 0, enc)), true, false);
    ASSERT_FALSE(decoder);
    EXPECT_EQ(decoder.error().kind(), MediaErrorKind::Decode);
    EXPECT_EQ(decoder.error().message(), "invalid argument");
}

TEST(OpusDecoder, BadPacketsAreDecodeErrorsThatLeaveNoFrames) {
    Encoded enc = encode_tone(6, 1, -1, 2);
    OpusDecoder decoder = open_or_die(opus_head(6, 1, 0, 0, enc));
    // A good packet comes first so that frames are present; the zero counts below then show that a
    // failure clears them.
    ASSERT_TRUE(decoder.decode(packet(enc.packets[0])));
    ASSERT_GT(decoder.last_decoded().frames(), 0u);

    auto empty = decoder.decode(packet({}));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), MediaErrorKind::Decode);
    EXPECT_EQ(empty.error().message(), "opus: empty packet");
    EXPECT_EQ(decoder.last_decoded().frames(), 0u);

    // A multistream packet cut short, and a code-3 packet that declares no frames.
    std::vector<uint8_t> truncated(enc.packets[1].begin(), enc.packets[1].begin() + 3);
    // In 0xFB the two lowest bits are 11, the code for a counted number of frames, and the low six
    // bits of the next byte hold that count, here 0.
    for (const auto& bad : {truncated, std::vector<uint8_t>{0xFB, 0x00}}) {
        auto r = decoder.decode(packet(bad));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), MediaErrorKind::Decode);
        EXPECT_EQ(r.error().message(), "corrupted stream");
        EXPECT_EQ(decoder.last_decoded().frames(), 0u);
    }

    // Flipped bits either decode or fail cleanly, and the decoder stays usable.
    for (size_t bit = 0; bit < enc.packets[1].size() * 8; bit += 7) {
        std::vector<uint8_t> flipped = enc.packets[1];
        flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
        auto r = decoder.decode(packet(flipped));
        // A flipped bit may change the frame size the packet declares, so the count needn't be
        // 960, but it must stay within the limit for one packet.
        if (r) { EXPECT_LE((*r)->frames(), size_t(kMaxFramesPerPacket)); }
    }
    EXPECT_TRUE(decoder.decode(packet(enc.packets[1])));
}

TEST(OpusErrorText, IsLibopusOwnDescription) {
    EXPECT_EQ(opus_error_text(OPUS_BAD_ARG), "invalid argument");
    EXPECT_EQ(opus_error_text(OPUS_INVALID_PACKET), "corrupted stream");
    // A code libopus doesn't define still gets a text.
    EXPECT_EQ(opus_error_text(-1000), "unknown error");
}

}  // namespace
}  // namespace orrisong::audio_format::opus
