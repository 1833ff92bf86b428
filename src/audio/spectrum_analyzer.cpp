/*
 * Turns decoded audio into bar levels. process() mixes the input to mono, cuts it into overlapping
 * blocks and uses a credit counted in frames to choose which blocks analyse() transforms.
 * analyse() reduces the spectrum to one magnitude per band, moves a slow gain reference toward the
 * loudest band and scales the bars by it. Mono samples short of a full block wait for the next
 * call, and finished frames are collected first and queued together at the end.
 */
#include "audio/spectrum_analyzer.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/saturating.h"

namespace skiffdeck::audio {
namespace {

constexpr float kMinInterval = 0.033f;
constexpr float kAttack = 0.25f;
constexpr float kRelease = 3.0f;
constexpr float kGainFloor = 40.0f;
constexpr float kHeadroom = 1.15f;
constexpr float kKnee = 0.8f;
constexpr float kLevelFloor = 0.02f;
constexpr float kTwoPi = 6.28318530717958647692f;

// Band edge i in Hz: exp(ln 30 + i * ln(16000 / 30) / 32), in single precision as the bars expect.
float band_edge_hz(size_t i) { return std::exp((float(i) * 6.2791462f) * 0.03125f + 3.4011974f); }

}  // namespace

// Defined here so that the header needs no kissfft types; the destructor and moves below are
// defaulted after it because unique_ptr needs the complete type.
struct SpectrumAnalyzer::Plan {
    kiss_fftr_cfg cfg = nullptr;
    std::vector<kiss_fft_cpx> out = std::vector<kiss_fft_cpx>(kSpectrumBins);
    ~Plan() { kiss_fftr_free(cfg); }
};

// The transform and its buffers are made with the first block to analyse: a track's first decode
// step, on the way to its first sound, gives less than a block.
SpectrumAnalyzer::SpectrumAnalyzer() = default;

void SpectrumAnalyzer::make_plan() {
    plan_ = std::make_unique<Plan>();
    block_.assign(kSpectrumBlock, 0.0f);
    bins_.assign(kSpectrumBins, {});
    window_.resize(kSpectrumBlock);
    ready_.reserve(16);
    plan_->cfg = kiss_fftr_alloc(static_cast<int>(kSpectrumBlock), 0, nullptr, nullptr);
    // A Hann window: 0 at both ends, about 1 in the middle, so that the cut edges of a block don't
    // smear across the bins.
    for (size_t n = 0; n < kSpectrumBlock; ++n)
        window_[n] = 0.5f * (1.0f - std::cos((float(n) * kTwoPi) / 4095.0f));
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;
SpectrumAnalyzer::SpectrumAnalyzer(SpectrumAnalyzer&&) noexcept = default;
SpectrumAnalyzer& SpectrumAnalyzer::operator=(SpectrumAnalyzer&&) noexcept = default;

// Empty credit makes the next full block count as a first one: it is analysed at once, and
// analyse() then ignores the stale since_last_.
void SpectrumAnalyzer::reset() {
    mono_.clear();
    credit_.reset();
}

void SpectrumAnalyzer::process(std::span<const float> samples, uint16_t channels, uint32_t sample_rate,
                               uint64_t end_position, BoundedQueue<SpectrumFrame, kSpectrumQueueLimit>& queue) {
    if (channels == 0 || sample_rate == 0 || samples.empty()) return;
    if (mono_.capacity() == 0) mono_.reserve(8192);

    for (size_t frame = 0; frame + channels <= samples.size(); frame += channels) {
        float sum = -0.0f;
        for (size_t c = 0; c < channels; ++c) sum += samples[frame + c];
        mono_.push_back(sum / float(channels));
    }

    // The least distance between analysed blocks, in frames: 44100 Hz gives 1455. At least 1, so
    // that a tiny rate still leaves a usable gap.
    uint64_t gap = std::max<uint64_t>(orrisong::saturating_trunc<uint64_t>(float(sample_rate) * kMinInterval), 1);
    size_t consumed = 0;  // hops already taken off the front, dropped in one go at the end
    while (mono_.size() - consumed >= kSpectrumBlock) {
        // At 44100 Hz the first block is analysed and credit starts at 0. One hop gives 1024, too
        // little for 1455; the second gives 2048, so that block is analysed and 593 carries over,
        // which lets the very next hop qualify with 1617.
        if (!credit_ || *credit_ >= gap) {
            // The block in front: slide it to the start so that analyse() sees it at mono_[0].
            if (consumed > 0) {
                mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(consumed));
                consumed = 0;
            }
            // Must run before credit_ is updated below, as analyse() tells a first block by its
            // being empty.
            analyse(sample_rate, gap);
            since_last_ = 0;
            // Frames held after the block's centre, then scaled to interleaved samples. With 5000
            // mono frames, stereo and end_position 100000: 2952 frames, 5904 samples, position
            // 94096.
            uint64_t held = mono_.size() > 2048 ? mono_.size() - 2048 : 0;
            uint64_t back = held > std::numeric_limits<uint64_t>::max() / channels ? std::numeric_limits<uint64_t>::max()
                                                                                   : held * channels;
            uint64_t position = end_position > back ? end_position - back : 0;
            SpectrumFrame frame;
            frame.levels = levels_;
            frame.position = position;
            ready_.push_back(frame);
            // The carry-over is capped at one gap, so where a hop far exceeds the gap, credit
            // doesn't pile up.
            credit_ = credit_ ? std::min(*credit_ - gap, gap) : 0;
        }
        consumed += kSpectrumHop;
        if (credit_) credit_ = orrisong::saturating_add<uint64_t>(*credit_, kSpectrumHop);
        since_last_ = orrisong::saturating_add<uint64_t>(since_last_, kSpectrumHop);
    }
    if (consumed > 0) mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (ready_.empty()) return;
    // The lock the GUI thread takes is held only for the pushes, not for the transforms.
    std::lock_guard lock(queue.mutex);
    for (const SpectrumFrame& frame : ready_) queue.push(frame);
    ready_.clear();
}

void SpectrumAnalyzer::analyse(uint32_t sample_rate, uint64_t gap) {
    if (!plan_) make_plan();
    const float rate = float(sample_rate);
    uint64_t samples = credit_ ? since_last_ : gap;
    // The first block has no predecessor and counts as one gap; the cap of one second bounds a
    // single gain step.
    float dt = std::min(float(samples) / rate, 1.0f);

    for (size_t n = 0; n < kSpectrumBlock; ++n) block_[n] = mono_[n] * window_[n];
    kiss_fftr(plan_->cfg, block_.data(), plan_->out.data());
    for (size_t k = 0; k < kSpectrumBins; ++k) bins_[k] = {plan_->out[k].r, plan_->out[k].i};

    const float bin_width = rate * (1.0f / 4096.0f);
    const size_t last = kSpectrumBins - 1;
    for (size_t i = 0; i < kSpectrumBands; ++i) {
        float lo = band_edge_hz(i) / bin_width;
        float hi = band_edge_hz(i + 1) / bin_width;
        // Low bands are narrower than a bin, so the magnitude is interpolated at their geometric
        // centre. At 44100 Hz band 0 spans bins 2.79 to 3.39; its centre 3.07 takes about 93% of
        // bin 3 and 7% of bin 4.
        if (hi - lo < 1.0f) {
            float m = std::sqrt(lo * hi);
            size_t k = std::min<uint64_t>(orrisong::saturating_trunc<uint64_t>(std::floor(m)), last);
            size_t k1 = std::min(k + 1, last);
            float f = m - float(k);
            bands_[i] = (1.0f - f) * std::abs(bins_[k]) + f * std::abs(bins_[k1]);
        } else {
            // Wider bands take their strongest bin: at 44100 Hz the top band covers bins 1222 to
            // 1486. Powers are compared so that only the winner needs a square root.
            uint64_t start = orrisong::saturating_trunc<uint64_t>(std::ceil(lo));
            uint64_t end = orrisong::saturating_add<uint64_t>(orrisong::saturating_trunc<uint64_t>(std::floor(hi)), 1);
            end = std::max(end, orrisong::saturating_add<uint64_t>(start, 1));
            // At low sample rates a band can lie wholly above the last bin; start then reaches end
            // and the band reads 0.
            end = std::min<uint64_t>(end, kSpectrumBins);
            float best = 0.0f;
            bool any = false;
            for (uint64_t k = start; k < end; ++k) {
                float power = bins_[k].real() * bins_[k].real() + bins_[k].imag() * bins_[k].imag();
                if (std::isnan(power)) continue;
                if (!any || power > best) best = power;
                any = true;
            }
            bands_[i] = start < end ? std::sqrt(best) : 0.0f;
        }
    }

    float peak = 0.0f;
    for (float b : bands_)
        if (!std::isnan(b) && b > peak) peak = b;

    // Rises fast and falls slowly: over 2048 frames at 44100 Hz the reference covers about 17% of
    // the way up, but only 1.5% of the way down.
    float tau = peak > gain_ref_ ? kAttack : kRelease;
    gain_ref_ = gain_ref_ + (peak - gain_ref_) * (1.0f - std::exp(-dt / tau));
    // The floor keeps near-silence from being blown up to full bars, and also restores a reference
    // that became NaN.
    if (std::isnan(gain_ref_) || gain_ref_ < kGainFloor) gain_ref_ = kGainFloor;

    const float scale = gain_ref_ * kHeadroom;
    const float above_knee = 1.0f - kKnee;  // 0.19999999 in single precision
    for (size_t i = 0; i < kSpectrumBands; ++i) {
        float v = bands_[i] / scale;
        // Written as a negation so that NaN becomes 0 too.
        if (!(v > 0.0f)) v = 0.0f;
        // Above the knee the level bends toward 1 instead of clipping: 1.0 gives x = 1 and ends at
        // 0.9.
        if (v > kKnee) {
            float x = (v - kKnee) / above_knee;
            v = kKnee + above_knee * x / (x + 1.0f);
        }
        // Levels up to 0.02 show as nothing, 1 still maps to 1, and the root lifts quiet bars.
        levels_[i] = std::sqrt(std::max(v - kLevelFloor, 0.0f) / 0.98f);
    }
}

}  // namespace skiffdeck::audio
