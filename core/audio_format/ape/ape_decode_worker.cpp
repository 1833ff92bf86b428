// The decode worker's thread body and the reader's side of the worker protocol.
#include "audio_format/ape/ape_decode_worker.h"

#include <algorithm>

#include "audio_format/ape/ape_reader.h"

namespace orrisong::audio_format {
namespace {

MediaError worker_gone() { return MediaError::decode("ape: decode worker is gone"); }
MediaError worker_stopped() { return MediaError::decode("ape: decode worker stopped"); }

}  // namespace

MediaError ape_worker_timed_out() { return MediaError::decode("ape: decode worker did not answer in time"); }

void ape_decode_worker(std::unique_ptr<ApeFrameDecoder> decoder, Receiver<ApeFrameRequest> requests,
                       Sender<ApeFrameAnswer> answers) {
    while (true) {
        auto request = requests.recv();
        if (!request) return;  // the reader let go of the link
        ApeFrameAnswer answer{request->frame_index, decoder->decode(request->data, request->skip, request->blocks)};
        request->data = {};
        if (!answers.send(std::move(answer))) return;  // nobody waits for it any more
    }
}

MediaResult<void> ApeReader::start_ape_decode_worker(uint32_t frame) {
    if (frame >= whole_frames_ || in_flight_ == frame) return {};

    if (!worker_) {
        ApeStreamParams params{header_.version,           header_.channels,     header_.bits_per_sample,
                               header_.compression_level, header_.format_flags, header_.sample_rate};
        std::unique_ptr<ApeFrameDecoder> decoder = options_.frame_decoder(params);
        if (!decoder) return fail(MediaError::unsupported("ape: unsupported stream parameters"));
        auto [request_tx, request_rx] = unbounded<ApeFrameRequest>();
        auto [answer_tx, answer_rx] = unbounded<ApeFrameAnswer>();
        // It ends by itself once the link is dropped; the reader joins it then, or when it is dropped.
        auto started = workers_.spawn(
            std::string(kApeWorkerThreadName),
            [decoder = std::move(decoder), requests = std::move(request_rx), answers = std::move(answer_tx)]() mutable {
                ape_decode_worker(std::move(decoder), std::move(requests), std::move(answers));
            });
        if (!started) return fail(MediaError::from_errno(started.error().value()));
        worker_ = ApeWorkerLink{std::move(request_tx), std::move(answer_rx)};
    }

    // The frame's bytes: from the 32-bit boundary (counted from the first frame) at or before its
    // start, to the next frame's start, or for the last frame to where the terminating data begins.
    // However the seek table points, no more is read than twice the frame's decoded size (plus a
    // little) and than the file holds.
    const uint32_t total = header_.total_frames;
    const uint64_t blocks = frame == total - 1 ? header_.final_frame_blocks : header_.blocks_per_frame;
    const uint64_t start = header_.frame_offset(frame);
    const uint32_t skip = static_cast<uint32_t>((start - header_.frame_offset(0)) % 4);
    const uint64_t size = header_.file_size;
    uint64_t length;
    if (frame + 1 < total) {
        length = header_.frame_offset(frame + 1) - start;
    } else {
        uint64_t data_end = size > header_.terminating_bytes ? size - header_.terminating_bytes : 0;
        length = data_end > start ? data_end - start : 0;
    }
    length = std::min({length, 2 * uint64_t{header_.block_align} * blocks + 4096, size > start ? size - start : 0});

    auto seeked = source_->seek_to(start - skip);
    if (!seeked) return fail(ape::as_io_error(seeked.error()));
    // Four bytes more when the file has them: the decoder may look a word past the frame's end.
    std::vector<uint8_t> data(static_cast<size_t>(skip + length + 4), 0);
    auto read = source_->read(data);
    if (!read) return fail(ape::as_io_error(read.error()));
    data.resize(*read);

    if (!worker_) return fail(worker_gone());
    if (!worker_->requests.send(ApeFrameRequest{std::move(data), blocks, frame, skip})) return fail(worker_stopped());
    in_flight_ = frame;
    return {};
}

MediaResult<std::optional<ApeFrameAnswer>> ApeReader::wait_for_answer(Deadline deadline) {
    if (!worker_) return fail(worker_gone());
    auto answer = worker_->answers.recv_until(deadline);
    if (answer) return std::optional<ApeFrameAnswer>(std::move(*answer));
    if (answer.error() == RecvError::Timeout) return std::optional<ApeFrameAnswer>();
    return fail(worker_stopped());
}

MediaResult<ApeFrameAnswer> ApeReader::request_ape_frame() {
    TRY(auto answer, wait_for_answer(Clock::now() + options_.answer_timeout));
    if (!answer) return fail(ape_worker_timed_out());
    return std::move(*answer);
}

void ApeReader::drop_worker() {
    worker_.reset();
    in_flight_.reset();
    pending_answer_.reset();
}

}  // namespace orrisong::audio_format
