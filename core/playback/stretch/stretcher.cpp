/*
 * Feeds interleaved samples to the spectral stretch library and passes what it returns through the
 * limiter. The first input fills a pre-roll of the library's input latency, used to seek the
 * instance; later input goes through process_block, which sizes its output from running totals and
 * drops the initial output latency. finish pushes the tail out with zeros, flushes the library,
 * drains the limiter and trims the surplus. The frame counters link these steps, so reset clears
 * them together with the instance.
 */
#include "playback/stretch/stretcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "common/saturating.h"
#include "stretch_dsp.h"

namespace orrisong::playback {
namespace {

constexpr uint64_t kMaxChannels = 2147483647;

std::string init_error(uint64_t channels) { return fmt::format("stretcher init ({} channels)", channels); }

}  // namespace

void Stretcher::Destroy::operator()(stretch_instance* instance) const { stretch_destroy(instance); }

Result<Stretcher> Stretcher::create(uint32_t rate, uint64_t channels, double ratio) {
    if (channels == 0 || channels > kMaxChannels) return fail(init_error(channels));
    // Written as a negated range test so that a NaN ratio is refused too.
    if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return fail(fmt::format("stretcher init: the speed ratio {} is outside {} to {} (speed or pitch out of range)", ratio,
                                kMinRatio, kMaxRatio));
    // A block is 80 ms and an interval a quarter of it: 48000 Hz gives 3840 and 960. The minimum
    // of 4 keeps the interval at 1 for very low rates.
    uint32_t block = saturating_trunc<uint32_t>(std::floor(0.08 * double(rate)));
    if (block < 5) block = 4;
    const uint32_t interval = block / 4;
    std::unique_ptr<stretch_instance, Destroy> handle(
        stretch_create(static_cast<uint32_t>(channels), block, interval));
    if (!handle) return fail(init_error(channels));
    return Stretcher(std::move(handle), rate, channels, ratio, block, interval);
}

// Members initialise in declaration order, so handle_ must stay declared before the latencies that
// query it, and output_latency_ before latency_left_. Negative latencies count as 0.
Stretcher::Stretcher(std::unique_ptr<stretch_instance, Destroy> handle, uint32_t rate, uint64_t channels,
                     double ratio, uint32_t block, uint32_t interval)
    : limiter_(rate, channels),
      handle_(std::move(handle)),
      channels_(channels),
      ratio_(ratio),
      block_(block),
      interval_(interval),
      input_latency_(static_cast<uint64_t>(std::max<int64_t>(0, stretch_input_latency(handle_.get())))),
      output_latency_(static_cast<uint64_t>(std::max<int64_t>(0, stretch_output_latency(handle_.get())))),
      latency_left_(output_latency_) {
    preroll_.reserve(input_latency_ * channels_);
}

Status Stretcher::start_after_preroll() {
    preroll_done_ = true;
    const uint64_t frames = preroll_.size() / channels_;
    if (!stretch_seek(handle_.get(), preroll_.data(), static_cast<int32_t>(frames), ratio_))
        return fail("stretcher pre-roll");
    return {};
}

Status Stretcher::push(const float* input, uint64_t count, std::vector<float>& out) {
    if (count == 0) return {};
    // Counted before the pre-roll takes its share, because finish sizes the whole output from the
    // frames pushed.
    frames_pushed_ += count / channels_;
    if (!preroll_done_) {
        const uint64_t need = input_latency_ * channels_;
        // With 2000 samples needed, 1500 held and 800 arriving, 500 complete the pre-roll and 300
        // go on to process_block.
        const uint64_t take = std::min<uint64_t>(count, need - preroll_.size());
        preroll_.insert(preroll_.end(), input, input + take);
        if (preroll_.size() < need) return {};
        TRY_VOID(start_after_preroll());
        input += take;
        count -= take;
    }
    return process_block(input, count, out);
}

void Stretcher::limit_frames(uint64_t from_frame, uint64_t to_frame, std::vector<float>& out) {
    for (uint64_t f = from_frame; f < to_frame; ++f)
        limiter_.process_frame(scratch_.data() + f * channels_, channels_, out);
}

Status Stretcher::process_block(const float* input, uint64_t count, std::vector<float>& out) {
    const uint64_t frames_in = count / channels_;
    frames_processed_ += frames_in;
    // Rounding the running total keeps errors from piling up: at ratio 1.5, three blocks of 100
    // frames reach targets 67, 133 and 200, so they request 67, 66 and 67.
    const uint64_t target = saturating_trunc<uint64_t>(std::round(double(frames_processed_) / ratio_));
    const uint64_t out_frames = target - std::min(target, frames_requested_);
    frames_requested_ = std::max(frames_requested_, target);
    constexpr uint64_t kMaxCall = std::numeric_limits<int32_t>::max();
    if (frames_in > kMaxCall || out_frames > kMaxCall) return fail("stretcher process");
    scratch_.resize(out_frames * channels_);
    if (!stretch_process(handle_.get(), frames_in ? input : nullptr, static_cast<int32_t>(frames_in),
                         out_frames ? scratch_.data() : nullptr, static_cast<int32_t>(out_frames)))
        return fail("stretcher process");
    const uint64_t drop = std::min(out_frames, latency_left_);
    latency_left_ -= drop;
    limit_frames(drop, out_frames, out);
    // Counts frames handed to the limiter, which may still hold some of them until finish drains
    // it.
    frames_delivered_ += out_frames - drop;
    return {};
}

Status Stretcher::finish(std::vector<float>& out) {
    const uint64_t expected = saturating_trunc<uint64_t>(std::round(double(frames_pushed_) / ratio_));
    const uint64_t need = input_latency_ * channels_;
    if (!preroll_done_) {
        // A stream shorter than the pre-roll is padded with silence; frames_pushed_ is not raised,
        // so `expected` still reflects real input.
        preroll_.resize(need, 0.0f);
        TRY_VOID(start_after_preroll());
    }
    const size_t start = out.size();
    // The pre-roll is no longer needed: its room carries the zeros that push the last input out.
    preroll_.assign(need, 0.0f);
    TRY_VOID(process_block(preroll_.data(), need, out));

    const uint64_t flush_frames = output_latency_;
    scratch_.resize(flush_frames * channels_);
    if (!stretch_flush(handle_.get(), flush_frames ? scratch_.data() : nullptr, static_cast<int32_t>(flush_frames)))
        return fail("stretcher flush");
    const uint64_t drop = std::min(flush_frames, latency_left_);
    latency_left_ -= drop;
    limit_frames(drop, flush_frames, out);
    frames_delivered_ += flush_frames - drop;

    // Drain the limiter's look-ahead with silence.
    const uint64_t pending = limiter_.filled();
    const std::vector<float> zeros(channels_, 0.0f);
    // A call may append nothing, so the loop counts the frames that come out, not the zeros fed
    // in.
    for (uint64_t emitted = 0; emitted < pending;) {
        const size_t before = out.size();
        limiter_.process_frame(zeros.data(), channels_, out);
        if (out.size() != before) ++emitted;
    }
    limiter_.reset();

    const uint64_t excess = frames_delivered_ > expected ? frames_delivered_ - expected : 0;
    // The surplus is cut from the end, but never more than this call appended, so output from
    // earlier pushes stays. At ratio 2, 101 pushed frames allow 51; if 60 were delivered, 9 go.
    const uint64_t cut = std::min<uint64_t>(excess * channels_, out.size() - start);
    out.resize(out.size() - cut);
    frames_delivered_ = std::min(frames_delivered_, expected);
    return {};
}

Status Stretcher::reset() {
    if (!stretch_reset(handle_.get())) return fail("stretcher reset");
    preroll_.clear();
    preroll_.reserve(input_latency_ * channels_);
    preroll_done_ = false;
    latency_left_ = output_latency_;
    frames_pushed_ = frames_processed_ = frames_requested_ = frames_delivered_ = 0;
    limiter_.reset();
    return {};
}

}  // namespace orrisong::playback
