/*
 * Serves decoded frames to the caller as small timestamped packets and keeps a worker busy on the
 * frame that comes next. Opening parses and vets the header, describes the track and orders frame
 * 0. From then on next_packet slices the frame it holds and, once that is used up, takes the
 * worker's answer for next_frame_ and orders the one after. A seek only moves the shared position
 * (next_frame_, skip_bytes_, timestamp_), and the following next_packet call acts on it. Handing
 * the source back ends the reader's use.
 */
#include "audio_format/ape/ape_reader.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "audio_format/registry.h"
#include "common/log.h"

namespace orrisong::audio_format {
namespace {

// The cap is announced in the track's parameters and enforced in next_packet, so both have to keep
// using this one constant.
constexpr uint64_t kMaxFramesPerPacket = 4096;

// Mono and stereo get explicit speaker positions, while larger layouts pass on just their channel
// count.
MediaResult<AudioParams> audio_params_of(const ApeHeader& h) {
    AudioParams params;
    params.codec = codec::kApe;
    params.sample_rate = h.sample_rate;
    if (h.channels == 1) {
        params.channels = Channels::from_mask(speaker::kFrontCentre);
    } else if (h.channels == 2) {
        params.channels = Channels::from_mask(speaker::kFrontLeft | speaker::kFrontRight);
    } else {
        params.channels = Channels::from_count(h.channels);
    }
    switch (h.bits_per_sample) {
        case 8: params.sample_format = SampleFormat::U8; break;
        case 16: params.sample_format = SampleFormat::S16; break;
        case 24: params.sample_format = SampleFormat::S24; break;
        case 32: params.sample_format = SampleFormat::S32; break;
        // The support check lets odd depths through: 20 bits gives 20 / 8 = 2 bytes per sample,
        // which is not zero. They are refused here.
        default: return fail(MediaError::unsupported("ape: unsupported bit depth"));
    }
    params.bits_per_sample = h.bits_per_sample;
    params.max_frames_per_packet = kMaxFramesPerPacket;
    return params;
}

}  // namespace

// The two counts are computed from the member header_, since the parameter has been moved from by
// then. Members initialise in declaration order, so header_ must stay declared ahead of them.
ApeReader::ApeReader(ApeHeader header, TrackRecord track, SourcePtr source, ReaderSettings settings,
                     ApeReaderOptions options)
    : header_(std::move(header)),
      whole_frames_(ape_whole_frame_count(header_)),
      playable_samples_(ape_playable_samples(header_)),
      tracks_{std::move(track)},
      chapters_(std::move(settings.chapters)),
      options_(std::move(options)),
      source_(std::move(source)) {
    for (auto& revision : settings.metadata) metadata_.push(std::move(revision));
}

MediaResult<std::unique_ptr<ApeReader>> ApeReader::open(SourcePtr source, ReaderSettings settings,
                                                        ApeReaderOptions options) {
    // The source must not be null. It is only borrowed here and moves into the reader once every
    // check has passed.
    TRY(ApeHeader header, parse_ape_header(*source));
    // Passing this check guarantees a non-zero sample rate, block_align and blocks_per_frame,
    // which later code divides by, and at least one whole frame to start on. The precise reason
    // goes to the log; the caller gets a general error.
    if (auto reason = check_ape_support(header)) {
        log::debug(kApeLogTarget, "ape: refusing the stream", {{"reason", *reason}});
        return fail(MediaError::unsupported("ape: this stream is not supported"));
    }
    const uint32_t whole = ape_whole_frame_count(header);
    if (whole < header.total_frames) {
        log::warn(kApeLogTarget, "ape: the file is cut short; it ends with its last whole frame",
                  {{"frames_held", whole}, {"frames_announced", header.total_frames}});
    }
    TRY(AudioParams params, audio_params_of(header));

    TrackRecord track;
    track.id = 0;
    track.kind = TrackKind::Audio;
    track.params = std::move(params);
    // One tick is one sample frame, so timestamps and durations elsewhere are plain sample counts.
    track.time_base = TimeBase{1, header.sample_rate};
    // For a file cut short this is less than the header announces. It has to be read before the
    // header is moved into the reader below.
    track.frame_count = ape_playable_samples(header);
    track.length = track.frame_count;

    std::unique_ptr<ApeReader> reader(
        new ApeReader(std::move(header), std::move(track), std::move(source), std::move(settings), std::move(options)));
    // The worker starts on the first frame while the stream sets itself up.
    TRY_VOID(reader->start_ape_decode_worker(0));
    return reader;
}

MediaResult<std::unique_ptr<ApeReader>> open_ape_reader(SourcePtr source, ReaderSettings settings,
                                                        ApeReaderOptions options) {
    return ApeReader::open(std::move(source), std::move(settings), std::move(options));
}

MediaResult<std::unique_ptr<ContainerReader>> make_ape_reader(SourcePtr source, ReaderSettings settings) {
    TRY(auto reader, ApeReader::open(std::move(source), std::move(settings)));
    return std::unique_ptr<ContainerReader>(std::move(reader));
}

const ContainerInfo& ApeReader::format_info() const { return ape_container_info(); }

// Needs a current frame with at least `bytes` left, and `bytes` a multiple of block_align, so that
// the duration is exact: 16384 bytes of 16-bit stereo are 16384 / 4 = 4096 sample frames. Offset
// and timestamp advance together.
void ApeReader::fill_packet(MediaPacket& packet, size_t bytes) {
    DecodedFrame& frame = *current_frame_;
    packet.track_id = 0;
    packet.ts = timestamp_;
    packet.dur = bytes / header_.block_align;
    packet.trim_start = 0;
    packet.trim_end = 0;
    auto first = frame.pcm.begin() + static_cast<std::ptrdiff_t>(frame.offset);
    packet.data.assign(first, first + static_cast<std::ptrdiff_t>(bytes));
    frame.offset += bytes;
    timestamp_ += packet.dur;
}

MediaResult<bool> ApeReader::next_packet(MediaPacket& packet) {
    if (!source_) return fail(MediaError::io(IoErrorKind::Other, "ape: the source was handed back"));
    const uint64_t frame_bytes = uint64_t{header_.block_align} * header_.blocks_per_frame;
    while (true) {
        if (current_frame_ && current_frame_->offset < current_frame_->pcm.size()) {
            const size_t left = current_frame_->pcm.size() - current_frame_->offset;
            if (look_ahead_) {
                // Just after a seek: when little of this frame is left, have the next one decoded
                // now. The wait is bounded; if it runs out the answer is simply taken later.
                look_ahead_ = false;
                // With 294912 blocks of 16-bit stereo a frame is 1179648 bytes, so this applies
                // when fewer than 294912 bytes, or 73728 sample frames, remain.
                if (left < frame_bytes / 4 && !pending_answer_ && next_frame_ < whole_frames_) {
                    TRY_VOID(start_ape_decode_worker(next_frame_));
                    TRY(auto answer, wait_for_answer(Clock::now() + options_.answer_timeout));
                    if (answer) pending_answer_ = std::move(*answer);
                }
            }
            fill_packet(packet, static_cast<size_t>(std::min<uint64_t>(kMaxFramesPerPacket * header_.block_align, left)));
            return true;
        }
        current_frame_.reset();
        // Compares with the whole frames, not the announced ones, so a truncated file ends
        // normally instead of failing.
        if (next_frame_ >= whole_frames_) return false;

        // The same frame may already be on order from the look-ahead or an earlier pass, so this
        // relies on a repeated request being harmless.
        TRY_VOID(start_ape_decode_worker(next_frame_));
        ApeFrameAnswer answer;
        if (pending_answer_) {
            answer = std::move(*pending_answer_);
            pending_answer_.reset();
        } else {
            auto received = request_ape_frame();
            // Neither next_frame_ nor skip_bytes_ has been touched yet, so a retry asks for the
            // same frame and still honours a seek's offset.
            if (!received) {
                // A worker that did not answer in time is given up; the next call starts over.
                if (received.error() == ape_worker_timed_out()) drop_worker();
                return std::move(received).take_failure();
            }
            answer = std::move(*received);
        }
        if (answer.frame_index != next_frame_) {
            // Waiting on this worker again would wait for an answer it has already given: start over.
            drop_worker();
            return fail(MediaError::decode("ape: decode worker answered out of order"));
        }

        in_flight_.reset();
        // Advances before the result is examined, so a refused frame is passed over and not
        // requested again.
        const uint32_t frame = next_frame_++;
        // The offset left by a seek applies to one frame only; the frames after it start at byte
        // 0.
        const uint64_t skip = std::exchange(skip_bytes_, 0);
        // Tests against total_frames, because the last whole frame of a truncated file is still a
        // full-length one.
        const uint64_t expected =
            frame == header_.total_frames - 1 ? header_.final_frame_blocks : header_.blocks_per_frame;
        const uint64_t frame_start = uint64_t{frame} * header_.blocks_per_frame;
        timestamp_ = frame_start + skip / header_.block_align;

        auto* pcm = std::get_if<std::vector<uint8_t>>(&answer.result);
        // The size must match exactly. This keeps every offset and remainder a multiple of
        // block_align, as fill_packet requires.
        if (pcm && pcm->size() == expected * header_.block_align) {
            current_frame_ = DecodedFrame{std::move(*pcm), static_cast<size_t>(skip), frame};
            TRY_VOID(start_ape_decode_worker(next_frame_));  // decode one frame ahead
            continue;
        }

        // A refused frame: one empty packet spans it, and a fresh worker goes on with the next one.
        std::string reason = pcm ? std::string("short frame") : std::get<std::string>(answer.result);
        log::warn(kApeLogTarget, "ape: frame refused", {{"frame", frame}, {"reason", reason}});
        current_frame_.reset();
        drop_worker();
        const uint64_t t = timestamp_;
        const uint64_t frame_end = frame_start + expected;
        // After a seek to sample 300000 in frame 1 (294912 to 589824), the empty packet covers the
        // remaining 289824 samples, so the timeline has no gap.
        const uint64_t d = frame_end > t ? frame_end - t : 0;
        timestamp_ = t + d;
        TRY_VOID(start_ape_decode_worker(next_frame_));
        packet.track_id = 0;
        packet.ts = t;
        packet.dur = d;
        packet.trim_start = 0;
        packet.trim_end = 0;
        // The caller's packet may still hold the bytes of an earlier one.
        packet.data.clear();
        return true;
    }
}

MediaResult<SeekOutcome> ApeReader::seek(const SeekRequest& request) {
    if (!source_ || !source_->is_seekable()) return fail(MediaError::seek(SeekErrorKind::Unseekable));

    uint64_t target = 0;
    if (const auto* to_ts = std::get_if<SeekRequest::ToTimestamp>(&request.target)) {
        target = to_ts->ts;
    } else {
        // Time to samples with the track's time base (1 / sample rate), without overflow.
        const Time& t = std::get<SeekRequest::ToTime>(request.target).time;
        const unsigned __int128 rate = header_.sample_rate;
        // The 128-bit rate widens both products, and the fraction rounds down: 1.5 s at 44100 Hz
        // is 44100 + 22050 = 66150.
        unsigned __int128 samples = t.seconds * rate + t.nanos * rate / 1000000000u;
        if (samples > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()))
            return fail(MediaError::seek(SeekErrorKind::OutOfRange));
        target = static_cast<uint64_t>(samples);
    }
    // The limit is the announced length, inclusive. A target between the playable and the
    // announced end is accepted and lands at the end of the stream.
    if (target > header_.total_samples) return fail(MediaError::seek(SeekErrorKind::OutOfRange));

