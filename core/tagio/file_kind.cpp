#include "tagio/file_kind.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "audio_format/framework/stream_headers.h"

namespace orrisong::tagio {

using audio_format::BufferedSource;
using audio_format::MediaResult;
using Id = FileKind::Id;

namespace {

// A file may carry several tags in a row; more than this is not a real file.
constexpr int kMaxLeadingTags = 16;

bool starts_with(std::span<const uint8_t> data, size_t at, std::string_view magic) {
    return data.size() >= at + magic.size() && std::memcmp(data.data() + at, magic.data(), magic.size()) == 0;
}

MediaResult<size_t> read_at(BufferedSource& source, uint64_t offset, std::span<uint8_t> out) {
    TRY_VOID(source.seek_to(offset));
    return source.read(out);
}

// Steps over the ID3v2 tags at the start of the file; returns where the first non-tag byte is.
MediaResult<uint64_t> skip_leading_id3v2(BufferedSource& source) {
    uint64_t pos = 0;
    for (int i = 0; i < kMaxLeadingTags; ++i) {
        std::array<uint8_t, 10> header{};
        TRY(size_t n, read_at(source, pos, header));
        if (n < header.size() || !starts_with(header, 0, "ID3") || header[3] < 2 || header[3] > 4) break;
        if ((header[6] | header[7] | header[8] | header[9]) & 0x80) break;
        const uint64_t size = uint64_t(header[6]) << 21 | uint64_t(header[7]) << 14 | uint64_t(header[8]) << 7 | header[9];
        pos += 10 + size + ((header[5] & 0x10) ? 10 : 0);
    }
    return pos;
}

std::optional<Id> ogg_codec(std::span<const uint8_t> page) {
    // Page header: "OggS", version, type, granule (8), serial (4), sequence (4), CRC (4), segment
    // count, the segment table; the first packet follows.
    if (page.size() < 27) return std::nullopt;
    const size_t packet = 27 + size_t(page[26]);
    if (starts_with(page, packet, "\x01vorbis")) return Id::Vorbis;
    if (starts_with(page, packet, "OpusHead")) return Id::Opus;
    if (starts_with(page, packet, "Speex   ")) return Id::Speex;
    if (starts_with(page, packet, "\x7F" "FLAC")) return Id::Flac;
    return std::nullopt;
}

// An MPEG audio frame header or an ADTS header at the start of `data`.
std::optional<Id> frame_header_kind(std::span<const uint8_t> h) {
    if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int layer = (h[1] >> 1) & 3;
    if (layer == 0) {
        // ADTS: a 12-bit sync word, layer 0, and a sampling frequency index in the table.
        if ((h[1] & 0xF0) != 0xF0 || ((h[2] >> 2) & 0x0F) > 12) return std::nullopt;
        return Id::Aac;
    }
    const int version = (h[1] >> 3) & 3;
    const int bitrate = h[2] >> 4;
    const int rate = (h[2] >> 2) & 3;
    if (version == 1 || bitrate == 15 || rate == 3) return std::nullopt;
    return Id::Mpeg;
}

// How far after the leading tags the frames of a file named as MPEG audio must begin.
constexpr size_t kMpegSyncWindow = 64 * 1024;

// Whether MPEG audio frames begin within the window after `start`: a frame header followed, exactly
// one frame later, by a header of the same version, layer and rate. A file
// that only has the name of an MP3 (random bytes, another format) fails at once, instead of the tag
// library searching all of it for frames. A file that ends inside the window is left to the tag
// library, which reads so little quickly and says what is wrong with it.
MediaResult<bool> has_mpeg_frames(BufferedSource& source, uint64_t start) {
    std::vector<uint8_t> window(kMpegSyncWindow);
    TRY(const size_t n, read_at(source, start, window));
    if (n < window.size()) return true;
    for (size_t i = 0; i + 4 <= n; ++i) {
        const auto frame = audio_format::framework::parse_mpeg_audio_frame(&window[i], n - i);
        if (!frame) continue;
        const size_t next = i + frame->frame_length;
        if (next >= n) continue;
        const auto second = audio_format::framework::parse_mpeg_audio_frame(&window[next], n - next);
        if (second && second->version == frame->version && second->layer == frame->layer &&
            second->sample_rate == frame->sample_rate)
            return true;
    }
    return false;
}

}  // namespace

std::optional<Id> kind_from_extension(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    struct Entry {
        std::string_view ext;
        Id kind;
    };
    static constexpr Entry kTable[] = {
        {"aac", Id::Aac},      {"aif", Id::Aiff},     {"aiff", Id::Aiff},    {"aifc", Id::Aiff},   {"afc", Id::Aiff},
        {"ape", Id::Ape},      {"flac", Id::Flac},    {"mp1", Id::Mpeg},     {"mp2", Id::Mpeg},    {"mp3", Id::Mpeg},
        {"m4a", Id::Mp4},      {"m4b", Id::Mp4},      {"m4p", Id::Mp4},      {"m4r", Id::Mp4},     {"m4v", Id::Mp4},
        {"mp4", Id::Mp4},      {"3gp", Id::Mp4},      {"mpc", Id::Musepack}, {"mp+", Id::Musepack}, {"mpp", Id::Musepack},
        {"opus", Id::Opus},    {"ogg", Id::Vorbis},   {"oga", Id::Vorbis},   {"spx", Id::Speex},   {"wav", Id::Wav},
        {"wave", Id::Wav},     {"wv", Id::WavPack},
    };
    for (const Entry& e : kTable) {
        if (e.ext == ext) return e.kind;
    }
    return std::nullopt;
}

MediaResult<std::optional<KindGuess>> kind_from_content(BufferedSource& source) {
    TRY(const uint64_t start, skip_leading_id3v2(source));
    const bool has_id3v2 = start > 0;
    std::array<uint8_t, 512> head{};
    TRY(const size_t n, read_at(source, start, head));
    const std::span<const uint8_t> data(head.data(), n);

    auto found = [&](Id kind, bool in_ogg = false) { return std::optional<KindGuess>(KindGuess{kind, in_ogg, start}); };
    if (starts_with(data, 0, "fLaC")) return found(Id::Flac);
    if (starts_with(data, 0, "MAC ")) return found(Id::Ape);
    if (starts_with(data, 0, "wvpk")) return found(Id::WavPack);
    if (starts_with(data, 0, "MPCK") || starts_with(data, 0, "MP+")) return found(Id::Musepack);
    if (!has_id3v2) {
        if (starts_with(data, 0, "OggS")) {
            if (auto codec = ogg_codec(data)) return found(*codec, *codec == Id::Flac);
            return std::optional<KindGuess>();
        }
        if (starts_with(data, 0, "RIFF") && starts_with(data, 8, "WAVE")) return found(Id::Wav);
        if (starts_with(data, 0, "FORM") && (starts_with(data, 8, "AIFF") || starts_with(data, 8, "AIFC")))
            return found(Id::Aiff);
        if (starts_with(data, 4, "ftyp")) return found(Id::Mp4);
    }
    if (auto frame = frame_header_kind(data)) return found(*frame);
    if (has_id3v2) return found(Id::Mpeg);
    return std::optional<KindGuess>();
}

MediaResult<std::optional<KindGuess>> guess_kind(BufferedSource& source, std::string_view path) {
    TRY(auto content, kind_from_content(source));
    if (content) return content;
    auto by_name = kind_from_extension(path);
    if (!by_name) return std::optional<KindGuess>();
    TRY(const uint64_t start, skip_leading_id3v2(source));
    if (*by_name == Id::Mpeg) {
        TRY(const bool frames, has_mpeg_frames(source, start));
        if (!frames) return std::optional<KindGuess>();
    }
    return std::optional<KindGuess>(KindGuess{*by_name, false, start});
}

}  // namespace orrisong::tagio
