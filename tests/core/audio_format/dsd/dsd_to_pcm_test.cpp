#include "audio_format/dsd/dsd_to_pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "support/sine_fit.h"

namespace orrisong::audio_format::dsd {
namespace {

constexpr uint32_t kDsd64 = 2822400;

// A second-order sigma-delta modulator: one bit per input sample of `tone` at the DSD rate.
std::vector<uint8_t> sigma_delta_bits(double frequency_hz, double amplitude, size_t bits) {
    std::vector<uint8_t> out(bits);
    double i1 = 0, i2 = 0, y = 0;
    for (size_t n = 0; n < bits; ++n) {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * double(n) / kDsd64);
        i1 += x - y;
        i2 += i1 - y;
        y = i2 >= 0 ? 1.0 : -1.0;
        out[n] = y > 0 ? 1 : 0;
    }
    return out;
}

// Packs per-channel bit lists into DSD bytes: block-interleaved (DSF, least significant bit first)
// when `block` is set, else byte-interleaved (DFF, most significant bit first).
std::vector<uint8_t> pack(const std::vector<std::vector<uint8_t>>& channel_bits, std::optional<uint32_t> block) {
    const size_t channels = channel_bits.size();
    const size_t bytes_per_channel = channel_bits[0].size() / 8;
    auto byte_of = [&](size_t ch, size_t index) {
        uint8_t byte = 0;
        for (size_t j = 0; j < 8; ++j) {
            const uint8_t bit = channel_bits[ch][index * 8 + j];
            byte |= uint8_t(bit << (block ? j : 7 - j));
        }
        return byte;
    };
    std::vector<uint8_t> out;
    if (block) {
        for (size_t start = 0; start < bytes_per_channel; start += *block) {
            for (size_t ch = 0; ch < channels; ++ch) {
                for (size_t i = start; i < start + *block; ++i) out.push_back(byte_of(ch, i));
            }
        }
    } else {
        for (size_t i = 0; i < bytes_per_channel; ++i) {
            for (size_t ch = 0; ch < channels; ++ch) out.push_back(byte_of(ch, i));
        }
    }
    return out;
}

TEST(DsdToPcm, FilterSizeSkipsAndOutputRateFollowTheRequest) {
    struct Case {
        uint64_t requested_taps;
        uint32_t dsd_rate;
        size_t taps;
        size_t skipped;
        uint32_t output_rate;
    };
    for (const Case& c : std::vector<Case>{{10, kDsd64, 64, 1, 44100},
                                           {256, kDsd64, 256, 4, 44100},
                                           {300, 5644800, 300, 4, 88200},
                                           {256, 11289600, 256, 4, 176400}}) {
        const DsdToPcm converter = design_dsd_filter(2, 4096, c.dsd_rate, true, c.requested_taps);
        EXPECT_EQ(converter.taps, c.taps);
        EXPECT_EQ(converter.coefficients.size(), c.taps);
        EXPECT_EQ(converter.skip_outputs, (std::vector<size_t>{c.skipped, c.skipped}));
        EXPECT_EQ(converter.output_rate, c.output_rate);
        EXPECT_EQ(converter.ring_positions, (std::vector<size_t>{0, 0}));
        EXPECT_EQ(converter.bit_counters, (std::vector<uint32_t>{0, 0}));
        // Unit gain at DC, a symmetric window, and the rings start as DSD silence.
        double sum = 0;
        for (float h : converter.coefficients) sum += h;
        EXPECT_NEAR(sum, 1.0, 1e-5);
        for (size_t k = 0; k < c.taps; ++k) {
            EXPECT_NEAR(converter.coefficients[k], converter.coefficients[c.taps - 1 - k], 1e-7);
            EXPECT_EQ(converter.ring_value(1, k), k % 2 == 0 ? 1.0f : -1.0f);
        }
    }
}

TEST(DsdToPcm, FirstSampleComesFromThe320thBitWith256Taps) {
    DsdToPcm converter = design_dsd_filter(1, std::nullopt, kDsd64, false, 256);
    std::vector<float> out;
    feed_dsd_to_pcm(converter, std::vector<uint8_t>(39, 0xFF), out);
    EXPECT_TRUE(out.empty());  // outputs at bits 64, 128, 192 and 256 are discarded
    EXPECT_EQ(converter.skip_outputs[0], 0u);
    EXPECT_EQ(converter.bit_counters[0], 312u - 256u);
    feed_dsd_to_pcm(converter, std::vector<uint8_t>(1, 0xFF), out);
    EXPECT_EQ(out.size(), 1u);
}

TEST(DsdToPcm, BlockInterleavedStereoGives508FramesThen512) {
    DsdToPcm converter = design_dsd_filter(2, 4096, kDsd64, true, 256);
    std::vector<float> out = {7.0f};  // what the list already holds stays
    feed_dsd_to_pcm(converter, std::vector<uint8_t>(8192, 0x69), out);
    EXPECT_EQ(out.size(), 1u + 508 * 2);
    EXPECT_EQ(out[0], 7.0f);
    feed_dsd_to_pcm(converter, std::vector<uint8_t>(8192, 0x69), out);
    EXPECT_EQ(out.size(), 1u + 1020 * 2);
}

// Each channel gets its own bytes: all ones on the left settle at +1, all zeros on the right at -1,
// for both byte orders of the two file kinds.
TEST(DsdToPcm, ChannelsAreTakenFromTheirOwnBytesAndSettleAtFullScale) {
    struct Case {
        std::optional<uint32_t> block;
        bool lsb_first;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, false}, {16, true}}) {
        DsdToPcm converter = design_dsd_filter(2, c.block, kDsd64, c.lsb_first, 64);
        std::vector<std::vector<uint8_t>> bits = {std::vector<uint8_t>(64 * 64, 1), std::vector<uint8_t>(64 * 64, 0)};
        std::vector<float> out;
        feed_dsd_to_pcm(converter, pack(bits, c.block), out);
        ASSERT_EQ(out.size(), 63u * 2);  // 64 filter outputs per channel, one discarded
        EXPECT_NEAR(out[out.size() - 2], 1.0f, 1e-5f);
        EXPECT_NEAR(out[out.size() - 1], -1.0f, 1e-5f);
    }
}

