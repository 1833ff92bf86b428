// Configuration, processing loop, seek, flush and reset of the spectral stretcher; the spectral
// step itself is in spectral_step.cpp.
#include "stretch_dsp/spectral_stretcher.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace stretch_dsp {
namespace {

// A limit on the sum of squares over a whole call and all channels, not on one sample.
constexpr float kSilence = 1e-15f;

// Throws instead of wrapping round, as a wrapped product would give buffers smaller than the loops
// that fill them.
size_t checked_mul(size_t a, size_t b) {
    size_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) throw std::length_error("stretch: size overflow");
    return product;
}

size_t checked_add(size_t a, size_t b) {
    size_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw std::length_error("stretch: size overflow");
    return sum;
}

// Input samples enter the analysis only as finite values of sane size: a single NaN or infinity
// (a damaged float file) would otherwise spread through the carried phase state and silence
// every later block until a reset, and magnitudes far beyond full scale overflow the energies.
inline float sanitise(float x) {
    constexpr float kLimit = 65536.0f;
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -kLimit, kLimit);
}

}  // namespace

SpectralStretcher::SpectralStretcher(uint32_t seed) : random_(seed) {}

// Sizes all buffers for the given layout, so that later blocks can copy into existing storage. The
// Stft must be configured and reset before the snapshots are taken, and its band count must be
// known before the per-band arrays are sized.
void SpectralStretcher::configure(size_t channels, size_t block, size_t interval, bool spread_steps) {
    if (channels == 0) throw std::invalid_argument("stretch: no channels");
    if (block == 0) throw std::invalid_argument("stretch: empty block");
    if (interval == 0) throw std::invalid_argument("stretch: empty interval");
    spread_steps_ = spread_steps;
    channels_ = channels;

    const size_t history = checked_add(block, checked_add(interval, 1));
    // The products are discarded; the calls are made for the exception, before the Stft allocates
    // anything.
    checked_mul(history, channels);  // the input ring
    checked_mul(block, channels);    // the output ring
    stft_.configure(channels, channels, block, interval + 1, 0);
    stft_.set_window(interval, WindowShape::Kaiser);
    stft_.reset(0.1f);
    take_snapshots();

    // Holds one channel of the longest history that is written at once, a block plus an interval.
    // write_frames() relies on its callers to stay within that.
    channel_buffer_.assign(block + interval, 0.0f);
    bands_ = stft_.bands;
    const size_t cells = checked_mul(channels, bands_);
    band_states_.assign(cells, BandState{});
    predictions_.assign(cells, BandPrediction{});
    peaks_.clear();
    // Two peaks are separated by at least one bin, so an even number of bands holds at most half
    // as many peaks and find_peaks() does not have to grow the list.
    peaks_.reserve(bands_ / 2);
    energy_.assign(bands_, 0.0f);
    smoothed_energy_.assign(bands_, 0.0f);
    bin_map_.assign(bands_, BinMapEntry{});
    // The two extra cells stay zero and let correct_formants() interpolate at and just past the
    // top band.
    formant_envelope_.assign(bands_ + 2, 0.0f);
    clear_block_state();
}

void SpectralStretcher::clear_block_state() {
    // Read as an unsigned number, -1 exceeds every possible interval length, so the next output
    // frame in process() starts a new block.
    step_pos_ = -1;
    steps_total_ = steps_done_ = 0;
    new_input_ = reanalyse_ = remap_active_ = formant_active_ = false;
    time_factor_ = 0.0f;
}

// Besides the contents this gives the copies the size of the live rings, which the later
// assignments and swaps count on.
void SpectralStretcher::take_snapshots() {
    input_snapshot_.pos = stft_.input_pos;
    input_snapshot_.data = stft_.input_ring;
    output_snapshot_.pos = stft_.output_pos;
    output_snapshot_.data = stft_.output_ring;
    weights_snapshot_ = stft_.weights;
}

