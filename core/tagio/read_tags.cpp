#include "tagio/read_tags.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <algorithm>
#include <limits>

#include "audio_format/flac/last_frame.h"
#include "audio_format/ogg_chains.h"
#include "tagio/adts.h"
#include "tagio/aiff_text.h"
#include "tagio/ape_items.h"
#include "tagio/chapter_nesting.h"
#include "tagio/file_kind.h"
#include "tagio/taglib_items.h"
#include "tagio/wav_stream.h"

namespace orrisong::tagio {

using audio_format::BufferedSource;
using audio_format::HeadTailFile;
using Id = FileKind::Id;

std::string tag_error_text(const TagReadError& error) {
    std::string text = error.message;
    for (const std::string& cause : error.causes) {
        if (text.size() >= cause.size() && text.compare(text.size() - cause.size(), cause.size(), cause) == 0) continue;
        text += ": ";
        text += cause;
    }
    return text;
}

namespace {

TagReadError error_of(std::string message, std::vector<std::string> causes = {}) {
    return TagReadError{std::move(message), std::move(causes)};
}

std::string prefixed(Id kind, std::string_view what) { return std::string(kind_name(kind)) + ": " + std::string(what); }

template <class T>
std::optional<T> positive(int64_t value) {
    if (value <= 0) return std::nullopt;
    return static_cast<T>(std::min<int64_t>(value, std::numeric_limits<T>::max()));
}

// What one library file object yields, copied out before the object goes.
struct LibraryRead {
    std::vector<FileTag> tags;
    FileProperties properties;
};

FileProperties properties_of(const TagLib::AudioProperties* p, std::optional<uint8_t> bit_depth) {
    FileProperties out;
    if (p == nullptr) return out;
    out.duration = audio_format::Time::from_ms(static_cast<uint64_t>(std::max(0, p->lengthInMilliseconds())));
    out.audio_bitrate = positive<uint32_t>(p->bitrate());
    out.sample_rate = positive<uint32_t>(p->sampleRate());
    out.channels = positive<uint8_t>(p->channels());
    out.bit_depth = bit_depth;
    return out;
}

template <class Properties>
std::optional<uint8_t> bits_of(const Properties* p) {
    return p ? positive<uint8_t>(p->bitsPerSample()) : std::nullopt;
}

void add_xiph(LibraryRead& out, TagLib::Ogg::XiphComment* comment) {
    if (comment) out.tags.push_back(convert_xiph(*comment));
}

// Builds the library's file object for the kind over `stream` and copies its tags (in the order
// they sit in the file) and properties out of it.
Result<LibraryRead, TagReadError> read_with_library(const KindGuess& guess, TagLib::IOStream& stream) {
    LibraryRead out;
    const TagReadError invalid = error_of(prefixed(guess.kind, "the file is damaged or not of this kind"));
    auto* frames = TagLib::ID3v2::FrameFactory::instance();
    constexpr auto kStyle = TagLib::AudioProperties::Average;

    switch (guess.kind) {
        case Id::Mpeg:
        case Id::Aac: {
            // The library has no reader for ADTS streams; their tags sit where an MP3 file's do.
            TagLib::MPEG::File file(&stream, frames, guess.kind == Id::Mpeg, kStyle);
            if (!file.isValid()) return fail(invalid);
            if (file.hasID3v2Tag()) out.tags.push_back(convert_id3v2(*file.ID3v2Tag()));
            if (file.hasAPETag()) out.tags.push_back(convert_ape(*file.APETag()));
            if (file.hasID3v1Tag()) out.tags.push_back(convert_id3v1(*file.ID3v1Tag()));
            out.properties = properties_of(file.audioProperties(), std::nullopt);
            break;
        }
        case Id::Flac: {
            if (guess.in_ogg) {
                TagLib::Ogg::FLAC::File file(&stream, true, kStyle);
                if (!file.isValid()) return fail(invalid);
                if (file.hasXiphComment()) add_xiph(out, file.tag());
                out.properties = properties_of(file.audioProperties(), bits_of(file.audioProperties()));
                break;
            }
            TagLib::FLAC::File file(&stream, frames, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            const auto pictures = file.pictureList();
            if (file.hasXiphComment() || !pictures.isEmpty()) {
                FileTag comment = convert_xiph(*file.xiphComment(true), &pictures);
                out.tags.push_back(std::move(comment));
            }
            if (file.hasID3v2Tag()) out.tags.push_back(convert_id3v2(*file.ID3v2Tag()));
            if (file.hasID3v1Tag()) out.tags.push_back(convert_id3v1(*file.ID3v1Tag()));
            out.properties = properties_of(file.audioProperties(), bits_of(file.audioProperties()));
            break;
        }
        case Id::Vorbis: {
            TagLib::Ogg::Vorbis::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            add_xiph(out, file.tag());
            out.properties = properties_of(file.audioProperties(), std::nullopt);
            break;
        }
        case Id::Opus: {
            TagLib::Ogg::Opus::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            add_xiph(out, file.tag());
            out.properties = properties_of(file.audioProperties(), std::nullopt);
            break;
        }
        case Id::Speex: {
            TagLib::Ogg::Speex::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            add_xiph(out, file.tag());
            out.properties = properties_of(file.audioProperties(), std::nullopt);
            break;
        }
        case Id::Mp4: {
            TagLib::MP4::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            if (file.hasMP4Tag()) out.tags.push_back(convert_mp4(*file.tag()));
            // The sample entry's depth field holds 16 for every lossy stream: the file has a depth
            // only when it is lossless (ALAC).
            const TagLib::MP4::Properties* properties = file.audioProperties();
            const bool lossless = properties && properties->codec() == TagLib::MP4::Properties::ALAC;
            out.properties = properties_of(properties, lossless ? bits_of(properties) : std::nullopt);
            break;
        }
        case Id::Wav: {
            TagLib::RIFF::WAV::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            if (file.hasID3v2Tag()) out.tags.push_back(convert_id3v2(*file.ID3v2Tag()));
            if (file.hasInfoTag()) out.tags.push_back(convert_riff_info(*file.InfoTag()));
            out.properties = properties_of(file.audioProperties(), bits_of(file.audioProperties()));
            break;
        }
        case Id::Aiff: {
            TagLib::RIFF::AIFF::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            if (file.hasID3v2Tag()) out.tags.push_back(convert_id3v2(*file.tag()));
            out.properties = properties_of(file.audioProperties(), bits_of(file.audioProperties()));
            break;
        }
        case Id::Ape: {
            TagLib::APE::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            if (file.hasAPETag()) out.tags.push_back(convert_ape(*file.APETag()));
            if (file.hasID3v1Tag()) out.tags.push_back(convert_id3v1(*file.ID3v1Tag()));
            out.properties = properties_of(file.audioProperties(), bits_of(file.audioProperties()));
            break;
        }
        case Id::WavPack: {
            TagLib::WavPack::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            if (file.hasAPETag()) out.tags.push_back(convert_ape(*file.APETag()));
            if (file.hasID3v1Tag()) out.tags.push_back(convert_id3v1(*file.ID3v1Tag()));
            out.properties = properties_of(file.audioProperties(), bits_of(file.audioProperties()));
            break;
        }
        case Id::Musepack: {
            TagLib::MPC::File file(&stream, true, kStyle);
            if (!file.isValid()) return fail(invalid);
            if (file.hasAPETag()) out.tags.push_back(convert_ape(*file.APETag()));
            if (file.hasID3v1Tag()) out.tags.push_back(convert_id3v1(*file.ID3v1Tag()));
            out.properties = properties_of(file.audioProperties(), std::nullopt);
            break;
        }
        case Id::Custom: return fail(invalid);
    }
    return out;
}

}  // namespace

Result<FileTags, TagReadError> read_tags_pass(const std::string& path, ParseLeniency leniency) {
    auto file = HeadTailFile::open(path);
    if (!file) return fail(error_of(file.error().text()));
    return read_tags_pass(**file, path, leniency);
}

namespace {

// The sample count of a FLAC file from the frames at its end (see flac_sample_count_from_tail).
std::optional<uint64_t> flac_count_from_tail(HeadTailFile& file, const FileProperties& props) {
    audio_format::FlacStreamShape shape;
    shape.sample_rate = props.sample_rate.value_or(0);
    shape.channels = props.channels.value_or(0);
    shape.bits_per_sample = props.bit_depth.value_or(0);
    return audio_format::flac_sample_count_from_file_end(
        file.length(), shape, [&](uint64_t offset, std::span<uint8_t> out) -> std::optional<size_t> {
            auto got = file.read_at(offset, out);
            return got ? std::optional<size_t>(*got) : std::nullopt;
        });
}

// The length of an Ogg file of several chains, in nanoseconds; none for a single stream.
std::optional<uint64_t> chained_ogg_length_ns(HeadTailFile& file, uint64_t begin) {
    // The file's reads stop at the end of each of its windows: read on to fill the request.
    const auto chains = audio_format::map_ogg_chains(begin, file.length(), [&](uint64_t offset, std::span<uint8_t> out) {
        size_t filled = 0;
        while (filled < out.size()) {
            auto got = file.read_at(offset + filled, out.subspan(filled));
            if (!got) return std::optional<size_t>();
            if (*got == 0) break;
            filled += *got;
        }
        return std::optional<size_t>(filled);
    });
    if (!chains || chains->size() < 2) return std::nullopt;
    return audio_format::ogg_chains_length_ns(*chains);
}

}  // namespace

Result<FileTags, TagReadError> read_tags_pass(HeadTailFile& file, const std::string& path, ParseLeniency leniency) {
    const bool strict = leniency == ParseLeniency::BestAttempt;
    audio_format::SourcePtr source = file.source();
    const uint64_t file_len = source->byte_len().value_or(0);

    auto guess = guess_kind(*source, path);
    if (!guess) return fail(error_of(guess.error().text()));
    if (!*guess) return fail(error_of("unknown file kind"));
    const KindGuess kind = **guess;

    // Our own reads go first: the library's stream takes the source over.
    std::optional<FileTag> aiff_text;
    if (kind.kind == Id::Aiff) {
        auto text = read_aiff_text_chunks(*source, strict);
        if (!text) return fail(error_of("aiff: could not read the text chunks", {text.error().text()}));
        aiff_text = std::move(*text);
    }
    std::optional<AdtsStreamInfo> adts;
    if (kind.kind == Id::Aac) {
        auto info = measure_adts_stream(*source, kind.audio_start);
        if (!info) return fail(error_of("aac: could not read the stream", {info.error().text()}));
        adts = *info;
    }
    std::optional<WavStream> wav_stream;
    if (kind.kind == Id::Wav) {
        auto measured = measure_wav_stream(*source);
        if (measured) wav_stream = *measured;  // a failed read leaves the library's word alone
    }

    SourceStream stream(std::move(source), path);
    TRY(LibraryRead read, read_with_library(kind, stream));

    FileTags out;
    out.kind = FileKind(kind.kind);
    out.tags = std::move(read.tags);
    if (aiff_text) out.tags.push_back(std::move(*aiff_text));
    out.properties = read.properties;
    if (adts) out.properties = adts->properties();
    // The library finds no stream in a WAV file whose "data" chunk has a size it does not trust, and
    // the wrong length in one above 4 GiB whose size field says the size is unknown.
    if (wav_stream && (!out.properties.sample_rate || wav_stream->size_unknown)) out.properties = wav_stream->properties;
    // The library's bit depth is the containers' (32 for 24-bit samples in 32-bit containers).
    if (wav_stream && wav_stream->container_wider) out.properties.bit_depth = wav_stream->properties.bit_depth;

    FileProperties& props = out.properties;
    // A FLAC stream written to a pipe states no sample count; its last frames give it.
    if (kind.kind == Id::Flac && props.duration.to_ms() == 0 && props.sample_rate.value_or(0) > 0) {
        if (const auto count = flac_count_from_tail(file, props)) {
            const unsigned __int128 ms = static_cast<unsigned __int128>(*count) * 1000 / *props.sample_rate;
            props.duration = audio_format::Time::from_ms(static_cast<uint64_t>(ms));
        }
    }
    // A chained Ogg file: the library takes the file's last granule position at the first chain's
    // rate; its length is the sum of its chains, as the engine's reader gives it.
    if (kind.kind == Id::Vorbis || kind.kind == Id::Opus) {
        if (const auto ns = chained_ogg_length_ns(file, kind.audio_start))
            props.duration = audio_format::Time{*ns / 1'000'000'000, uint32_t(*ns % 1'000'000'000)};
    }
    const uint64_t duration_ms = props.duration.to_ms();
    if (duration_ms > 0) {
        // The whole file over its duration: bits per millisecond are kbit/s.
        const unsigned __int128 kbps = static_cast<unsigned __int128>(file_len) * 8 / duration_ms;
        if (kbps > 0) props.overall_bitrate = static_cast<uint32_t>(std::min<unsigned __int128>(kbps, UINT32_MAX));
    }

