#include "audio_format/dsd/dsd_to_pcm.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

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

// y = sum of h[i] x window[i] over i in order, in single precision, for kBatchOutputs windows that
// start kDecimation bits apart. The sums are independent, so they proceed side by side.
inline void evaluate_batch(const float* h, const float* first_window, size_t taps, float* y) {
    static_assert(kBatchOutputs == 8);
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, a4 = 0.0f, a5 = 0.0f, a6 = 0.0f, a7 = 0.0f;
    const float* w = first_window;
    for (size_t i = 0; i < taps; ++i) {
        const float hi = h[i];
        a0 += hi * w[i];
        a1 += hi * w[i + 1 * kDecimation];
        a2 += hi * w[i + 2 * kDecimation];
        a3 += hi * w[i + 3 * kDecimation];
        a4 += hi * w[i + 4 * kDecimation];
        a5 += hi * w[i + 5 * kDecimation];
        a6 += hi * w[i + 6 * kDecimation];
        a7 += hi * w[i + 7 * kDecimation];
    }
    y[0] = a0, y[1] = a1, y[2] = a2, y[3] = a3, y[4] = a4, y[5] = a5, y[6] = a6, y[7] = a7;
}

inline float evaluate_one(const float* h, const float* window, size_t taps) {
    float y = 0.0f;
    for (size_t i = 0; i < taps; ++i) y += h[i] * window[i];
    return y;
}

// Evaluates the channel's pending outputs, drops those still to be skipped, appends the rest, and
// keeps only the newest `taps` bits of the history.
void flush_pending(DsdToPcm& c, uint32_t channel, std::vector<float>& output) {
    const size_t taps = c.taps;
    float* history = c.histories[channel].data();
    const size_t length = c.history_lengths[channel];
    const uint32_t count = c.pending_outputs[channel];
    if (count > 0) {
        // The last pending window ends where the bits since the last evaluation point begin.
        const size_t last_end = length - c.bit_counters[channel];
        const float* first_window = history + (last_end - taps - size_t(count - 1) * kDecimation);
        float y[kBatchOutputs];
        if (count == kBatchOutputs) {
            evaluate_batch(c.coefficients.data(), first_window, taps, y);
        } else {
            for (uint32_t j = 0; j < count; ++j)
                y[j] = evaluate_one(c.coefficients.data(), first_window + size_t(j) * kDecimation, taps);
        }
        for (uint32_t j = 0; j < count; ++j) {
            if (c.skip_outputs[channel] > 0) {
                --c.skip_outputs[channel];
                continue;
            }
            output.push_back(y[j]);
        }
        c.pending_outputs[channel] = 0;
    }
    if (length > taps) {
        std::copy(history + (length - taps), history + length, history);
        c.history_lengths[channel] = taps;
    }
}

// One byte of one channel: its 8 bits into the ring and the history, and a filter output due when
// they complete 64 bits since the last one. Bits arrive a byte at a time, so the count reaches 64
// exactly at a byte's end.
inline void push_byte(DsdToPcm& c, uint32_t channel, const std::array<float, 8>& bits, std::vector<float>& output) {
    float* ring = c.rings[channel].data();
    float* history = c.histories[channel].data();
    const size_t taps = c.taps;
    size_t position = c.ring_positions[channel];
    const size_t length = c.history_lengths[channel];
    // Whole-byte copies: a ring whose length is a multiple of 8 never wraps inside a byte.
    std::memcpy(history + length, bits.data(), sizeof bits);
    if (position + 8 <= taps) {
        std::memcpy(ring + position, bits.data(), sizeof bits);
        position += 8;
        if (position == taps) position = 0;
    } else {
        for (float bit : bits) {
            ring[position] = bit;
            if (++position == taps) position = 0;
        }
    }
    c.ring_positions[channel] = position;
    c.history_lengths[channel] = length + 8;

    c.bit_counters[channel] += 8;
    if (c.bit_counters[channel] < kDecimation) return;
    c.bit_counters[channel] = 0;
    if (++c.pending_outputs[channel] == kBatchOutputs) flush_pending(c, channel, output);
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

    std::vector<float> silence(n);
    for (size_t i = 0; i < n; ++i) silence[i] = i % 2 == 0 ? 1.0f : -1.0f;
    c.rings.assign(channels, silence);
    // The history starts as the ring read from its oldest slot (slot 0), with room for the bits of
    // a whole batch of outputs after it.
    std::vector<float> history(n + size_t(kBatchOutputs) * kDecimation);
    std::copy(silence.begin(), silence.end(), history.begin());
    c.histories.assign(channels, history);
    c.history_lengths.assign(channels, n);
    c.pending_outputs.assign(channels, 0);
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

    for (uint32_t ch = 0; ch < channels; ++ch) flush_pending(c, ch, c.channel_outputs[ch]);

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