int64_t SpectralStretcher::input_latency() const {
    const auto block = static_cast<int32_t>(stft_.block);
    // The two halves of the block are shared between input and output latency so that they add up
    // to it even when it is odd: a block of 5 gives 3 here and 2 there.
    return int64_t{block - block / 2};
}

int64_t SpectralStretcher::output_latency() const {
    const auto block = static_cast<int32_t>(stft_.block);
    const auto interval = static_cast<int32_t>(stft_.interval);
    // Spreading the work delays the output by one more interval, since a block's synthesis is read
    // after the interval in which it was computed.
    return int64_t{(spread_steps_ ? interval : 0) + block / 2};
}

// Writes input frames first .. first + count - 1 of every channel into the input ring and moves the
// write position past them.
void SpectralStretcher::write_frames(InputView input, int64_t first, int64_t count) {
    // Callers may pass zero or a negative count when nothing new has to be written.
    if (count <= 0) return;
    const auto n = static_cast<size_t>(count);
    for (size_t c = 0; c < channels_; ++c) {
        const float* src = input.data + static_cast<size_t>(first) * input.stride + c;
        for (size_t j = 0; j < n; ++j) channel_buffer_[j] = sanitise(src[j * input.stride]);
        stft_.write_input(c, 0, n, channel_buffer_.data());
    }
    // The position moves once, after all channels, so that they are written to the same slots.
    // write_input() itself leaves it alone.
    stft_.input_pos = (stft_.input_pos + n) % stft_.ring_length;
}

// Decides first whether the call is silent, then produces output frame by frame. A new block
// starts whenever an interval has been used up, its substeps run at once or spread over the
// interval, and one frame is read from the output ring. Input is written up to each block's
// position as the blocks start, and the rest at the end.
void SpectralStretcher::process(InputView input, int64_t input_frames, OutputView output, int64_t output_frames) {
    if (input_frames < 0 || output_frames < 0) throw std::invalid_argument("stretch: negative frame count");
    if ((input_frames > 0 && input.data == nullptr) || (output_frames > 0 && output.data == nullptr))
        throw std::invalid_argument("stretch: missing buffer");
    const int64_t history = static_cast<int64_t>(stft_.block + stft_.interval);
    const auto in_frames = static_cast<size_t>(input_frames);

    float sum = 0.0f;
    for (size_t f = 0; f < in_frames; ++f)
        for (size_t c = 0; c < channels_; ++c) {
            const float v = input.data[f * input.stride + c];
            sum += v * v;
        }
    // A NaN in the input makes the sum NaN and this test false, so such a call counts as sound and
    // goes through the normal path, where samples are sanitised on writing.
    if (sum < kSilence) {
        // Silence from earlier calls must add up to two blocks before processing stops, so that
        // the tail of earlier sound can still play out.
        if (silent_frames_ >= 2 * uint64_t{stft_.block}) {
            // Long silence: pass the input through and forget the block state once.
            if (active_) {
                active_ = false;
                clear_block_state();
                std::fill(band_states_.begin(), band_states_.end(), BandState{});
            }
            for (int64_t k = 0; k < output_frames; ++k)
                for (size_t c = 0; c < channels_; ++c)
                    output.data[static_cast<size_t>(k) * output.stride + c] =
                        input_frames <= 0 ? 0.0f
                                          : input.data[static_cast<size_t>(k % input_frames) * input.stride + c];
            // The input history is kept up to date even while bypassed, so the first block after
            // the silence analyses the right frames. Older frames than the history holds are
            // skipped.
            const int64_t n = std::min(input_frames, history);
            write_frames(input, input_frames - n, n);
            return;
        }
        silent_frames_ += in_frames;
    } else {
        active_ = true;
        silent_frames_ = 0;
    }

    // Counts how many of this call's input frames are already in the ring; start_block() moves it
    // forward.
    int64_t written = 0;
    for (int64_t k = 0; k < output_frames; ++k) {
        if (static_cast<uint64_t>(step_pos_) >= stft_.interval) start_block(k, input, input_frames, output_frames, written);
        uint64_t limit = steps_total_;
        if (spread_steps_) {
            // The share grows evenly with the position in the interval, and the 0.999 makes
            // rounding unable to leave the last substep undone. For an interval of 4 and 10
            // substeps the limits are 2, 5, 8 and 10.
            const float share = static_cast<float>(step_pos_ + 1) / static_cast<float>(stft_.interval) *
                                (static_cast<float>(steps_total_) + 0.999f);
            limit = std::min<uint64_t>(steps_total_, static_cast<uint64_t>(std::floor(share)));
        }
        while (steps_done_ < limit) run_substep(steps_done_++);
        step_pos_ += 1;

        // Between the two exchanges the read and the advance act on the copy; the second one puts
        // the live rings back for the next substeps. They must stay paired.
        if (spread_steps_) exchange_output_snapshot();
        for (size_t c = 0; c < channels_; ++c)
            stft_.read_output(c, 0, 1, output.data + static_cast<size_t>(k) * output.stride + c);
        stft_.advance_output(1);
        if (spread_steps_) exchange_output_snapshot();
    }
    const int64_t n = std::min(input_frames - written, history);
    write_frames(input, input_frames - n, n);
    // Makes the position relative to the next call's input. A block at frame 900 of a 1000-frame
    // call becomes -100, so a next block at frame 150 sees a step of 250.
    prev_block_input_ -= input_frames;
}

