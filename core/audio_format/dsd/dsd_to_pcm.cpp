#include "audio_format/dsd/dsd_to_pcm.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace orrisong::audio_format::dsd {

namespace {

// The 8 bits of every byte value as +1.0 / -1.0, in the order they are taken.
struct BitTable {
    std::array<std::array<float, 8>, 256> values{};
    explicit BitTable(bool lsb_first) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            for (unsigned j = 0; j < 8; ++j) {
                const unsigned bit = lsb_first ? j : 7 - j;
                values[byte][j] = ((byte >> bit) & 1u) ? 1.0f : -1.0f;
            }
        }
    }
};

const BitTable& bit_table(bool lsb_first) {
    static const BitTable lsb(true);
    static const BitTable msb(false);
    return lsb_first ? lsb : msb;
}

// One byte of one channel: its 8 bits into the ring, and the filter evaluated when they complete 64
// bits since the last evaluation. Bits arrive a byte at a time, so the count reaches 64 exactly at a
// byte's end.
inline void push_byte(DsdToPcm& c, uint32_t channel, const std::array<float, 8>& bits, std::vector<float>& output) {
    float* ring = c.rings[channel].data();
    const size_t taps = c.taps;
    size_t position = c.ring_positions[channel];
    for (float bit : bits) {
        ring[position] = bit;
        ring[position + taps] = bit;
        if (++position == taps) position = 0;
    }
    c.ring_positions[channel] = position;

    c.bit_counters[channel] += 8;
    if (c.bit_counters[channel] < kDecimation) return;
    c.bit_counters[channel] = 0;

    // The oldest bit sits at `position` (the slot written next); the mirrored copy makes the window
    // contiguous. Summed in coefficient order in single precision.
    const float* window = ring + position;
    const float* h = c.coefficients.data();
    float y = 0.0f;
    for (size_t i = 0; i < taps; ++i) y += h[i] * window[i];

    if (c.skip_outputs[channel] > 0) {
        --c.skip_outputs[channel];
        return;
    }
    output.push_back(y);
}

}  // namespace

DsdToPcm design_dsd_filter(uint32_t channels, std::optional<uint32_t> block_size, uint32_t dsd_rate, bool lsb_first,
                           uint64_t requested_taps) {
    DsdToPcm c;
    const size_t n = static_cast<size_t>(std::max<uint64_t>(kMinTaps, requested_taps));
    c.taps = n;
    c.channels = channels;
    c.block_size = block_size;
    c.output_rate = dsd_rate / kDecimation;
    c.lsb_first = lsb_first;

    // Windowed sinc in single precision: a low-pass at 1/128 of the DSD rate (the output rate's
    // Nyquist frequency), four-term Blackman-Harris window, then unit gain at DC.
    c.coefficients.resize(n);
    const float centre = 0.5f * static_cast<float>(n - 1);
    const float span = static_cast<float>(n - 1);
    for (size_t k = 0; k < n; ++k) {
        const float kf = static_cast<float>(k);
        const float d = kf - centre;
        const float sinc = std::fabs(d) < 1e-9f ? 0.015625f : std::sin(d * 0.049087387f) / (d * 3.1415927f);
        const float window = 0.35875f - 0.48829f * std::cos(6.2831855f * kf / span) +
                             0.14128f * std::cos(12.566371f * kf / span) - 0.01168f * std::cos(18.849556f * kf / span);
        c.coefficients[k] = window * sinc;
    }
    float sum = 0.0f;
    for (float h : c.coefficients) sum += h;
    if (std::fabs(sum) > 1e-9f) {
        for (float& h : c.coefficients) h /= sum;
    }

    std::vector<float> silence(2 * n);
    for (size_t i = 0; i < 2 * n; ++i) silence[i] = (i % n) % 2 == 0 ? 1.0f : -1.0f;
    c.rings.assign(channels, silence);
    c.ring_positions.assign(channels, 0);
    c.bit_counters.assign(channels, 0);
    c.skip_outputs.assign(channels, n / kDecimation);
    c.channel_outputs.resize(channels);
    return c;
}

void feed_dsd_to_pcm(DsdToPcm& c, std::span<const uint8_t> bytes, std::vector<float>& out) {
    const uint32_t channels = c.channels;
    if (channels == 0 || (c.block_size && *c.block_size == 0)) return;
    assert(bytes.size() % c.frame_bytes() == 0 && "the converter is fed whole frames");

    for (auto& list : c.channel_outputs) list.clear();
    const BitTable& table = bit_table(c.lsb_first);

    if (c.block_size) {
        const size_t block = *c.block_size;
        const size_t group = block * channels;
        for (size_t start = 0; start < bytes.size(); start += group) {
            const size_t group_end = std::min(bytes.size(), start + group);
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const size_t from = start + ch * block;
                if (from >= group_end) break;  // neither this channel nor the later ones get any
                const size_t to = std::min(from + block, group_end);
                auto& output = c.channel_outputs[ch];
                for (size_t i = from; i < to; ++i) push_byte(c, ch, table.values[bytes[i]], output);
            }
        }
    } else {
        uint32_t ch = 0;
        for (uint8_t byte : bytes) {
            push_byte(c, ch, table.values[byte], c.channel_outputs[ch]);
            if (++ch == channels) ch = 0;
        }
    }

    // Only whole frames leave: as many as the shortest channel holds.
    size_t frames = c.channel_outputs[0].size();
    for (const auto& list : c.channel_outputs) frames = std::min(frames, list.size());
    const size_t base = out.size();
    out.resize(base + frames * channels);
    float* dst = out.data() + base;
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t ch = 0; ch < channels; ++ch) *dst++ = c.channel_outputs[ch][f];
    }
}

DopPacker DopPacker::create(uint32_t channels, std::optional<uint32_t> block_size, uint32_t dsd_rate,
                            bool lsb_first) {
    DopPacker p;
    p.states.assign(channels, {0, 0});
    p.block_size = block_size;
    p.channels = channels;
    p.frame_rate = dsd_rate / 16;
    p.lsb_first = lsb_first;
    return p;
}

void DopPacker::reset() {
    for (auto& state : states) state[0] = 0;
    counter = 0;
}

}  // namespace orrisong::audio_format::dsd
