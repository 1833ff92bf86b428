// The plain facts of a file's default audio track (rate, channels, bits, codec label, duration),
// for files whose tags cannot be read. The probe runs the machinery of the playback stream's
// container open: the format probe picks a reader, the decoder registry builds a decoder for the
// default audio track, and packets are decoded until one decodes, which proves the stream playable
// and tells the channel count. It plays nothing and keeps nothing open.
//
// The probe yields a record or nothing, and never says why: every failure on the way (no file, no
// format, no audio track, no decoder, nothing decodable) is dropped on the spot and nothing is
// logged. Runs on the caller's thread; the shared probe and registry are only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio_format/buffered_source.h"
#include "audio_format/interfaces.h"
#include "audio_format/registry.h"

namespace orrisong::playback {

struct StreamFacts {
    std::optional<uint64_t> sample_rate;      // Hz, as the track's parameters give it (0 stays 0)
    std::optional<uint64_t> channel_count;    // from the decoder after its first decoded packet
    std::optional<uint64_t> bits_per_sample;  // present only when given and not 0
    std::optional<std::string> codec_label;   // the decoder's display name
    uint64_t duration_ms = 0;                 // 0 when no duration could be worked out

    friend bool operator==(const StreamFacts&, const StreamFacts&) = default;
};

inline constexpr size_t kFactsSourceBufferLen = 65536;
// Decode attempts before the probe gives up on a stream that yields nothing decodable.
inline constexpr uint32_t kMaxFactsDecodeAttempts = 64;

// Opens the file (a regular file, read-only) and probes it with the path's extension as the hint,
// unchanged (see file_extension).
std::optional<StreamFacts> probe_file_facts(const std::string& path);

// Probes a source it takes over, then releases it.
std::optional<StreamFacts> probe_stream_facts(std::unique_ptr<audio_format::MediaSource> source,
                                              std::optional<std::string> hint);

// The steps after the probe: the default audio track, its decoder from `registry`, the packet loop
// and the duration rules.
std::optional<StreamFacts> facts_from_reader(audio_format::ContainerReader& reader,
                                             const audio_format::DecoderRegistry& registry);

}  // namespace orrisong::playback
