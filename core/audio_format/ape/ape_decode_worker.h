// The Monkey's Audio decode worker: a thread that owns one frame decoder instance and turns each
// frame request into an answer holding the frame's PCM bytes or the reason it did not decode. The
// reader (ApeReader) orders one frame ahead of playback and cuts the answers into packets.
//
// Two unbounded channels link them and they share nothing else: requests (the reader holds the only
// sender) and answers (the worker holds the only sender), one answer per request, in request order.
// Each side ends the link by dropping its ends: the worker ends on its own once it finds no sender
// for requests or no receiver for its answer. Old workers may therefore finish their last frame while
// a newer one already runs; the reader joins each once it has ended, and all of them when dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "audio_format/ape/ape_frame_decoder.h"
#include "audio_format/media_error.h"
#include "common/channel.h"

namespace orrisong::audio_format {

// The worker thread's name (its OS name too: it fits the 15-byte limit).
inline constexpr std::string_view kApeWorkerThreadName = "os-ape-decode";

struct ApeFrameRequest {
    // The frame's compressed bytes, preceded by the `skip` bytes that lie before it in the file.
    std::vector<uint8_t> data;
    uint64_t blocks = 0;
    uint32_t frame_index = 0;
    uint32_t skip = 0;
};

struct ApeFrameAnswer {
    uint32_t frame_index = 0;
    ApeFrameResult result;
};

// The reader's ends of the link.
struct ApeWorkerLink {
    Sender<ApeFrameRequest> requests;
    Receiver<ApeFrameAnswer> answers;
};

// The reader's error when the worker has not answered within its time limit.
MediaError ape_worker_timed_out();

// The worker thread's body: answers requests until either channel is closed.
void ape_decode_worker(std::unique_ptr<ApeFrameDecoder> decoder, Receiver<ApeFrameRequest> requests,
                       Sender<ApeFrameAnswer> answers);

}  // namespace orrisong::audio_format