// In spread mode output is read from the copy taken at the block start, while the block's synthesis
// goes into the live rings one interval ahead.
void SpectralStretcher::exchange_output_snapshot() {
    // Swapping exchanges the buffers without copying samples, which matters because it happens
    // twice per output frame.
    std::swap(stft_.output_pos, output_snapshot_.pos);
    stft_.output_ring.swap(output_snapshot_.data);
    stft_.weights.swap(weights_snapshot_);
}

// Brings the input ring up to the block's position, freezes what the substeps will read, and
// decides which stages this block needs and how many substeps they make.
void SpectralStretcher::start_block(int64_t k, InputView input, int64_t input_frames, int64_t output_frames,
                                    int64_t& written) {
    step_pos_ = 0;
    steps_done_ = 0;
    steps_total_ = 0;

    // The input position of this output frame, kept inside the call's input so that the frames
    // written below always exist.
    const float position = std::round(static_cast<float>(k) * static_cast<float>(input_frames) /
                                      static_cast<float>(output_frames));
    int64_t v = static_cast<int64_t>(std::clamp(position, 0.0f, static_cast<float>(input_frames)));
    // A large frame count can round up when converted to float, so the limit is applied once more
    // in integers.
    v = std::min(v, input_frames);
    const int64_t step = v - prev_block_input_;
    prev_block_input_ = v;

    const int64_t history = static_cast<int64_t>(stft_.block + stft_.interval);
    const int64_t n = std::min(v - written, history);
    write_frames(input, v - n, n);
    written = std::max(written, v);

    // The substeps may run over many output frames while process() goes on writing input, so the
    // analysis reads this frozen copy and not the live ring.
    input_snapshot_.pos = stft_.input_pos;
    input_snapshot_.data = stft_.input_ring;  // same size: copies without allocating

    if (spread_steps_) {
        // The copy must be taken before the live position moves on: it keeps the position for
        // reading, while the live rings receive this block one interval later.
        output_snapshot_.pos = stft_.output_pos;
        output_snapshot_.data = stft_.output_ring;
        weights_snapshot_ = stft_.weights;
        stft_.advance_output(stft_.interval);
    }

    const auto interval = static_cast<int64_t>(stft_.interval);
    // If the input position has not moved, the spectra of the previous block are used again and no
    // analysis is counted.
    new_input_ = jump_pending_ || step > 0;
    remap_active_ = static_cast<bool>(frequency_map_) || frequency_multiplier_ != 1.0f;
    reanalyse_ = false;
    if (new_input_) {
        // The phase change must be measured over one interval. If the input advanced by that much,
        // give or take a frame, the previous spectrum serves; otherwise a second analysis one
        // interval back is needed. With an interval of 100, a step of 50 (stretch by 2) needs it.
        reanalyse_ = jump_pending_ || std::llabs(step - interval) > 1;
        // One substep per channel to analyse and one to copy the spectra, doubled with the second
        // analysis.
        steps_total_ += (channels_ + 1) * (reanalyse_ ? 2 : 1);
    }
    formant_active_ = formant_factor_ != 1.0f || (formant_compensation_ && remap_active_);
    // A block with no output phases carried from an earlier one (after creation, a reset, a flush, a
    // long silence or blocks of silent input) has nothing to stay coherent with: it takes the input's
    // own phase relations between neighbouring bins (spacing 1). Spacing them for the stretch instead
    // reshapes that block in time, and the overlap-add then overshoots the steady level at the start.
    const bool carried = std::any_of(band_states_.begin(), band_states_.end(),
                                     [](const BandState& b) { return b.output != Complex{}; });
    if (!carried)
        time_factor_ = 1.0f;
    else
        time_factor_ = jump_pending_ ? seek_time_factor_
                                     : static_cast<float>(interval) / static_cast<float>(std::max<int64_t>(step, 1));
    // Cleared after the choices above, all of which still depend on it.
    jump_pending_ = false;

    // This sum must match the stages of process_spectrum() term by term. A stereo block with new
    // input, a second analysis and neither remapping nor formants has 3 + 1 + 2 + 8 = 14 spectral
    // steps, and 6 + 14 + 1 + 2 = 23 in total.
    spectral_steps_ = (new_input_ ? channels_ + 1 : 0) + (remap_active_ ? 4 : 0) + 1 + (formant_active_ ? 3 : 0) +
                      channels_ + 8;
    steps_total_ += spectral_steps_ + 1 + channels_;
}

