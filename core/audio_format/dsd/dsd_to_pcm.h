// DSD-to-PCM conversion: 1-bit DSD audio becomes 32-bit float PCM at one sixty-fourth of the DSD
// rate (2822400 Hz gives 44100 Hz). Each channel runs its bits through a windowed-sinc low-pass FIR
// (cut-off at the output rate's Nyquist frequency, four-term Blackman-Harris window, unit gain at
// DC) that is evaluated once every 64 bits. The filter history carries from one feed to the next,
// so a stream is filtered continuously across reads; a seek replaces the converter by a fresh one.
//
// Also here: DopPacker, the state of a DSD-over-PCM stream (nothing packs audio with it yet).
//
// Thread: the thread that owns the playback stream; plain values, nothing shared.
// Errors: none of these operations fails. A channel count or block size of 0 converts nothing.
// Memory: allocated at creation; a feed allocates only while its per-channel lists and the
// caller's output list grow to their steady size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orrisong::audio_format::dsd {

// Input bits per PCM sample: the output rate is the DSD rate / 64.
inline constexpr uint32_t kDecimation = 64;
// The shortest filter the converter builds.
inline constexpr size_t kMinTaps = 64;
// Filter outputs evaluated together: independent sums keep the processor busy where one sum in
// coefficient order would wait on each addition.
inline constexpr uint32_t kBatchOutputs = 8;

class DsdToPcm {
public:
    // Filter coefficients h(0) ... h(taps - 1); h(0) meets the oldest bit of the window.
    std::vector<float> coefficients;
    // Per channel, the most recent `taps` bits as +1.0 (bit 1) or -1.0 (bit 0), used as a ring. At
    // creation the rings hold the alternating pattern of DSD silence: +1.0 at even slots, -1.0 at
    // odd ones.
    std::vector<std::vector<float>> rings;
    std::vector<size_t> ring_positions;  // per channel, the slot written next
    std::vector<uint32_t> bit_counters;  // per channel, bits since the last filter evaluation
    std::vector<size_t> skip_outputs;    // per channel, filter outputs still to discard
    // Present for block-interleaved data (DSF: that many bytes of one channel, then the next
    // channel's); absent for byte-interleaved data (DFF: one byte per channel in turn).
    std::optional<uint32_t> block_size;
    uint32_t channels = 0;
    size_t taps = 0;
    uint32_t output_rate = 0;  // the DSD rate / 64 (integer division)
    bool lsb_first = false;    // bits of a byte taken least significant first (DSF)

    // The ring value of `slot` (0 .. taps - 1) of channel `channel`.
    float ring_value(uint32_t channel, size_t slot) const { return rings[channel][slot]; }
    // Bytes of one whole frame: a block per channel when block-interleaved, else a byte per channel.
    size_t frame_bytes() const { return block_size ? size_t(*block_size) * channels : channels; }

    // The samples one feed collects per channel, kept between feeds only to reuse their memory.
    std::vector<std::vector<float>> channel_outputs;

    // The same bits as the rings, per channel in arrival order: the newest `taps` of them at least,
    // so that every window is one contiguous run. Outputs whose window is complete wait in
    // `pending_outputs` until kBatchOutputs of them can be evaluated together (each still summed in
    // coefficient order); a feed evaluates what is left before it returns, so nothing is pending
    // between feeds.
    std::vector<std::vector<float>> histories;
    std::vector<size_t> history_lengths;
    std::vector<uint32_t> pending_outputs;
};

// A converter for `channels` channels of `dsd_rate` Hz DSD with max(64, requested_taps) taps.
DsdToPcm design_dsd_filter(uint32_t channels, std::optional<uint32_t> block_size, uint32_t dsd_rate, bool lsb_first,
                           uint64_t requested_taps);

// Converts `bytes` (whole frames, starting at channel 0) and appends the PCM frames they complete
// to `out`, interleaved in channel order. Never touches what `out` already holds. A feed that ends
// inside a block-interleaved group gives the later channels fewer samples; only as many frames as
// the shortest channel got are appended and the rest is lost, which is why callers feed whole
// frames (debug builds check it).
void feed_dsd_to_pcm(DsdToPcm& converter, std::span<const uint8_t> bytes, std::vector<float>& out);

// The state of a DSD-over-PCM stream: one two-byte state per channel, the frame counter and the
// DSD-over-PCM frame rate (the DSD rate / 16).
class DopPacker {
public:
    std::vector<std::array<uint8_t, 2>> states;
    std::optional<uint32_t> block_size;
    uint32_t channels = 0;
    uint64_t counter = 0;
    uint32_t frame_rate = 0;
    bool lsb_first = false;

    static DopPacker create(uint32_t channels, std::optional<uint32_t> block_size, uint32_t dsd_rate, bool lsb_first);
    // After a seek: the first byte of every channel's state and the counter go back to 0.
    void reset();
};

}  // namespace orrisong::audio_format::dsd
