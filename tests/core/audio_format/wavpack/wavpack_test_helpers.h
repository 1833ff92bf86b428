// Shared by the WavPack tests: the fixtures' source samples, whole-stream decoding, and blocks
// built as bytes.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio_format/byte_reader.h"
#include "audio_format/interfaces.h"
#include "support/test_support.h"

namespace orrisong::audio_format::wavpack::test {

inline std::string wv_fixture(const std::string& name) { return test_support::fixture("wavpack/" + name + ".wv"); }
inline std::string wav_fixture(const std::string& name) { return test_support::fixture("wavpack/" + name + ".wav"); }

// A WAV file's samples, interleaved, one 32-bit word each as the decoder gives them: integers
// signed (8-bit WAV is unsigned and is moved down by 128), floats as their bits.
struct WavSamples {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    std::vector<int32_t> words;
    uint64_t frames() const { return channels ? words.size() / channels : 0; }
};

inline WavSamples read_wav(const std::string& path) {
    std::vector<uint8_t> file = test_support::read_file(path);
    WavSamples wav;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        uint32_t len = load_u32le(&file[pos + 4]);
        const uint8_t* body = &file[pos + 8];
        if (std::memcmp(&file[pos], "fmt ", 4) == 0) {
            // Integer or float: float samples are compared as their bits, so the tag is not needed.
            wav.channels = load_u16le(body + 2);
            wav.rate = load_u32le(body + 4);
            wav.bits = load_u16le(body + 14);
        } else if (std::memcmp(&file[pos], "data", 4) == 0) {
            const size_t width = wav.bits / 8;
            const size_t count = std::min<size_t>(len, file.size() - pos - 8) / width;
            wav.words.resize(count);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* s = body + i * width;
                int32_t v = 0;
                switch (width) {
                    case 1: v = int32_t(s[0]) - 128; break;
                    case 2: v = int16_t(load_u16le(s)); break;
                    case 3: v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8; break;
                    default: v = int32_t(load_u32le(s)); break;
                }
                wav.words[i] = v;
            }
            break;
        }
        pos += 8 + len + (len & 1);
    }
    return wav;
}

// Appends the decoded frames as interleaved words (8 and 16-bit sign-extended, floats as bits).
inline void append_words(const DecodedAudio& audio, std::vector<int32_t>& out) {
    const size_t channels = audio.channel_count();
    const size_t base = out.size();
    out.resize(base + audio.frames() * channels);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < audio.frames(); ++i) {
            int32_t v = 0;
            switch (audio.format()) {
                case SampleFormat::S8: v = audio.plane<int8_t>(c)[i]; break;
                case SampleFormat::S16: v = audio.plane<int16_t>(c)[i]; break;
                case SampleFormat::F32: v = std::bit_cast<int32_t>(audio.plane<float>(c)[i]); break;
                default: v = audio.plane<int32_t>(c)[i]; break;
            }
            out[base + i * channels + c] = v;
        }
    }
}

// Decodes packets until the end (or until `max_frames` frames are held) into interleaved words.
inline MediaResult<std::vector<int32_t>> decode_all(ContainerReader& reader, PacketDecoder& decoder,
                                                    uint64_t max_frames = std::numeric_limits<uint64_t>::max()) {
    std::vector<int32_t> words;
    const size_t channels = decoder.codec_params().channels->count();
    MediaPacket packet;
    while (words.size() / channels < max_frames) {
        TRY(bool more, reader.next_packet(packet));
        if (!more) break;
        TRY(const DecodedAudio* audio, decoder.decode_packet(packet));
        append_words(*audio, words);
    }
    if (words.size() / channels > max_frames) words.resize(max_frames * channels);
    return words;
}

inline void put_u16le(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
inline void put_u32le(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// Header flags of a 16-bit stereo block at 44100 Hz that opens and closes its group.
inline constexpr uint32_t kStereo16At44k = 0x1 | 0x800 | 0x1000 | (9u << 23);

// A sub-block: id, size in words (large when needed), data padded to even length.
inline std::vector<uint8_t> sub_block(uint8_t function, std::vector<uint8_t> data) {
    std::vector<uint8_t> out;
    const bool odd = data.size() % 2 == 1;
    const size_t words = (data.size() + 1) / 2;
    const bool large = words > 255;
    out.push_back(uint8_t(function | (odd ? 0x40 : 0) | (large ? 0x80 : 0)));
    out.push_back(uint8_t(words));
    if (large) {
        out.push_back(uint8_t(words >> 8));
        out.push_back(uint8_t(words >> 16));
    }
    out.insert(out.end(), data.begin(), data.end());
    if (odd) out.push_back(0);
    return out;
}

struct BlockSpec {
    uint32_t flags = kStereo16At44k;
    uint64_t index = 0;
    uint32_t samples = 1000;
    std::optional<uint64_t> total = 1000;
    uint16_t version = 0x410;
    std::vector<uint8_t> body;  // the sub-blocks
};

// A block whose header is sound; it carries no audio bitstream, so only a reader can use it.
inline std::vector<uint8_t> make_block(const BlockSpec& spec) {
    std::vector<uint8_t> b(32, 0);
    std::memcpy(b.data(), "wvpk", 4);
    put_u32le(b, 4, uint32_t(24 + spec.body.size()));
    put_u16le(b, 8, spec.version);
    b[10] = uint8_t(spec.index >> 32);
    put_u32le(b, 16, uint32_t(spec.index));
    if (spec.total) {
        b[11] = uint8_t(*spec.total >> 32);
        put_u32le(b, 12, uint32_t(*spec.total));
    } else {
        put_u32le(b, 12, 0xFFFFFFFFu);
    }
    put_u32le(b, 20, spec.samples);
    put_u32le(b, 24, spec.flags);
    b.insert(b.end(), spec.body.begin(), spec.body.end());
    return b;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace orrisong::audio_format::wavpack::test
