// The vocabulary of the decoding framework: what crosses between container readers, packet
// decoders, tag-block readers, the format probe and the playback stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio_format/media_error.h"

namespace orrisong::audio_format {

using CodecId = uint32_t;

namespace codec {
inline constexpr CodecId kNull = 0;
// Linear PCM: 0x100 to 0x122 in steps of two, then A-law and mu-law.
inline constexpr CodecId kPcmS32Le = 0x100;
inline constexpr CodecId kPcmS32Be = 0x102;
inline constexpr CodecId kPcmS24Le = 0x104;
inline constexpr CodecId kPcmS24Be = 0x106;
inline constexpr CodecId kPcmS16Le = 0x108;
inline constexpr CodecId kPcmS16Be = 0x10A;
inline constexpr CodecId kPcmS8 = 0x10C;
inline constexpr CodecId kPcmU32Le = 0x10E;
inline constexpr CodecId kPcmU32Be = 0x110;
inline constexpr CodecId kPcmU24Le = 0x112;
inline constexpr CodecId kPcmU24Be = 0x114;
inline constexpr CodecId kPcmU16Le = 0x116;
inline constexpr CodecId kPcmU16Be = 0x118;
inline constexpr CodecId kPcmU8 = 0x11A;
inline constexpr CodecId kPcmF32Le = 0x11C;
inline constexpr CodecId kPcmF32Be = 0x11E;
inline constexpr CodecId kPcmF64Le = 0x120;
inline constexpr CodecId kPcmF64Be = 0x122;
inline constexpr CodecId kPcmAlaw = 0x124;
inline constexpr CodecId kPcmMulaw = 0x125;
inline constexpr CodecId kVorbis = 0x1000;
inline constexpr CodecId kOpus = 0x1001;
inline constexpr CodecId kMp1 = 0x1004;
inline constexpr CodecId kMp2 = 0x1005;
inline constexpr CodecId kMp3 = 0x1006;
inline constexpr CodecId kAac = 0x1007;
inline constexpr CodecId kFlac = 0x2000;
inline constexpr CodecId kWavPack = 0x2001;
inline constexpr CodecId kApe = 0x2002;
inline constexpr CodecId kAlac = 0x2003;
}  // namespace codec

// The framework's ten sample formats, in this order.
enum class SampleFormat : uint8_t { U8, U16, U24, U32, S8, S16, S24, S32, F32, F64 };

// Bytes one sample takes in a DecodedAudio plane (24-bit samples sit in 32-bit slots).
size_t sample_storage_bytes(SampleFormat format);

// Speaker position mask bits, in the common channel-mask order.
namespace speaker {
inline constexpr uint32_t kFrontLeft = 1u << 0;
inline constexpr uint32_t kFrontRight = 1u << 1;
inline constexpr uint32_t kFrontCentre = 1u << 2;
inline constexpr uint32_t kLowFrequency = 1u << 3;
inline constexpr uint32_t kBackLeft = 1u << 4;
inline constexpr uint32_t kBackRight = 1u << 5;
inline constexpr uint32_t kFrontLeftCentre = 1u << 6;
inline constexpr uint32_t kFrontRightCentre = 1u << 7;
inline constexpr uint32_t kBackCentre = 1u << 8;
inline constexpr uint32_t kSideLeft = 1u << 9;
inline constexpr uint32_t kSideRight = 1u << 10;
inline constexpr uint32_t kTopCentre = 1u << 11;
inline constexpr uint32_t kTopFrontLeft = 1u << 12;
inline constexpr uint32_t kTopFrontCentre = 1u << 13;
inline constexpr uint32_t kTopFrontRight = 1u << 14;
inline constexpr uint32_t kTopBackLeft = 1u << 15;
inline constexpr uint32_t kTopBackCentre = 1u << 16;
inline constexpr uint32_t kTopBackRight = 1u << 17;
inline constexpr uint32_t kAllKnown = (1u << 18) - 1;
}  // namespace speaker

// The framework's description of a stream's channels.
struct Channels {
    enum class Kind : uint8_t { Mask, Discrete, Ambisonic, Custom, None };

    Kind kind = Kind::None;
    uint64_t mask = 0;                // Kind::Mask (64 bits: the framework's layouts can name speakers past bit 31)
    uint32_t discrete = 0;            // Kind::Discrete
    uint32_t ambisonic_order = 0;     // Kind::Ambisonic
    std::vector<uint32_t> labels;     // Kind::Custom

