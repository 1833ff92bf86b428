// The Monkey's Audio frame decoder: turns one frame's compressed bytes into interleaved
// little-endian PCM (8-bit unsigned, 16- and 24-bit signed). One instance decodes the frames of one
// run, in ascending order from any frame; every new run gets a new instance. An instance is used by
// one thread at a time (the decode worker).
//
// The decoder behind it is the framework's own Monkey's Audio frame decoder, which plays mono and
// stereo streams of 8, 16 and 24 bits; it refuses other streams at creation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orrisong::audio_format {

// What an instance is created from (the stream's header values).
struct ApeStreamParams {
    uint16_t version = 0;
    uint16_t channels = 0;
    uint16_t bits_per_sample = 0;
    uint16_t compression_level = 0;
    uint16_t format_flags = 0;
    uint32_t sample_rate = 0;
};

// A decoded frame's PCM bytes, or the reason it did not decode.
using ApeFrameResult = std::variant<std::vector<uint8_t>, std::string>;

class ApeFrameDecoder {
public:
    virtual ~ApeFrameDecoder() = default;
    // Decodes one frame of `blocks` sample frames. `data` holds `skip` (0 to 3) bytes that precede the
    // frame in the file, then the frame; the frame's bit stream is aligned to 32-bit words counted
    // from the first frame of the file, which is why those bytes come along.
    virtual ApeFrameResult decode(std::span<const uint8_t> data, uint32_t skip, uint64_t blocks) = 0;
};

// Creates an instance, or returns null when the stream's parameters are refused.
using ApeFrameDecoderFactory = std::function<std::unique_ptr<ApeFrameDecoder>(const ApeStreamParams&)>;

std::unique_ptr<ApeFrameDecoder> create_ape_frame_decoder(const ApeStreamParams& params);

}  // namespace orrisong::audio_format
