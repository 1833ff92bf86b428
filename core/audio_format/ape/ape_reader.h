// ApeReader: the container reader for Monkey's Audio files. Unlike other readers it does not hand
// compressed packets to a decoder: a decode worker thread decodes each frame one ahead of playback
// and the reader serves the decoded PCM bytes as its packets (at most 4096 sample frames each, never
// spanning two frames), so that ApeDecoder only de-interleaves them.
//
// A file cut short plays up to its last whole frame (with one warning at open); a file cut inside
// its first frame is refused. A frame the worker cannot decode becomes one empty packet spanning the
// frame, so the timeline stays continuous, and playback goes on with the next frame.
//
// The reader belongs to the thread that owns its stream; only its worker runs beside it. Waiting
// for the worker is the only blocking it does, and every wait is bounded.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "audio_format/ape/ape_decode_worker.h"
#include "audio_format/ape/ape_header.h"
#include "audio_format/interfaces.h"
#include "common/thread_group.h"

namespace orrisong::audio_format {

struct ApeReaderOptions {
    // Makes the frame decoder each new worker owns.
    ApeFrameDecoderFactory frame_decoder = create_ape_frame_decoder;
    // The longest wait for a frame the worker has on order. A worker that takes longer is given up
    // (the read fails and the next one starts a new worker), so a stuck decode cannot hang playback.
    std::chrono::milliseconds answer_timeout{10000};
};

class ApeReader final : public ContainerReader {
public:
    // Parses and checks the header, builds the track and orders the first frame.
    static MediaResult<std::unique_ptr<ApeReader>> open(SourcePtr source, ReaderSettings settings,
                                                        ApeReaderOptions options = {});
    ~ApeReader() override = default;

    const ContainerInfo& format_info() const override;
    const Chapter* chapters() const override { return chapters_ ? &*chapters_ : nullptr; }
    MetadataQueue& metadata() override { return metadata_; }
    MediaResult<SeekOutcome> seek(const SeekRequest& request) override;
    const std::vector<TrackRecord>& tracks() const override { return tracks_; }
    MediaResult<bool> next_packet(MediaPacket& packet) override;
    SourcePtr into_source() override;

    const ApeHeader& header() const { return header_; }

    // The reader side of the worker protocol.
    //
    // Puts frame `frame` on order: nothing happens when it is at or past the whole-frame count or
    // already in flight; otherwise a worker is started when none runs, the frame's bytes are read
    // from the source and sent. Errors: Unsupported "ape: unsupported stream parameters" (the frame
    // decoder refuses the stream), Io (no thread, or the source fails), Decode "ape: decode worker
    // stopped" (the worker has ended).
    MediaResult<void> start_ape_decode_worker(uint32_t frame);
    // Waits for the worker's next answer. Errors: Decode "ape: decode worker is gone" (no worker),
    // "ape: decode worker stopped" (it has ended), "ape: decode worker did not answer in time".
    MediaResult<ApeFrameAnswer> request_ape_frame();

    std::optional<uint32_t> in_flight() const { return in_flight_; }
    bool has_worker() const { return worker_.has_value(); }

private:
    struct DecodedFrame {
        std::vector<uint8_t> pcm;
        size_t offset = 0;  // read offset into pcm
        uint32_t index = 0;
    };

    ApeReader(ApeHeader header, TrackRecord track, SourcePtr source, ReaderSettings settings,
              ApeReaderOptions options);

    // Drops the worker link (the worker ends by itself) and whatever was on order.
    void drop_worker();
    // Waits for the next answer until `deadline`; none when the deadline passes first.
    MediaResult<std::optional<ApeFrameAnswer>> wait_for_answer(Deadline deadline);
    void fill_packet(MediaPacket& packet, size_t bytes);

    // Fixed at open.
    ApeHeader header_;
    uint32_t whole_frames_ = 0;
    uint64_t playable_samples_ = 0;
    std::vector<TrackRecord> tracks_;
    MetadataQueue metadata_;
    std::optional<Chapter> chapters_;
    ApeReaderOptions options_;

    SourcePtr source_;
    // The workers started, the one linked and those given up on, which end once their link is gone
    // (after the frame they decode): each start joins those that ended, and dropping the reader joins
    // the rest. Declared before the link, so that the link goes first.
    ThreadGroup workers_;
    std::optional<ApeWorkerLink> worker_;
    std::optional<uint32_t> in_flight_;          // ordered and not yet answered
    std::optional<ApeFrameAnswer> pending_answer_;  // taken ahead of need
    std::optional<DecodedFrame> current_frame_;  // the frame being served
    uint32_t next_frame_ = 0;                    // the next frame to take from the worker
    uint64_t skip_bytes_ = 0;                    // to skip at the start of the next frame taken
    uint64_t timestamp_ = 0;                     // sample position of the next packet
    bool look_ahead_ = false;                    // set by a seek: fetch the next frame early
};

MediaResult<std::unique_ptr<ApeReader>> open_ape_reader(SourcePtr source, ReaderSettings settings,
                                                        ApeReaderOptions options = {});

}  // namespace orrisong::audio_format