// The filter's window over the bit sequence: the silence pattern the ring starts with, then the
// bits in the order of the file kind (DSF least significant bit first, DFF most significant first).
TEST(DsdToPcm, OutputIsTheFilterOverTheBitsInFileOrder) {
    const std::vector<uint8_t> bytes = {0x01, 0x80, 0x37, 0xC4, 0x00, 0xFF, 0x5A, 0x0F,
                                        0xE1, 0x22, 0x9B, 0x70, 0x3C, 0x81, 0x44, 0xFE};
    for (bool lsb_first : {true, false}) {
        DsdToPcm converter = design_dsd_filter(1, std::nullopt, kDsd64, lsb_first, 64);
        std::vector<float> sequence;
        for (size_t k = 0; k < 64; ++k) sequence.push_back(k % 2 == 0 ? 1.0f : -1.0f);
        for (uint8_t byte : bytes) {
            for (int j = 0; j < 8; ++j) sequence.push_back((byte >> (lsb_first ? j : 7 - j)) & 1 ? 1.0f : -1.0f);
        }
        float expected = 0.0f;
        for (size_t i = 0; i < 64; ++i) expected += converter.coefficients[i] * sequence[128 + i];

        std::vector<float> out;
        feed_dsd_to_pcm(converter, bytes, out);
        ASSERT_EQ(out.size(), 1u);  // outputs at bits 64 (discarded) and 128
        EXPECT_EQ(out[0], expected) << (lsb_first ? "lsb first" : "msb first");
    }
}