// Runs substep n of the block: the earlier analysis if needed, the current analysis, the spectral
// step, the copy back, then one synthesis per channel. Each stage subtracts its own count, in the
// order in which start_block() added them up.
void SpectralStretcher::run_substep(uint64_t n) {
    const size_t ch = channels_;
    if (new_input_ && reanalyse_) {
        if (n < ch) {
            // Reads the input ending one interval earlier. Both analyses share the Stft's spectra,
            // so this result must be moved to prev_input before the second one overwrites it.
            stft_.analyse(n, stft_.interval, input_snapshot_.data, input_snapshot_.pos);
            return;
        }
        if (n == ch) {
            for (size_t c = 0; c < ch; ++c)
                for (size_t k = 0; k < bands_; ++k) band(c, k).prev_input = stft_.spectrum(c)[k];
            return;
        }
        n -= ch + 1;
    }
    if (new_input_) {
        if (n < ch) {
            stft_.analyse(n, 0, input_snapshot_.data, input_snapshot_.pos);
            return;
        }
        if (n == ch) {
            for (size_t c = 0; c < ch; ++c)
                for (size_t k = 0; k < bands_; ++k) band(c, k).input = stft_.spectrum(c)[k];
            return;
        }
        n -= ch + 1;
    }
    if (n < spectral_steps_) {
        process_spectrum(n);
        return;
    }
    n -= spectral_steps_;
    if (n == 0) {
        // The spectra buffer is reused for the output, so all channels are copied before the first
        // synthesis.
        for (size_t c = 0; c < ch; ++c)
            for (size_t k = 0; k < bands_; ++k) stft_.spectrum(c)[k] = band(c, k).output;
        return;
    }
    n -= 1;
    if (n < ch) stft_.synthesise(n);
}

