// A container reader and a packet decoder that play a script: for tests of what the decode step,
// seek and reset do with each answer a reader or decoder can give (errors, packets of other
// tracks, format changes, slow reads) without a file that produces it.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "audio_format/interfaces.h"
#include "playback/stream/playback_stream.h"

namespace test_support {

namespace af = orrisong::audio_format;

// One answer of ScriptedReader::next_packet: a packet, or an error.
struct ScriptedRead {
    uint32_t track_id = 1;
    uint64_t ts = 0;
    uint64_t dur = 1024;
    size_t bytes = 100;
    std::optional<af::MediaError> error;

    static ScriptedRead packet(uint64_t ts, uint64_t dur = 1024, uint32_t track = 1) {
        return ScriptedRead{track, ts, dur, 100, std::nullopt};
    }
    static ScriptedRead failure(af::MediaError e) { return ScriptedRead{1, 0, 0, 0, std::move(e)}; }
};

class ScriptedReader final : public af::ContainerReader {
public:
    explicit ScriptedReader(std::vector<af::TrackRecord> tracks) : tracks_(std::move(tracks)) {}

    std::deque<ScriptedRead> reads;  // answered in order; the end of the stream once empty
    int next_calls = 0;
    std::function<void()> on_next;   // runs at the start of every next_packet call
    std::vector<af::SeekRequest> seeks;
    std::deque<af::MediaResult<af::SeekOutcome>> seek_answers;  // an Unseekable error once empty

    const af::ContainerInfo& format_info() const override { return info_; }
    const af::Chapter* chapters() const override { return nullptr; }
    af::MetadataQueue& metadata() override { return metadata_; }
    const std::vector<af::TrackRecord>& tracks() const override { return tracks_; }
    std::vector<af::TrackRecord>& mutable_tracks() { return tracks_; }
    af::SourcePtr into_source() override { return nullptr; }

    af::MediaResult<af::SeekOutcome> seek(const af::SeekRequest& request) override {
        seeks.push_back(request);
        if (seek_answers.empty()) return orrisong::fail(af::MediaError::seek(af::SeekErrorKind::Unseekable));
        auto answer = std::move(seek_answers.front());
        seek_answers.pop_front();
        return answer;
    }

    af::MediaResult<bool> next_packet(af::MediaPacket& packet) override {
        ++next_calls;
        if (on_next) on_next();
        if (reads.empty()) return false;
        ScriptedRead read = std::move(reads.front());
        reads.pop_front();
        if (read.error) return orrisong::fail(std::move(*read.error));
        packet.track_id = read.track_id;
        packet.ts = read.ts;
        packet.dur = read.dur;
        packet.trim_start = packet.trim_end = 0;
        packet.data.assign(read.bytes, 0);
        return true;
    }

private:
    af::ContainerInfo info_{"scripted", "Scripted reader", 0};
    af::MetadataQueue metadata_;
    std::vector<af::TrackRecord> tracks_;
};

// One answer of ScriptedDecoder::decode: a buffer of `frames` frames (the packet's duration when
// absent) whose every sample of channel c is `value` + c, or an error.
struct ScriptedDecode {
    af::Channels channels = af::Channels::from_mask(0x3);
    uint32_t rate = 44100;
    std::optional<size_t> frames;
    float value = 0.25f;
    std::optional<af::MediaError> error;

    static ScriptedDecode failure(af::MediaError e) {
        ScriptedDecode d;
        d.error = std::move(e);
        return d;
    }
    static ScriptedDecode format(af::Channels channels, uint32_t rate, float value = 0.25f) {
        ScriptedDecode d;
        d.channels = std::move(channels);
        d.rate = rate;
        d.value = value;
        return d;
    }
};

class ScriptedDecoder final : public af::PacketDecoder {
public:
    std::deque<ScriptedDecode> answers;  // in order; once empty, the last format given repeats
    ScriptedDecode repeat;
    int decode_calls = 0;
    int reset_calls = 0;

    void reset() override { ++reset_calls; }
    const af::DecoderInfo& codec_info() const override { return info_; }
    const af::AudioParams& codec_params() const override { return params_; }
    const af::DecodedAudio& last_decoded() const override { return audio_; }

    af::MediaResult<const af::DecodedAudio*> decode(const af::MediaPacket& packet) override {
        ++decode_calls;
        ScriptedDecode answer = repeat;
        if (!answers.empty()) {
            answer = std::move(answers.front());
            answers.pop_front();
        }
        if (answer.error) return orrisong::fail(std::move(*answer.error));
        repeat = answer;
        const size_t frames = answer.frames.value_or(packet.dur);
        audio_.reset(af::SampleFormat::F32, answer.channels, answer.rate, frames);
        for (uint32_t c = 0; c < audio_.channel_count(); ++c) {
            auto plane = audio_.plane<float>(c);
            for (size_t i = 0; i < frames; ++i) plane[i] = answer.value + float(c);
        }
        audio_.set_frames(frames);
        return &audio_;
    }

private:
    af::DecoderInfo info_{"scripted", "Scripted decoder", {}};
    af::AudioParams params_;
    af::DecodedAudio audio_;
};

// A stereo 44.1 kHz audio track with id 1, time base 1/44100.
inline af::TrackRecord scripted_track(uint32_t id = 1) {
    af::TrackRecord track;
    track.id = id;
    track.kind = af::TrackKind::Audio;
    track.params.codec = af::codec::kPcmF32Le;
    track.params.sample_rate = 44100;
    track.params.channels = af::Channels::from_mask(0x3);
    track.time_base = af::TimeBase{1, 44100};
    return track;
}

// A stream over a scripted reader and decoder (both left reachable through the pointers).
struct ScriptedStream {
    orrisong::playback::PlaybackStream stream;
    ScriptedReader* reader;
    ScriptedDecoder* decoder;

    orrisong::playback::FormatSource& format() { return std::get<orrisong::playback::FormatSource>(stream.source); }
};

inline ScriptedStream scripted_stream(std::vector<af::TrackRecord> tracks = {scripted_track()}) {
    auto reader = std::make_unique<ScriptedReader>(std::move(tracks));
    auto decoder = std::make_unique<ScriptedDecoder>();
    ScriptedReader* reader_ptr = reader.get();
    ScriptedDecoder* decoder_ptr = decoder.get();
    orrisong::playback::FormatSource format;
    format.reader = std::move(reader);
    format.decoder = std::move(decoder);
    format.track_id = 1;
    ScriptedStream scripted{orrisong::playback::PlaybackStream(std::move(format)), reader_ptr, decoder_ptr};
    // The step's clock stands still, so that only the attempt limit ends a step, however slowly a
    // loaded machine runs the test; tests of the time budget drive a clock of their own.
    scripted.stream.step_clock = [] { return std::chrono::steady_clock::time_point{}; };
    return scripted;
}

}  // namespace test_support