TEST(DsdToPcm, ByteInterleavedStereoGivesOneOutputPer16Bytes) {
    DsdToPcm converter = design_dsd_filter(2, std::nullopt, kDsd64, false, 64);
    std::vector<float> out;
    feed_dsd_to_pcm(converter, std::vector<uint8_t>(16, 0xFF), out);
    EXPECT_TRUE(out.empty());  // the one output per channel is the one discarded
    EXPECT_EQ(converter.skip_outputs, (std::vector<size_t>{0, 0}));
    feed_dsd_to_pcm(converter, std::vector<uint8_t>(16, 0xFF), out);
    EXPECT_EQ(out.size(), 2u);
}

TEST(DsdToPcm, AlternatingSilencePatternGivesNearZero) {
    for (uint8_t byte : {uint8_t(0x55), uint8_t(0xAA)}) {
        DsdToPcm converter = design_dsd_filter(2, 4096, kDsd64, true, 256);
        std::vector<float> out;
        feed_dsd_to_pcm(converter, std::vector<uint8_t>(8192, byte), out);
        ASSERT_EQ(out.size(), 508u * 2);
        for (float v : out) EXPECT_LT(std::fabs(v), 1e-4f);
    }
}

// A sigma-delta stream of a 1 kHz sine made here converts to that tone at 44.1 kHz, in both file
// layouts, whether it is fed at once or in pieces of whole frames.
TEST(DsdToPcm, SigmaDeltaSineConvertsToTheSameTone) {
    const size_t bits = 44 * 4096 * 8;  // about 0.5 s of whole 4096-byte blocks
    const std::vector<std::vector<uint8_t>> channel_bits = {sigma_delta_bits(1000.0, 0.5, bits),
                                                            sigma_delta_bits(1000.0, 0.25, bits)};
    for (std::optional<uint32_t> block : {std::optional<uint32_t>(4096), std::optional<uint32_t>()}) {
        const bool lsb_first = block.has_value();
        const std::vector<uint8_t> bytes = pack(channel_bits, block);

        DsdToPcm whole = design_dsd_filter(2, block, kDsd64, lsb_first, 256);
        std::vector<float> pcm;
        feed_dsd_to_pcm(whole, bytes, pcm);
        ASSERT_EQ(pcm.size() / 2, bits / 64 - 4);

        for (size_t ch = 0; ch < 2; ++ch) {
            const auto fit = test_support::fit_sine(pcm, 2, ch, 1000.0, 44100.0, 1000, pcm.size() / 2);
            EXPECT_NEAR(fit.amplitude, ch == 0 ? 0.5 : 0.25, 0.01) << "channel " << ch;
            EXPECT_LT(fit.thd_plus_n_db, -50.0) << "channel " << ch;
        }

        DsdToPcm pieces = design_dsd_filter(2, block, kDsd64, lsb_first, 256);
        const size_t frame = pieces.frame_bytes();
        std::vector<float> pieced;
        for (size_t start = 0, n = 1; start < bytes.size(); start += n * frame, n = n % 5 + 1) {
            const size_t end = std::min(bytes.size(), start + n * frame);
            feed_dsd_to_pcm(pieces, std::span(bytes).subspan(start, end - start), pieced);
        }
        EXPECT_EQ(pieced, pcm);  // the filter carries its history from one feed to the next
    }
}

