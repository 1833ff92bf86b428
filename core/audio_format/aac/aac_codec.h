// AacCodec: the AAC decoder with SBR and parametric stereo that the fallback decoder stands on,
// over FFmpeg's native `aac` decoder. It takes an AudioSpecificConfig (the bytes as read, or a
// made-up one: then only its rate and channel count are handed over) and decodes one access unit
// at a time, raw or with an ADTS header, into planar 32-bit float.
//
// Owned by one thread; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_format/aac/audio_specific_config.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace orrisong::audio_format::aac {

// One decoded access unit; its planes stay valid until the next decode or reset.
struct CodecFrame {
    uint32_t sample_rate = 0;
    uint32_t channel_count = 0;  // 0 when the access unit held no audio
    size_t frames = 0;
    const float* const* planes = nullptr;
};

class AacCodec {
public:
    // Refuses (Unsupported or InvalidConfig) what the decoding library cannot set up.
    static CodecResult<AacCodec> create(const AudioSpecificConfig& config);

    AacCodec(AacCodec&&) noexcept;
    AacCodec& operator=(AacCodec&&) noexcept;
    ~AacCodec();

    // An empty access unit is EmptyInput; a damaged one InvalidData or Unsupported. Only the first
    // frame of an access unit counts: bytes after it are decoded and dropped.
    CodecResult<CodecFrame> decode(std::span<const uint8_t> access_unit);

private:
    struct Free {
        void operator()(AVCodecContext* context) const;
        void operator()(AVFrame* frame) const;
        void operator()(AVPacket* packet) const;
    };

    AacCodec() = default;

    std::unique_ptr<AVCodecContext, Free> context_;
    std::unique_ptr<AVFrame, Free> frame_;
    std::unique_ptr<AVFrame, Free> spare_;
    std::unique_ptr<AVPacket, Free> packet_;
    std::vector<uint8_t> staging_;  // the access unit with the library's zero padding after it
    std::vector<const float*> planes_;
};

}  // namespace orrisong::audio_format::aac
