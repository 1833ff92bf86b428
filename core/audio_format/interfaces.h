// The three interfaces through which readers and decoders plug into the framework: ContainerReader
// (a demuxer), PacketDecoder and TagBlockReader (a tag block that stands ahead of a container).
// Built-in (framework) and engine components implement them alike; the playback stream drives
// them all the same way. Each object belongs to the thread that owns its stream.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio_format/buffered_source.h"
#include "audio_format/media.h"

namespace orrisong::audio_format {

class ContainerReader {
public:
    virtual ~ContainerReader() = default;

    virtual const ContainerInfo& format_info() const = 0;
    virtual std::vector<Attachment> attachments() const { return {}; }
    // The chapter tree handed in through ReaderSettings, or none.
    virtual const Chapter* chapters() const = 0;
    virtual MetadataQueue& metadata() = 0;
    virtual MediaResult<SeekOutcome> seek(const SeekRequest& request) = 0;
    virtual const std::vector<TrackRecord>& tracks() const = 0;

    // The first track of `kind`, or none.
    const TrackRecord* first_track(TrackKind kind) const;
    // The first track of `kind` whose codec id is not zero, or none.
    const TrackRecord* first_decodable_track(TrackKind kind) const;
    // The first track of `kind` flagged default, else first_decodable_track(kind).
    const TrackRecord* default_track(TrackKind kind) const;

    // Fills `packet` with the next packet (reusing its memory); false at the end of the stream.
    virtual MediaResult<bool> next_packet(MediaPacket& packet) = 0;

    // Hands the source back; the reader is unusable afterwards.
    virtual SourcePtr into_source() = 0;
};

enum class VerificationResult { NotSupported, Passed, Failed };

class PacketDecoder {
public:
    virtual ~PacketDecoder() = default;

    // Forgets decoding state (after a seek).
    virtual void reset() = 0;
    virtual const DecoderInfo& codec_info() const = 0;
    virtual const AudioParams& codec_params() const = 0;
    // What callers use: decodes one packet into the decoder's buffer.
    MediaResult<const DecodedAudio*> decode_packet(const MediaPacket& packet) { return decode(packet); }
    virtual MediaResult<const DecodedAudio*> decode(const MediaPacket& packet) = 0;
    // End-of-stream verification; the engine's decoders report NotSupported.
    virtual VerificationResult finalize() { return VerificationResult::NotSupported; }
    virtual const DecodedAudio& last_decoded() const = 0;
};

class TagBlockReader {
public:
    virtual ~TagBlockReader() = default;

    virtual const ContainerInfo& metadata_info() const = 0;
    // Reads the whole tag block as one revision, leaving the source after the block.
    virtual MediaResult<MetadataRevision> read_all() = 0;
    virtual SourcePtr into_source() = 0;
};

using DecoderFactory =
    std::function<MediaResult<std::unique_ptr<PacketDecoder>>(const AudioParams&, const DecoderSettings&)>;
using ReaderFactory = std::function<MediaResult<std::unique_ptr<ContainerReader>>(SourcePtr, ReaderSettings)>;
using TagBlockFactory = std::function<MediaResult<std::unique_ptr<TagBlockReader>>(SourcePtr, TagBlockSettings)>;

}  // namespace orrisong::audio_format