    if (target < playable_samples_) {
        const auto frame = static_cast<uint32_t>(target / header_.blocks_per_frame);
        // For 16-bit stereo with 294912 blocks per frame, sample 300000 falls in frame 1 with
        // (300000 - 294912) * 4 = 20352 bytes to skip. next_packet turns this back into the same
        // timestamp.
        const uint64_t skip = (target - uint64_t{frame} * header_.blocks_per_frame) * header_.block_align;
        timestamp_ = target;
        look_ahead_ = true;
        // While a frame is held, next_frame_ already points just past it, so moving the offset is
        // enough.
        if (current_frame_ && current_frame_->index == frame) {
            current_frame_->offset = static_cast<size_t>(skip);
        } else {
            current_frame_.reset();
            next_frame_ = frame;
            skip_bytes_ = skip;
            // The frame already on order is kept; anything else in the works is discarded.
            if (in_flight_ != frame) drop_worker();
        }
        return SeekOutcome{0, target, target};
    }

    // At or past the end of the whole frames: the next packet is the end of the stream.
    timestamp_ = playable_samples_;
    current_frame_.reset();
    next_frame_ = whole_frames_;
    skip_bytes_ = 0;
    look_ahead_ = false;
    drop_worker();
    // The last value is where playback really stands, which can be before the requested target.
    return SeekOutcome{0, target, playable_samples_};
}

// Once the source has left, next_packet and seek both answer with an error.
SourcePtr ApeReader::into_source() {
    drop_worker();
    current_frame_.reset();
    return std::move(source_);
}

}  // namespace orrisong::audio_format
