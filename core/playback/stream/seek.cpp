// Seek and reset of a playback stream. The decoder thread always calls them as a pair: seek moves
// the source to the new position, reset makes every later stage forget what it held for the old
// one (decoder, DSD converter or DoP packer, resampler, time-stretch stage) and recomputes how many
// leading output samples the stage must drop.
#include <algorithm>
#include <limits>

#include "audio_format/dsd/dsd_to_pcm.h"
#include "common/log.h"
#include "playback/stream/decode.h"
#include "playback/stream/dsd_stream.h"
#include "playback/stream/playback_stream.h"

namespace orrisong::playback {

namespace {

using namespace audio_format;
using u128 = unsigned __int128;

constexpr uint64_t kNanosPerSecond = 1'000'000'000;

// The error as a developer reads it in the log: its kind and what it carries.
std::string debug_text(const MediaError& error) {
    switch (error.kind()) {
        case MediaErrorKind::Io: {
            static constexpr const char* kIoKinds[] = {"UnexpectedEof", "NotFound", "PermissionDenied", "InvalidInput",
                                                       "Interrupted",   "BrokenPipe", "Other"};
            return std::string("Io(") + kIoKinds[static_cast<size_t>(error.io_kind())] + ", \"" + error.message() + "\")";
        }
        case MediaErrorKind::Decode: return "Decode(\"" + error.message() + "\")";
        case MediaErrorKind::Seek: {
            static constexpr const char* kSeekKinds[] = {"Unseekable", "ForwardOnly", "OutOfRange", "InvalidTrack"};
            return std::string("Seek(") + kSeekKinds[static_cast<size_t>(error.seek_kind())] + ")";
        }
        case MediaErrorKind::Unsupported: return "Unsupported(\"" + error.message() + "\")";
        case MediaErrorKind::Limit: return "Limit(\"" + error.message() + "\")";
        case MediaErrorKind::ResetRequired: return "ResetRequired";
    }
    return error.text();
}

// floor(ts x n x 1000 / d) milliseconds, or none when the whole seconds do not fit a signed 64-bit
// value.
std::optional<u128> timestamp_ms(uint64_t ts, TimeBase tb) {
    const u128 nanos = u128(ts) * tb.numer * kNanosPerSecond / tb.denom;
    const u128 seconds = nanos / kNanosPerSecond;
    if (seconds > u128(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return (seconds * kNanosPerSecond + nanos % kNanosPerSecond) / 1'000'000;
}

// A Vorbis decoder gives nothing for the first packet after a reset: it only primes the overlap
// with the next one. So that the packet holding the target is heard, the reader is moved once more
// to the packet before it (the one holding the timestamp just before the landing point). When that
// fails the reader goes back to the first landing, and output begins one packet later.
void prime_decoder(FormatSource& format, const TrackRecord& track, uint64_t landed_ts) {
    if (track.params.codec != codec::kVorbis || landed_ts <= track.start_ts) return;
    auto earlier = format.reader->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, landed_ts - 1, track.id));
    if (earlier) {
        format.decoded_to = earlier->actual_ts;
        return;
    }
    auto again = format.reader->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, landed_ts, track.id));
    if (again) format.decoded_to = again->actual_ts;
}

// How far before the landing packet decoding must begin for the landing packet to decode as in a
// continuous run. Opus needs 80 ms to converge after a reset; an MP3 frame may take its data from
// up to 511 bytes of the frames before it (the bit reservoir: a dozen frames at the lowest
// bitrates) and overlaps the frame before it. Zero for codecs whose packets stand alone.
Time preroll_for(const TrackRecord& track) {
    if (track.params.codec == codec::kOpus) return Time::from_ms(kOpusPrerollMs);
    if (track.params.codec == codec::kMp3) {
        const uint64_t rate = track.params.sample_rate.value_or(0);
        if (rate == 0) return {};
        const uint64_t frames = kMp3PrerollFrames * track.params.max_frames_per_packet.value_or(1152);
        return Time::from_ms((std::min<uint64_t>(frames, uint64_t{1} << 32) * 1000 + rate - 1) / rate);
    }
    return {};
}

// Moves the reader back by the codec's pre-roll from where it landed and marks the packets before
// the landing point for priming only. When the earlier seek fails the reader goes back to the
// landing, and decoding starts there as before.
void preroll_decoder(FormatSource& format, const TrackRecord& track, uint64_t landed_ts) {
    const Time preroll = preroll_for(track);
    if ((preroll.seconds == 0 && preroll.nanos == 0) || !track.time_base.is_set() || landed_ts <= track.start_ts)
        return;
    const uint64_t back = time_to_timestamp(track.time_base, preroll);
    const uint64_t from = landed_ts - std::min(back, landed_ts - track.start_ts);
    auto earlier = format.reader->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, from, track.id));
    if (earlier && earlier->actual_ts < landed_ts) {
        format.decoded_to = earlier->actual_ts;
        format.discard_before = landed_ts;
        return;
    }
    auto again = format.reader->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, landed_ts, track.id));
    if (again) format.decoded_to = again->actual_ts;
}

