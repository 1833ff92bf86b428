// Spectral time stretching of interleaved float audio: short-time Fourier analysis, per-bin phase
// prediction with phase propagation across neighbouring bins, and overlap-add synthesis. Pitch is
// kept; only the duration changes, in the ratio of the frame counts given to each process() call.
//
// Work is done in blocks of `block` frames advanced by `interval` output frames; each output interval
// starts a new analysis of the most recent input. A block's work is cut into numbered sub-steps so
// that a caller may spread it over the interval (spread mode) and bound the work per output frame.
// Everything is sized by configure(); the audio path does not allocate in the usual case.
// No internal locking: one thread at a time. Methods throw only std::exception subclasses (invalid
// arguments, memory exhaustion); the C interface turns them into null or false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "stretch_dsp/stft.h"

namespace stretch_dsp {

struct BandState {
    Complex input;       // this block's spectrum value
    Complex prev_input;  // the value one interval earlier
    Complex output;      // the output value
    float energy = 0.0f;
};

struct BandPrediction {
    float energy = 0.0f;  // predicted output energy
    Complex input;        // input value at the mapped position
};

struct BinMapEntry {
    float input_bin = 0.0f;  // fractional input bin that feeds this output bin
    float gradient = 1.0f;   // d input_bin / d output bin
};

struct SpectralPeak {
    float input_bin = 0.0f;
    float output_bin = 0.0f;
};

// Interleaved audio: sample (frame f, channel c) at data[f * stride + c].
struct InputView {
    const float* data = nullptr;
    size_t stride = 0;
};
struct OutputView {
    float* data = nullptr;
    size_t stride = 0;
};

// Fills `bin_map` (its size is the band count) from peaks in increasing order: below the first
// peak and above the last the offset between input and output bin is that peak's; between two
// peaks it moves from one offset to the next along a smoothstep, the gradient being its derivative.
void map_bins_from_peaks(const std::vector<SpectralPeak>& peaks, std::vector<BinMapEntry>& bin_map);

class SpectralStretcher {
public:
    static constexpr uint32_t kDefaultSeed = 0x57524554;

    explicit SpectralStretcher(uint32_t seed = kDefaultSeed);

    void configure(size_t channels, size_t block, size_t interval, bool spread_steps);
    // Produces `output_frames` frames from `input_frames` frames; either count may be 0.
    void process(InputView input, int64_t input_frames, OutputView output, int64_t output_frames);
    // Loads the input history without output and marks the next block as a jump whose time factor
    // follows the playback rate (when earlier output phases are carried; a block without them keeps
    // the input's own phase relations).
    void seek(InputView input, int64_t frames, double playback_rate);
    // Writes the fading tail (at most `block` frames) and clears the signal state.
    void flush(OutputView output, int64_t frames);
    void reset();

    int64_t input_latency() const;
    int64_t output_latency() const;

    // Tuning; none of it is reachable through the C interface.
    void set_frequency_multiplier(float multiplier) { frequency_multiplier_ = multiplier; }
    void set_tonality_limit(float limit) { tonality_limit_ = limit; }
    void set_frequency_map(std::function<float(float)> map) { frequency_map_ = std::move(map); }
    void set_formant_compensation(bool on) { formant_compensation_ = on; }
    void set_formant_factor(float factor) { formant_factor_ = factor; }
    void set_formant_frequency_factor(float factor) { formant_frequency_factor_ = factor; }
    void set_formant_base_frequency(float frequency) { formant_base_frequency_ = frequency; }

    // Observers of the current block, for callers that spread work and for checks.
    size_t channels() const { return channels_; }
    size_t bands() const { return bands_; }
    size_t block() const { return stft_.block; }
    size_t interval() const { return stft_.interval; }
    float time_factor() const { return time_factor_; }
    uint64_t steps_total() const { return steps_total_; }
    uint64_t spectral_steps() const { return spectral_steps_; }
    bool new_input() const { return new_input_; }
    bool reanalyse() const { return reanalyse_; }
    bool active() const { return active_; }
    const Stft& stft() const { return stft_; }
    const std::vector<BinMapEntry>& bin_map() const { return bin_map_; }

private:
    struct RingSnapshot {
        size_t pos = 0;
        std::vector<float> data;
    };

    void clear_block_state();
    void take_snapshots();
    void write_frames(InputView input, int64_t first, int64_t count);
    void start_block(int64_t k, InputView input, int64_t input_frames, int64_t output_frames, int64_t& written);
    void run_substep(uint64_t n);
    void exchange_output_snapshot();

    // The spectral step (spectral_step.cpp).
    void process_spectrum(uint64_t n);
    void phase_advance(size_t channel);
    void predict(size_t channel);
    void output_bins(size_t eighth);
    void smooth_energies(int step, float hops);
    void find_peaks();
    void correct_formants(int step);
    float estimate_formant_base();
    float map_frequency(float f) const;
    // A field of the channel's band states interpolated linearly at a fractional band; 0 outside.
    Complex interp(size_t channel, Complex BandState::*field, float position) const;
    BandState& band(size_t channel, size_t k) { return band_states_[channel * bands_ + k]; }
    BandPrediction& prediction(size_t channel, size_t k) { return predictions_[channel * bands_ + k]; }

    // Block scheduling.
    bool spread_steps_ = false;
    int64_t step_pos_ = -1;
    uint64_t steps_total_ = 0;
    uint64_t steps_done_ = 0;
    bool new_input_ = false;
    bool reanalyse_ = false;
    bool remap_active_ = false;
    bool formant_active_ = false;
    float time_factor_ = 0.0f;
    uint64_t silent_frames_ = 0;
    bool active_ = true;

    // Tuning.
    float frequency_multiplier_ = 1.0f;
    float tonality_limit_ = 0.5f;
    std::function<float(float)> frequency_map_;
    bool formant_compensation_ = false;
    float formant_factor_ = 1.0f;
    float formant_frequency_factor_ = 1.0f;
    float formant_base_frequency_ = 0.0f;

    Stft stft_;
    RingSnapshot input_snapshot_;
    RingSnapshot output_snapshot_;
    std::vector<float> weights_snapshot_;
    std::vector<float> channel_buffer_;
    size_t channels_ = 0;
    size_t bands_ = 0;
    // Input position (relative to the current call's first input frame) of the previous block.
    // Kept in 64 bits so that long runs of calls without a block cannot overflow it.
    int64_t prev_block_input_ = -1;
    bool jump_pending_ = false;
    float seek_time_factor_ = 1.0f;

    // Spectral state.
    std::vector<BandState> band_states_;
    std::vector<SpectralPeak> peaks_;
    std::vector<float> energy_;
    std::vector<float> smoothed_energy_;
    std::vector<BinMapEntry> bin_map_;
    std::vector<BandPrediction> predictions_;
    std::mt19937 random_;
    uint64_t spectral_steps_ = 0;
    float smoothing_state_ = 0.0f;
    float formant_peak_sum_ = 0.0f;
    float formant_level_sum_ = 0.0f;
    float formant_base_bins_ = 0.0f;
    std::vector<float> formant_envelope_;
};

}  // namespace stretch_dsp
