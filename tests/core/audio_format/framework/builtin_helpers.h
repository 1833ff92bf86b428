// Helpers for the built-in reader and decoder tests: decoding a file through the framework's own
// interfaces, and the reference decode of the same file by the ffmpeg program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "audio_format/framework/framework.h"
#include "audio_format/registry.h"
#include "support/test_support.h"

namespace orrisong::audio_format::testing {

inline std::string builtin_fixture(const std::string& name) { return test_support::fixture("builtin/" + name); }

struct Decoded {
    std::vector<float> samples;  // interleaved
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint64_t frames = 0;
    int new_streams = 0;  // ResetRequired answers of the reader
    int decode_errors = 0;
};

inline MediaResult<std::unique_ptr<ContainerReader>> open_reader(const std::string& path, bool gapless = false) {
    TRY(auto source, BufferedSource::open_file(path));
    ReaderSettings settings;
    settings.enable_gapless = gapless;
    return format_probe().format({}, std::move(source), std::move(settings), {});
}

// Reads every packet of the default audio track and decodes it with a built-in decoder, rebuilding
// the decoder when the reader reports a new stream. Stops after `max_packets`.
inline MediaResult<Decoded> decode_reader(ContainerReader& reader, size_t max_packets = 1000000) {
    Decoded out;
    const TrackRecord* track = reader.default_track(TrackKind::Audio);
    if (!track) return fail(MediaError::unsupported("no audio track"));
    uint32_t track_id = track->id;
    DecoderSettings settings;
    TRY(auto decoder, make_framework_decoder(track->params, settings));
    MediaPacket packet;
    for (size_t n = 0; n < max_packets; ++n) {
        auto more = reader.next_packet(packet);
        if (!more) {
            if (more.error().kind() != MediaErrorKind::ResetRequired) return fail(more.error());
            ++out.new_streams;
            track = reader.default_track(TrackKind::Audio);
            if (!track) break;
            track_id = track->id;
            TRY(auto next, make_framework_decoder(track->params, settings));
            decoder = std::move(next);
            continue;
        }
        if (!*more) break;
        if (packet.track_id != track_id) continue;
        auto audio = decoder->decode_packet(packet);
        if (!audio) {
            if (audio.error().kind() != MediaErrorKind::Decode) return fail(audio.error());
            ++out.decode_errors;
            continue;
        }
        if ((*audio)->frames() == 0) continue;
        out.channels = (*audio)->channel_count();
        out.rate = (*audio)->sample_rate();
        out.frames += (*audio)->frames();
        (*audio)->append_interleaved_f32(out.samples);
    }
    return out;
}

inline MediaResult<Decoded> decode_file(const std::string& path, bool gapless = false) {
    TRY(auto reader, open_reader(path, gapless));
    return decode_reader(*reader);
}

// MPEG-1 layer I, 128 kbit/s, 44.1 kHz, stereo: 136-byte frames of 384 frames each. No encoder at
// hand writes layer I; frames that allocate no bits to any subband are silence, and valid.
inline std::vector<uint8_t> silent_layer_one(size_t frames) {
    std::vector<uint8_t> frame(136, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFF;  // MPEG-1, layer I, no CRC
    frame[2] = 0x40;  // 128 kbit/s, 44100 Hz, no padding
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < frames; ++i) bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

// The ffmpeg program's decode of the file's first audio stream, as interleaved 32-bit floats.
inline std::vector<float> ffmpeg_decode(const std::string& path) {
    std::string command = "ffmpeg -v error -nostdin -i '" + path + "' -map 0:a:0 -f f32le -";
    std::vector<float> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return samples;
    float buffer[4096];
    size_t n;
    while ((n = fread(buffer, sizeof(float), 4096, pipe)) > 0) samples.insert(samples.end(), buffer, buffer + n);
    pclose(pipe);
    return samples;
}

}  // namespace orrisong::audio_format::testing