uint64_t seek_format(PlaybackStream& stream, FormatSource& format, uint64_t ms) {
    format.from_start = false;
    format.discard_before = 0;
    const Time target = Time::from_ms(ms);
    const auto precision = stream.coarse_seek ? SeekRequest::Precision::Coarse : SeekRequest::Precision::Accurate;
    auto outcome = format.reader->seek(SeekRequest::time(precision, target, format.track_id));
    // A reader that cannot seek coarsely may still seek accurately.
    if (stream.coarse_seek && !outcome && outcome.error().kind() == MediaErrorKind::Seek &&
        outcome.error().seek_kind() == SeekErrorKind::Unseekable) {
        outcome = format.reader->seek(SeekRequest::time(SeekRequest::Precision::Accurate, target, format.track_id));
    }
    if (!outcome) {
        log::warn(kStreamLogTarget, "format seek failed", {{"err", debug_text(outcome.error())}, {"ms", ms}});
        return ms;
    }
    format.decoded_to = outcome->actual_ts;

    const auto& tracks = format.reader->tracks();
    auto track = std::find_if(tracks.begin(), tracks.end(), [&](const TrackRecord& t) { return t.id == format.track_id; });
    if (track != tracks.end()) {
        prime_decoder(format, *track, outcome->actual_ts);
        preroll_decoder(format, *track, outcome->actual_ts);
    }
    if (track == tracks.end() || !track->time_base.is_set()) return ms;
    const std::optional<u128> reached = timestamp_ms(outcome->actual_ts, track->time_base);
    if (!reached) return ms;
    return *reached < ms ? static_cast<uint64_t>(*reached) : ms;
}

// Byte-offset seek within the DSD audio data, aligned to whole frames (a block per channel when the
// data is block-interleaved). Returns the new offset, or none when the file cannot be moved.
template <class Source>
std::optional<uint64_t> seek_dsd_bytes(Source& source, uint64_t ms, std::string_view failure_message) {
    const DsdStreamInfo& info = source.info;
    const uint64_t channels = info.channels();
    const u128 wanted = u128(ms) * info.sample_rate * channels / 8000;
    uint64_t offset = wanted > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                                       : static_cast<uint64_t>(wanted);
    const u128 alignment = info.block_size ? u128(*info.block_size) * channels : u128(channels);
    if (alignment != 0) offset -= static_cast<uint64_t>(offset % alignment);
    offset = std::min(offset, info.data_bytes);

    const uint64_t position = info.data_offset > std::numeric_limits<uint64_t>::max() - offset
                                  ? std::numeric_limits<uint64_t>::max()
                                  : info.data_offset + offset;
    auto moved = source.file->seek(position);
    if (!moved) {
        log::warn(kStreamLogTarget, failure_message, {{"err", debug_text(moved.error())}, {"ms", ms}});
        return std::nullopt;
    }
    source.bytes_read = offset;
    return offset;
}

// The position in ms of a byte offset into the DSD data.
uint64_t dsd_offset_ms(const DsdStreamInfo& info, uint64_t offset) {
    const u128 bits_per_second = u128(info.sample_rate) * info.channels();
    if (bits_per_second == 0) return 0;
    const u128 ms = u128(offset) * 8000 / bits_per_second;
    return ms > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
}

}  // namespace

uint64_t PlaybackStream::seek(uint64_t ms) {
    drained = false;
    if (auto* format = std::get_if<FormatSource>(&source)) return seek_format(*this, *format, ms);
    if (auto* dsd = std::get_if<DsdSource>(&source)) {
        auto offset = seek_dsd_bytes(*dsd, ms, "dsd seek failed");
        if (!offset) return ms;
        dsd->frames_left = dsd_frames_from(dsd->info, *offset);
        return dsd_offset_ms(dsd->info, *offset);
    }
    auto& dop = std::get<DopSource>(source);
    auto offset = seek_dsd_bytes(dop, ms, "dop seek failed");
    if (!offset) return ms;
    dop.packer.reset();
    return dsd_offset_ms(dop.info, *offset);
}

void PlaybackStream::reset() {
    if (auto* format = std::get_if<FormatSource>(&source)) {
        format->decoder->reset();
    } else if (auto* dsd = std::get_if<DsdSource>(&source)) {
        const DsdStreamInfo& info = dsd->info;
        dsd->converter =
            dsd::design_dsd_filter(info.channels(), info.block_size, info.sample_rate, info.lsb_first, dsd->fir_taps);
    } else if (auto* dop = std::get_if<DopSource>(&source)) {
        dop->packer.reset();
    }
    Resampler::reset(resampler);
    reset_stretch_stage(stretch.stretcher);
    // The resampler's start-up is dropped as it comes out (resample_into), before the stretch stage.
    stretch.trim_samples = 0;
    resampler_trim = Resampler::delay_samples(resampler);
}

}  // namespace orrisong::playback
