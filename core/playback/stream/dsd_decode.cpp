// The DSD branch of the decode step: one read of whole DSD frames, converted to PCM, mixed to the
// device layout and resampled to the device rate.
#include <algorithm>

#include "audio_format/dsd/dsd_to_pcm.h"
#include "playback/stream/decode.h"
#include "playback/stream/dsd_stream.h"

namespace orrisong::playback {

namespace {

using namespace audio_format;

// Reads into `buffer` until it is full or the file ends; returns the bytes read. An interrupted read
// is retried and a broken pipe counts as the end of the file.
MediaResult<size_t> read_up_to(MediaSource& file, std::span<uint8_t> buffer) {
    size_t filled = 0;
    while (filled < buffer.size()) {
        auto got = file.read(buffer.subspan(filled));
        if (!got) {
            const MediaError& error = got.error();
            if (error.kind() == MediaErrorKind::Io && error.io_kind() == IoErrorKind::Interrupted) continue;
            if (error.kind() == MediaErrorKind::Io && error.io_kind() == IoErrorKind::BrokenPipe) break;
            return fail(error);
        }
        if (*got == 0) break;
        filled += *got;
    }
    return filled;
}

// The data is used up: later steps report the end at once.
bool end_of_data(DsdSource& source) {
    source.bytes_read = source.info.data_bytes;
    return true;
}

// Bytes of `data` (read from `start` into the audio data, whole frames) that lie past the declared
// samples of their channel become the idle pattern: a DSF pads its last block with zeros, which the
// filter would turn into full-scale DC on the last frames it gives.
void silence_padding(const DsdStreamInfo& info, uint64_t start, std::span<uint8_t> data) {
    if (info.sample_count == 0) return;
    const uint64_t valid = info.sample_count / 8 + (info.sample_count % 8 != 0);  // bytes per channel
    const uint64_t unit = info.frame_unit();
    const uint64_t block = info.block_size ? *info.block_size : 1;
    if (info.channel_bytes_before(start + data.size()) <= valid) return;
    for (uint64_t at = 0; at < data.size(); at += unit) {
        const uint64_t first = info.channel_bytes_before(start + at);  // of this frame, per channel
        if (first + block <= valid) continue;
        const uint64_t keep = valid > first ? valid - first : 0;
        for (uint64_t c = 0; c < info.channels(); ++c) {
            if (info.block_size) {
                auto bytes = data.subspan(at + c * block + keep, block - keep);
                std::fill(bytes.begin(), bytes.end(), dsd::kDsdIdleByte);
            } else {
                data[at + c] = dsd::kDsdIdleByte;  // one byte per channel: keep is 0 here
            }
        }
    }
}

}  // namespace

Result<bool> decode_dsd_block(PlaybackStream& stream, DsdSource& source, std::vector<float>& out,
                              std::vector<float>& scratch, uint32_t device_rate, const SpeakerLayout& device_layout,
                              const StretchSettings& settings) {
    const DsdStreamInfo& info = source.info;
    if (source.bytes_read >= info.data_bytes) return true;
    if (source.frames_left == 0) return end_of_data(source);

    // The converter is fed whole frames only: a block per channel (DSF) or a byte per channel (DFF).
    // A block size of 0 leaves nothing that could ever be converted.
    const uint64_t unit = info.frame_unit();
    if (unit == 0) return end_of_data(source);
    // A unit larger than a step's usual read is read whole: rounding the step down to whole units
    // would otherwise read nothing and end the track as if it were complete.
    uint64_t want = std::min<uint64_t>(info.data_bytes - source.bytes_read, std::max<uint64_t>(kDsdStepBytes, unit));
    want -= want % unit;
    if (want == 0) return end_of_data(source);

    source.read_buffer.resize(static_cast<size_t>(want));
    auto read = read_up_to(*source.file, source.read_buffer);
    if (!read) return fail("dsd read: " + read.error().text());
    // A short file plays the whole units it holds and ends at the first read that yields less.
    const uint64_t got = *read - *read % unit;
    if (got == 0) return end_of_data(source);

    source.read_buffer.resize(static_cast<size_t>(got));
    silence_padding(info, source.bytes_read, source.read_buffer);
    source.bytes_read += got;
    source.pcm_buffer.clear();
    dsd::feed_dsd_to_pcm(source.converter, source.read_buffer, source.pcm_buffer);
    // Playback stops at the declared sample count.
    const uint64_t channels = std::max<uint64_t>(info.channels(), 1);
    const uint64_t frames = std::min<uint64_t>(source.pcm_buffer.size() / channels, source.frames_left);
    source.pcm_buffer.resize(static_cast<size_t>(frames * channels));
    source.frames_left -= frames;
    const bool last = source.frames_left == 0;
    if (last) end_of_data(source);
    // The filter's first outputs after a start or a seek are discarded; nothing to pass on yet.
    if (source.pcm_buffer.empty()) return last;

    scratch.clear();
    mixer_for(stream.mixer_cache, stream.source_layout, device_layout).apply(source.pcm_buffer, scratch);

    // The source rate cannot change, so a resampler, once made, is kept.
    const uint32_t rate = source.converter.output_rate;
    if (!stream.resampler) {
        if (rate == device_rate && effective_source_rate(settings, device_rate) == device_rate) {
            if (stream.source_rate == 0) stream.source_rate = rate;
            stream.resampler_ahead.reset();  // these rates need none
        } else {
            stream.source_rate = rate;
            auto made = Resampler::take_or_create(stream.resampler_ahead, effective_source_rate(settings, rate),
                                                  device_rate, static_cast<uint32_t>(device_layout.size()));
            if (!made) return fail("dsd resampler init: " + made.error().text());
            stream.resampler = std::move(*made);
            stream.resampler_trim = Resampler::delay_samples(stream.resampler);
        }
    } else if (stream.source_rate == 0) {
        stream.source_rate = rate;
    }

    if (auto processed = resample_into(stream, scratch, out); !processed)
        return fail("dsd resample: " + processed.error().text());
    return last;
}

}  // namespace orrisong::playback