    const bool measured = props.sample_rate.has_value();
    if (!measured && (strict || out.tags.empty())) return fail(error_of(prefixed(kind.kind, "no audio stream found")));
    return out;
}

Result<FileTags> read_tags(const std::string& path) {
    // A file that cannot be opened fails with the system's reason, as the first pass would.
    auto file = HeadTailFile::open(path);
    if (!file) return fail(file.error().text());
    return read_tags(**file, path);
}

Result<FileTags> read_tags(HeadTailFile& file, const std::string& path) {
    {
        audio_format::SourcePtr guarded = file.source();
        if (tags_nest_chapters(*guarded)) return fail(std::string(kNestedChaptersRefusal));
    }

    auto first = read_tags_pass(file, path, ParseLeniency::BestAttempt);
    std::optional<FileTags> tags;
    if (first) {
        tags = std::move(*first);
    } else {
        auto second = read_tags_pass(file, path, ParseLeniency::Relaxed);
        if (!second) return fail(tag_error_text(first.error()));
        tags = std::move(*second);
    }

    // Monkey's Audio and WavPack: the raw APE items add cover pictures and the rating. Any failure
    // here leaves the library's result as it is.
    const bool ape_family = tags->kind.id == Id::Ape || tags->kind.id == Id::WavPack;
    auto ape_tag = std::find_if(tags->tags.begin(), tags->tags.end(), [](const FileTag& t) { return t.tag_kind == TagKind::Ape; });
    if (ape_family && ape_tag != tags->tags.end()) {
        audio_format::SourcePtr source = file.source();
        auto items = read_ape_items(*source);
        if (items && *items) apply_raw_ape_items(**items, *ape_tag);
    }
    return std::move(*tags);
}

}  // namespace orrisong::tagio