    static Channels from_mask(uint64_t mask) { Channels c; c.kind = Kind::Mask; c.mask = mask; return c; }
    static Channels from_count(uint32_t count) { Channels c; c.kind = Kind::Discrete; c.discrete = count; return c; }
    static Channels ambisonic(uint32_t order) { Channels c; c.kind = Kind::Ambisonic; c.ambisonic_order = order; return c; }
    static Channels custom(std::vector<uint32_t> labels) { Channels c; c.kind = Kind::Custom; c.labels = std::move(labels); return c; }

    // Set mask bits, the discrete count, (order + 1)^2, the list's length, or 0.
    uint32_t count() const;

    friend bool operator==(const Channels&, const Channels&) = default;
};

struct TimeBase {
    uint32_t numer = 0;  // 0: no time base
    uint32_t denom = 1;

    bool is_set() const { return numer != 0 && denom != 0; }
    friend bool operator==(const TimeBase&, const TimeBase&) = default;
};

// A point in time: whole seconds and nanoseconds.
struct Time {
    uint64_t seconds = 0;
    uint32_t nanos = 0;

    static Time from_ms(uint64_t ms) { return Time{ms / 1000, static_cast<uint32_t>(ms % 1000) * 1000000u}; }
    uint64_t to_ms() const { return seconds * 1000 + nanos / 1000000u; }
};

// Timestamp in time-base units to time, and back (rounding down, saturating).
Time timestamp_to_time(TimeBase tb, uint64_t ts);
uint64_t time_to_timestamp(TimeBase tb, Time t);

// Opaque codec parameters a framework reader hands to the matching framework decoder.
struct FrameworkCodecParams;

// The codec parameters of an audio track.
struct AudioParams {
    CodecId codec = codec::kNull;
    std::optional<uint32_t> sample_rate;
    std::optional<SampleFormat> sample_format;
    std::optional<uint32_t> bits_per_sample;
    std::optional<Channels> channels;
    std::optional<uint64_t> max_frames_per_packet;
    std::optional<uint64_t> frames_per_block;
    std::optional<std::vector<uint8_t>> extra_data;
    // Encoder delay and padding in frames, when the container states them.
    std::optional<uint32_t> delay;
    std::optional<uint32_t> padding;
    // Set by framework readers only.
    std::shared_ptr<const FrameworkCodecParams> framework;
};

enum class TrackKind : uint8_t { Audio = 0, Video = 1, Subtitle = 2 };

inline constexpr uint32_t kTrackFlagDefault = 1u << 0;

struct TrackRecord {
    uint32_t id = 0;
    TrackKind kind = TrackKind::Audio;
    // The codec parameters: an AudioParams for audio tracks; for other kinds only `codec` is set.
    AudioParams params;
    TimeBase time_base;
    // Timestamp of the track's first frame, in time-base units.
    uint64_t start_ts = 0;
    std::optional<uint64_t> frame_count;
    std::optional<uint64_t> length;  // in time-base units
    uint32_t flags = 0;
    std::optional<std::string> language;
};

struct MediaPacket {
    uint32_t track_id = 0;
    uint64_t ts = 0;        // time-base units
    uint64_t dur = 0;       // frames
    uint32_t trim_start = 0;
    uint32_t trim_end = 0;
    std::vector<uint8_t> data;

    // Frames left once both trims are dropped.
    uint64_t trimmed_dur() const {
        uint64_t trims = uint64_t(trim_start) + trim_end;
        return dur > trims ? dur - trims : 0;
    }
};

// A decoder's output: planar samples in one sample format, one plane per channel.
class DecodedAudio {
public:
    DecodedAudio() = default;

    // Sets the format and makes room for `capacity` frames; keeps the memory when it is large enough.
    void reset(SampleFormat format, Channels channels, uint32_t sample_rate, size_t capacity);
    void clear() { frames_ = 0; }

    SampleFormat format() const { return format_; }
    const Channels& channels() const { return channels_; }
    uint32_t channel_count() const { return channel_count_; }
    uint32_t sample_rate() const { return sample_rate_; }
    size_t capacity() const { return capacity_; }
    size_t frames() const { return frames_; }
    void set_frames(size_t frames) { frames_ = frames < capacity_ ? frames : capacity_; }

    // Drops `start` frames at the front and `end` frames at the back.
    void trim(size_t start, size_t end);