// The filter one bit at a time, as plainly as it can be written: every channel's ring of the last
// `taps` bits, evaluated in coefficient order at every 64th bit.
std::vector<float> reference_pcm(const DsdToPcm& fresh, std::span<const uint8_t> bytes) {
    const size_t taps = fresh.taps, channels = fresh.channels;
    std::vector<std::vector<float>> rings(channels, std::vector<float>(taps));
    for (auto& ring : rings)
        for (size_t k = 0; k < taps; ++k) ring[k] = k % 2 == 0 ? 1.0f : -1.0f;
    std::vector<size_t> positions(channels, 0), counters(channels, 0), skips(channels, taps / 64);
    std::vector<std::vector<float>> outputs(channels);
    auto bit_step = [&](size_t ch, bool bit) {
        rings[ch][positions[ch]] = bit ? 1.0f : -1.0f;
        positions[ch] = (positions[ch] + 1) % taps;
        if (++counters[ch] < 64) return;
        counters[ch] = 0;
        float y = 0.0f;
        for (size_t i = 0; i < taps; ++i) y += fresh.coefficients[i] * rings[ch][(positions[ch] + i) % taps];
        if (skips[ch] > 0) --skips[ch];
        else outputs[ch].push_back(y);
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const size_t ch = fresh.block_size ? i / *fresh.block_size % channels : i % channels;
        for (int j = 0; j < 8; ++j) bit_step(ch, (bytes[i] >> (fresh.lsb_first ? j : 7 - j)) & 1);
    }
    std::vector<float> out;
    for (size_t f = 0; f < outputs[channels - 1].size(); ++f)
        for (size_t ch = 0; ch < channels; ++ch) out.push_back(outputs[ch][f]);
    return out;
}

// Outputs are evaluated several at a time; each must still be exactly the ordered sum over its own
// window, across feeds of every size and for ring lengths that are not a multiple of 8 bits.
TEST(DsdToPcm, EveryOutputIsExactlyTheOrderedSumOverItsWindow) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(3 * 2 * 4096 * 3);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    for (size_t taps : {64u, 256u, 300u}) {
        for (uint32_t channels : {1u, 2u, 3u}) {
            for (std::optional<uint32_t> block : {std::optional<uint32_t>(4096), std::optional<uint32_t>()}) {
                SCOPED_TRACE(testing::Message() << taps << " taps, " << channels << " channels, "
                                                << (block ? "blocks" : "bytes"));
                DsdToPcm converter = design_dsd_filter(channels, block, kDsd64, block.has_value(), taps);
                const size_t frame = converter.frame_bytes();
                const size_t usable = bytes.size() / frame * frame;
                const std::vector<float> expected = reference_pcm(converter, std::span(bytes).first(usable));
                std::vector<float> pcm;
                // Feeds of 1, 2, 3, ... frames in turn.
                for (size_t start = 0, n = 1; start < usable; start += n * frame, ++n)
                    feed_dsd_to_pcm(converter, std::span(bytes).subspan(start, std::min(n * frame, usable - start)), pcm);
                ASSERT_EQ(pcm.size(), expected.size());
                for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], expected[i]) << "sample " << i;
            }
        }
    }
}

TEST(DsdToPcm, NoChannelsOrEmptyBlocksConvertNothing) {
    std::vector<float> out;
    DsdToPcm no_channels = design_dsd_filter(0, std::nullopt, kDsd64, false, 256);
    feed_dsd_to_pcm(no_channels, std::vector<uint8_t>(64, 0xFF), out);
    DsdToPcm empty_blocks = design_dsd_filter(2, 0, kDsd64, true, 256);
    feed_dsd_to_pcm(empty_blocks, std::vector<uint8_t>(64, 0xFF), out);
    EXPECT_TRUE(out.empty());
}

TEST(DopPacker, ResetClearsTheFirstStateByteAndTheCounter) {
    DopPacker packer = DopPacker::create(2, std::nullopt, kDsd64, false);
    EXPECT_EQ(packer.frame_rate, 176400u);
    EXPECT_EQ(packer.states.size(), 2u);
    packer.states = {{{1, 2}}, {{3, 4}}};
    packer.counter = 9;
    packer.reset();
    EXPECT_EQ(packer.states, (std::vector<std::array<uint8_t, 2>>{{{0, 2}}, {{0, 4}}}));
    EXPECT_EQ(packer.counter, 0u);
}

}  // namespace
}  // namespace orrisong::audio_format::dsd
