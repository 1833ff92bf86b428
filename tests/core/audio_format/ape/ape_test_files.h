// Helpers of the Monkey's Audio tests: hand-built headers and files, the source WAV of a generated
// file, and a whole-file decode through the reader and the decoder.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio_format/ape/ape_decoder.h"
#include "audio_format/ape/ape_reader.h"
#include "audio_format/registry.h"
#include "support/test_support.h"

namespace orrisong::audio_format::ape_test {

inline void put_u16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
inline void put_u32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
inline uint32_t get_u32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

// A file in the layout of format 3980 and later: descriptor, header, seek table, stored WAV header,
// then the frames. Unless `seek_table` is given, frame i starts `frame_bytes` x i after the first.
struct ApeFileSpec {
    uint16_t version = 3990;
    uint16_t compression = 2000;
    uint16_t flags = 0;
    uint32_t blocks_per_frame = 1000;
    uint32_t final_frame_blocks = 500;
    uint32_t total_frames = 4;
    uint16_t bits = 16;
    uint16_t channels = 1;
    uint32_t sample_rate = 8000;
    uint32_t wav_header_bytes = 0;
    uint32_t terminating_bytes = 0;
    bool give_frame_data_bytes = true;
    uint32_t frame_bytes = 64;  // each frame's bytes are its index, repeated
    std::vector<uint32_t> seek_table;
    std::string magic = "MAC ";

    static constexpr size_t kDescriptor = 52;
    static constexpr size_t kHeader = 24;
    size_t table_entries() const { return seek_table.empty() ? total_frames : seek_table.size(); }
    size_t first_frame() const { return kDescriptor + kHeader + 4 * table_entries() + wav_header_bytes; }

    std::vector<uint8_t> build() const {
        const size_t frames_start = first_frame();
        const size_t data = size_t{frame_bytes} * total_frames;
        std::vector<uint8_t> f(frames_start + data + terminating_bytes, 0);
        std::memcpy(f.data(), magic.data(), 4);
        put_u16(f, 4, version);
        put_u32(f, 8, kDescriptor);
        put_u32(f, 12, kHeader);
        put_u32(f, 16, static_cast<uint32_t>(4 * table_entries()));
        put_u32(f, 20, wav_header_bytes);
        put_u32(f, 24, give_frame_data_bytes ? static_cast<uint32_t>(data) : 0);
        put_u32(f, 32, terminating_bytes);
        size_t h = kDescriptor;
        put_u16(f, h + 0, compression);
        put_u16(f, h + 2, flags);
        put_u32(f, h + 4, blocks_per_frame);
        put_u32(f, h + 8, final_frame_blocks);
        put_u32(f, h + 12, total_frames);
        put_u16(f, h + 16, bits);
        put_u16(f, h + 18, channels);
        put_u32(f, h + 20, sample_rate);
        for (size_t i = 0; i < table_entries(); ++i) {
            uint32_t entry = seek_table.empty() ? static_cast<uint32_t>(frames_start + i * frame_bytes) : seek_table[i];
            put_u32(f, kDescriptor + kHeader + 4 * i, entry);
        }
        for (size_t i = 0; i < data; ++i) f[frames_start + i] = static_cast<uint8_t>(i / frame_bytes);
        return f;
    }
};

// The PCM bytes of a WAV file's data chunk.
inline std::vector<uint8_t> wav_samples(const std::string& path) {
    std::vector<uint8_t> wav = test_support::read_file(path);
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        uint32_t size = get_u32(wav, at + 4);
        if (std::memcmp(&wav[at], "data", 4) == 0) {
            size_t end = std::min(wav.size(), at + 8 + size_t{size});
            return {wav.begin() + static_cast<std::ptrdiff_t>(at + 8), wav.begin() + static_cast<std::ptrdiff_t>(end)};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Interleaves the decoder's planar output back into little-endian PCM of its sample format.
inline void append_as_pcm(const DecodedAudio& audio, std::vector<uint8_t>& out) {
    for (size_t k = 0; k < audio.frames(); ++k) {
        for (uint32_t c = 0; c < audio.channel_count(); ++c) {
            switch (audio.format()) {
                case SampleFormat::U8: out.push_back(audio.plane<uint8_t>(c)[k]); break;
                case SampleFormat::S16: {
                    auto s = static_cast<uint16_t>(audio.plane<int16_t>(c)[k]);
                    out.insert(out.end(), {uint8_t(s), uint8_t(s >> 8)});
                    break;
                }
                case SampleFormat::S24: {
                    auto s = static_cast<uint32_t>(audio.plane<int32_t>(c)[k]);
                    out.insert(out.end(), {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16)});
                    break;
                }
                default: {
                    auto s = static_cast<uint32_t>(audio.plane<int32_t>(c)[k]);
                    out.insert(out.end(), {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)});
                }
            }
        }
    }
}

struct DecodedFile {
    std::vector<uint8_t> pcm;          // what the decoder made of the packets, as stored PCM
    std::vector<MediaPacket> packets;  // without their data
    std::optional<MediaError> error;   // the error that ended the read, if one did
};

// Reads packets to the end (or `max_packets`), decoding each with a decoder built for the track.
// Packets the decoder refuses (a refused frame's empty packet) add nothing, as in playback.
inline DecodedFile decode_to_end(ContainerReader& reader, size_t max_packets = SIZE_MAX) {
    DecodedFile out;
    auto decoder = make_ape_decoder(reader.tracks().at(0).params, {});
    if (!decoder) {
        out.error = decoder.error();
        return out;
    }
    MediaPacket packet;
    for (size_t i = 0; i < max_packets; ++i) {
        auto more = reader.next_packet(packet);
        if (!more) {
            out.error = more.error();
            break;
        }
        if (!*more) break;
        if (auto audio = (*decoder)->decode_packet(packet)) append_as_pcm(**audio, out.pcm);
        MediaPacket meta = packet;
        meta.data.clear();
        out.packets.push_back(std::move(meta));
    }
    return out;
}

}  // namespace orrisong::audio_format::ape_test