    // A plane as its storage type (uint8_t, uint16_t, uint32_t, int8_t, int16_t, int32_t, float,
    // double; 24-bit formats use 32-bit slots, signed ones sign-extended). Spans the whole capacity.
    template <class S>
    std::span<S> plane(size_t channel) {
        return {reinterpret_cast<S*>(reinterpret_cast<uint8_t*>(storage_.data()) + plane_offset_bytes(channel)) + offset_,
                capacity_ - offset_};
    }
    template <class S>
    std::span<const S> plane(size_t channel) const {
        return {reinterpret_cast<const S*>(reinterpret_cast<const uint8_t*>(storage_.data()) + plane_offset_bytes(channel)) +
                    offset_,
                capacity_ - offset_};
    }

    // Appends the held frames to `out` as interleaved 32-bit floats in [-1, 1].
    void append_interleaved_f32(std::vector<float>& out) const;

private:
    // Planes lie one after another in the storage, each `capacity_` samples long.
    size_t plane_offset_bytes(size_t channel) const { return channel * capacity_ * sample_storage_bytes(format_); }

    SampleFormat format_ = SampleFormat::F32;
    Channels channels_;
    uint32_t channel_count_ = 0;
    uint32_t sample_rate_ = 0;
    size_t capacity_ = 0;
    size_t offset_ = 0;  // frames dropped at the front by trim()
    size_t frames_ = 0;
    std::vector<uint64_t> storage_;  // 8-byte aligned for every format
};

struct SeekRequest {
    enum class Precision : uint8_t { Coarse, Accurate };
    struct ToTime {
        Time time;
        std::optional<uint32_t> track_id;
    };
    struct ToTimestamp {
        uint64_t ts = 0;
        uint32_t track_id = 0;
    };

    Precision precision = Precision::Accurate;
    std::variant<ToTime, ToTimestamp> target;

    static SeekRequest time(Precision precision, Time t, std::optional<uint32_t> track = std::nullopt) {
        return SeekRequest{precision, ToTime{t, track}};
    }
    static SeekRequest timestamp(Precision precision, uint64_t ts, uint32_t track) {
        return SeekRequest{precision, ToTimestamp{ts, track}};
    }
};

struct SeekOutcome {
    uint32_t track_id = 0;
    uint64_t required_ts = 0;  // the target in time-base units
    uint64_t actual_ts = 0;    // where the reader really landed
};

struct Tag {
    std::string key;
    std::string value;
};

struct Visual {
    std::string media_type;
    std::vector<uint8_t> data;
};

// One set of tags read from one place in the file.
struct MetadataRevision {
    std::vector<Tag> tags;
    std::vector<Visual> visuals;
};

// Revisions in the order they were read; the newest is the last.
class MetadataQueue {
public:
    void push(MetadataRevision revision) { revisions_.push_back(std::move(revision)); }
    const MetadataRevision* current() const { return revisions_.empty() ? nullptr : &revisions_.back(); }
    // Drops every revision but the newest.
    void skip_to_latest() {
        if (revisions_.size() > 1) revisions_.erase(revisions_.begin(), revisions_.end() - 1);
    }
    size_t size() const { return revisions_.size(); }
    bool empty() const { return revisions_.empty(); }
    const std::vector<MetadataRevision>& revisions() const { return revisions_; }

private:
    std::vector<MetadataRevision> revisions_;
};

struct Chapter {
    std::string title;
    uint64_t start_ms = 0;
    std::optional<uint64_t> end_ms;
    std::vector<Chapter> children;
};

struct Attachment {
    std::string name;
    std::vector<uint8_t> data;
};

struct ReaderSettings {
    // Trim encoder delay and padding from the packets (gapless playback). Off by default.
    bool enable_gapless = false;
    // Tag blocks read ahead of the container, oldest first.
    std::vector<MetadataRevision> metadata;
    std::optional<Chapter> chapters;
};

struct TagBlockSettings {
    // Pictures larger than this are skipped when a tag block is parsed.
    size_t max_visual_bytes = 32 * 1024 * 1024;
};

struct DecoderSettings {
    // Drop the frames each packet's trims mark.
    bool apply_trims = true;
    // Check the output against a stored checksum where the format has one.
    bool verify = false;
};

struct ContainerInfo {
    std::string short_name;
    std::string long_name;
    uint32_t format_id = 0;
};

struct CodecProfile {
    std::string short_name;
    std::string long_name;
    uint32_t number = 0;
};

struct DecoderInfo {
    std::string short_name;
    std::string long_name;
    std::vector<CodecProfile> profiles;
};

}  // namespace orrisong::audio_format
