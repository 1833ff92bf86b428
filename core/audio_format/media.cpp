/*
 * Does the arithmetic behind the framework's media types: sample and channel sizes, time
 * conversion, the decoder's output buffer and track lookup. The buffer has a fixed order of use:
 * reset lays out the planes, samples are written through plane(), set_frames says how many count,
 * trim narrows that range, and append_interleaved_f32 copies it out. Plane addresses depend on the
 * format, channel count and capacity together, which is why reset sets all three at once. Track
 * lookups walk tracks() in order and return pointers into that list, or null.
 */
#include "audio_format/media.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

#include "audio_format/interfaces.h"

namespace orrisong::audio_format {

size_t sample_storage_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8:
        case SampleFormat::S8: return 1;
        case SampleFormat::U16:
        case SampleFormat::S16: return 2;
        case SampleFormat::U24:
        case SampleFormat::U32:
        case SampleFormat::S24:
        case SampleFormat::S32:
        case SampleFormat::F32: return 4;
        case SampleFormat::F64: return 8;
    }
    // Reached only by a value outside the enumeration.
    return 4;
}

uint32_t Channels::count() const {
    switch (kind) {
        case Kind::Mask: return static_cast<uint32_t>(std::popcount(mask));
        case Kind::Discrete: return discrete;
        // Order 1 gives 4 channels, order 3 gives 16.
        case Kind::Ambisonic: return (ambisonic_order + 1) * (ambisonic_order + 1);
        case Kind::Custom: return static_cast<uint32_t>(labels.size());
        case Kind::None: return 0;
    }
    return 0;
}

Time timestamp_to_time(TimeBase tb, uint64_t ts) {
    // Also keeps a zero denominator away from the divisions below.
    if (!tb.is_set()) return {};
    // ts * numer / denom seconds, split without overflow.
    unsigned __int128 num = static_cast<unsigned __int128>(ts) * tb.numer;
    unsigned __int128 secs = num / tb.denom;
    unsigned __int128 rem = num % tb.denom;
    Time t;
    t.seconds = secs > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                            : static_cast<uint64_t>(secs);
    // The remainder is below denom, so nanos stays under one second. With a 1/44100 base, 66150
    // gives 1 s and remainder 22050, hence 500000000 ns.
    t.nanos = static_cast<uint32_t>(rem * 1000000000u / tb.denom);
    return t;
}

// Even the largest seconds and denom keep the product within 128 bits. Both conversions round
// down, so a round trip can fall short: at 1/44100, timestamp 1 becomes 22675 ns, which converts
// back to 0.
uint64_t time_to_timestamp(TimeBase tb, Time t) {
    if (!tb.is_set()) return 0;
    unsigned __int128 scaled = (static_cast<unsigned __int128>(t.seconds) * 1000000000u + t.nanos) * tb.denom;
    unsigned __int128 ts = scaled / (static_cast<unsigned __int128>(tb.numer) * 1000000000u);
    return ts > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ts);
}

// Leaves the buffer holding no frames, and old samples are not cleared, so set_frames must follow
// the writing.
void DecodedAudio::reset(SampleFormat format, Channels channels, uint32_t sample_rate, size_t capacity) {
    format_ = format;
    channels_ = std::move(channels);
    channel_count_ = channels_.count();
    sample_rate_ = sample_rate;
    capacity_ = capacity;
    offset_ = 0;
    frames_ = 0;
    size_t bytes = capacity * channel_count_ * sample_storage_bytes(format);
    // Rounds up to whole 8-byte words: 3 mono S16 frames take 6 bytes, so one word.
    size_t words = (bytes + 7) / 8;
    if (storage_.size() < words) storage_.resize(words);
}

// Moves no samples, only the range. The front is clamped first and the back to what remains, so
// the count cannot wrap: 100 frames with trim(30, 90) drop 30 and 70. Repeated trims add up.
void DecodedAudio::trim(size_t start, size_t end) {
    start = std::min(start, frames_);
    end = std::min(end, frames_ - start);
    offset_ += start;
    frames_ -= start + end;
}

namespace {

// S must be the storage type of the audio's format. Planes already start after the trimmed front
// but run to the capacity, so the frame count bounds the loop. In stereo, frame 3 of channel 1
// lands at dst[7].
template <class S, class F>
void interleave(const DecodedAudio& audio, std::vector<float>& out, F convert) {
    size_t channels = audio.channel_count();
    size_t frames = audio.frames();
    size_t base = out.size();
    out.resize(base + frames * channels);
    float* dst = out.data() + base;
    for (size_t c = 0; c < channels; ++c) {
        auto plane = audio.plane<S>(c);
        for (size_t i = 0; i < frames; ++i) dst[i * channels + c] = convert(plane[i]);
    }
}

}  // namespace

// Integers are divided by half their range, unsigned ones after subtracting the midpoint: S16
// -32768 gives -1, and 32767 just under 1.
void DecodedAudio::append_interleaved_f32(std::vector<float>& out) const {
    switch (format_) {
        case SampleFormat::U8:
            interleave<uint8_t>(*this, out, [](uint8_t s) { return (float(s) - 128.0f) / 128.0f; });
            break;
        case SampleFormat::U16:
            interleave<uint16_t>(*this, out, [](uint16_t s) { return (float(s) - 32768.0f) / 32768.0f; });
            break;
        case SampleFormat::U24:
            interleave<uint32_t>(*this, out,
                                 [](uint32_t s) { return float((double(s & 0xFFFFFF) - 8388608.0) / 8388608.0); });
            break;
        case SampleFormat::U32:
            // Double keeps the low bits until the midpoint is gone; as a float, 2147483649 would
            // round to the midpoint and give 0.
            interleave<uint32_t>(*this, out, [](uint32_t s) { return float((double(s) - 2147483648.0) / 2147483648.0); });
            break;
        case SampleFormat::S8:
            interleave<int8_t>(*this, out, [](int8_t s) { return float(s) / 128.0f; });
            break;
        case SampleFormat::S16:
            interleave<int16_t>(*this, out, [](int16_t s) { return float(s) / 32768.0f; });
            break;
        case SampleFormat::S24:
            interleave<int32_t>(*this, out, [](int32_t s) { return float(s) / 8388608.0f; });
            break;
        case SampleFormat::S32:
            interleave<int32_t>(*this, out, [](int32_t s) { return float(double(s) / 2147483648.0); });
            break;
        case SampleFormat::F32:
            interleave<float>(*this, out, [](float s) { return s; });
            break;
        case SampleFormat::F64:
            interleave<double>(*this, out, [](double s) { return float(s); });
            break;
    }
}

const TrackRecord* ContainerReader::first_track(TrackKind kind) const {
    for (const TrackRecord& t : tracks())
        if (t.kind == kind) return &t;
    return nullptr;
}

const TrackRecord* ContainerReader::first_decodable_track(TrackKind kind) const {
    for (const TrackRecord& t : tracks())
        if (t.kind == kind && t.params.codec != codec::kNull) return &t;
    return nullptr;
}

// The flag alone decides: a flagged track is returned even when its codec is kNull.
const TrackRecord* ContainerReader::default_track(TrackKind kind) const {
    for (const TrackRecord& t : tracks())
        if (t.kind == kind && (t.flags & kTrackFlagDefault)) return &t;
    return first_decodable_track(kind);
}

}  // namespace orrisong::audio_format