// Replaces the whole input history with the last frames given, so that the next block has both a
// current and an interval-earlier spectrum to work from. Output already in the ring is left to
// play out.
void SpectralStretcher::seek(InputView input, int64_t frames, double playback_rate) {
    if (frames < 0) throw std::invalid_argument("stretch: negative frame count");
    if (frames > 0 && input.data == nullptr) throw std::invalid_argument("stretch: missing buffer");
    const size_t m = stft_.interval + stft_.block;
    channel_buffer_.assign(m, 0.0f);
    const auto count = static_cast<size_t>(frames);
    const size_t first = count > m ? count - m : 0;
    float sum = 0.0f;
    for (size_t c = 0; c < channels_; ++c) {
        for (size_t j = first; j < count; ++j) {
            const float v = sanitise(input.data[j * input.stride + c]);
            // Frames are aligned to the end of the buffer and a short input is preceded by zeros:
            // with m = 10 and 4 frames, frame 0 goes to index 6. For count > m the unsigned
            // difference wraps, but adding j, which starts at count - m, brings it back to 0.
            channel_buffer_[m - count + j] = v;
            sum += v * v;
        }
        stft_.write_input(c, 0, m, channel_buffer_.data());
    }
    stft_.input_pos = (stft_.input_pos + m) % stft_.ring_length;
    if (sum >= kSilence) {
        silent_frames_ = 0;
        active_ = true;
    }
    // Forces the next block to analyse twice, because the position change in the input no longer
    // says anything about the signal's own advance.
    jump_pending_ = true;
    // The stretch factor is the reciprocal of the rate, so rate 0.5 gives 2. Very small or zero
    // rates are capped at the interval, matching the smallest step of one frame in start_block().
    seek_time_factor_ = double(stft_.interval) * playback_rate > 1.0 ? static_cast<float>(1.0 / playback_rate)
                                                                     : static_cast<float>(stft_.interval);
}

void SpectralStretcher::flush(OutputView output, int64_t frames) {
    if (frames < 0) throw std::invalid_argument("stretch: negative frame count");
    if (frames > 0 && output.data == nullptr) throw std::invalid_argument("stretch: missing buffer");
    stft_.hold_weights(1.0f, 0);
    const auto count = static_cast<size_t>(frames);
    // a frames are written directly and b further samples are folded back. With a block of 100 and
    // 60 frames, a is 60 and b is 40: samples 60 to 99 are subtracted from frames 59 down to 20.
    // The sum stays within the block, so channel_buffer_ can hold it.
    const size_t a = std::min(stft_.block, count);
    const size_t b = std::min(stft_.block - a, count);
    for (size_t c = 0; c < channels_; ++c) {
        stft_.read_output(c, 0, a + b, channel_buffer_.data());
        for (size_t j = 0; j < a; ++j) output.data[j * output.stride + c] = channel_buffer_[j];
        // The samples past the end fold back, negated, so that the tail fades to zero.
        for (size_t j = 0; j < b; ++j) output.data[(count - 1 - j) * output.stride + c] -= channel_buffer_[a + j];
    }
    stft_.reset(0.1f);
    // The cleared outputs are what tells start_block() that no phases are carried over.
    for (BandState& state : band_states_) {
        state.output = {};
        state.prev_input = {};
    }
}

void SpectralStretcher::reset() {
    stft_.reset(0.1f);
    // Must follow the Stft's reset, so that the copies hold the cleared rings and not old sound.
    take_snapshots();
    // One before the start, so that a first block at input frame 0 sees a step of 1 and counts as
    // new input.
    prev_block_input_ = -1;
    std::fill(band_states_.begin(), band_states_.end(), BandState{});
    silent_frames_ = 0;
    jump_pending_ = false;
    clear_block_state();
    // Drops the running harmonic estimate, which would otherwise carry over from earlier sound.
    // random_ is not reseeded here, so its sequence continues across a reset.
    formant_peak_sum_ = formant_level_sum_ = 0.0f;
}

}  // namespace stretch_dsp
