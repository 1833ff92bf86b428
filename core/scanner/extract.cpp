#include "scanner/extract.h"

#include <array>
#include <cstdint>
#include <exception>
#include <vector>

#include <taglib/flacfile.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/speexfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>

#include "audio_format/ape/ape_header.h"
#include "audio_format/buffered_source.h"
#include "audio_format/wavpack/wavpack_reader.h"
#include "common/log.h"
#include "common/path_name.h"

namespace orrisong::scanner {
namespace {

constexpr std::array<std::string_view, 11> kPlainExtensions = {
    "flac", "aiff", "opus", "mp3", "wav", "aif", "m4a", "mp4", "aac", "dsf", "dff",
};

// The type guess reads little more than the first kilobyte (after an ID3v2 tag for MPEG); this much
// of the file is enough for every test that can come before the Speex one.
constexpr std::size_t kGuessBytes = 64 * 1024;

void log_undecodable(const std::string& path, std::string_view reason) {
    log::info(kExtractTarget, "this build cannot decode the stream; not indexing it",
              {{"path", path}, {"codec", reason}});
}

std::vector<std::uint8_t> read_head(const std::string& path) {
    std::vector<std::uint8_t> head;
    auto file = audio_format::FileSource::open(path);
    if (!file) return head;
    head.resize(kGuessBytes);
    std::size_t filled = 0;
    while (filled < head.size()) {
        auto n = (*file)->read(std::span(head).subspan(filled));
        if (!n || *n == 0) break;
        filled += *n;
    }
    head.resize(filled);
    return head;
}

}  // namespace

bool ogg_file_holds_speex(const std::string& path) {
    try {
        const std::vector<std::uint8_t> head = read_head(path);
        if (head.empty()) return false;
        const TagLib::ByteVector bytes(reinterpret_cast<const char*>(head.data()),
                                       static_cast<unsigned int>(head.size()));
        TagLib::ByteVectorStream stream(bytes);
        // The tag library's content detection, in its own order, as far as the Speex test: a type
        // recognised earlier wins.
        if (TagLib::MPEG::File::isSupported(&stream)) return false;
        if (TagLib::Ogg::Vorbis::File::isSupported(&stream)) return false;
        if (TagLib::Ogg::FLAC::File::isSupported(&stream)) return false;
        if (TagLib::FLAC::File::isSupported(&stream)) return false;
        if (TagLib::MPC::File::isSupported(&stream)) return false;
        if (TagLib::WavPack::File::isSupported(&stream)) return false;
        return TagLib::Ogg::Speex::File::isSupported(&stream);
    } catch (const std::exception&) {
        return false;  // a failed guess keeps the file
    }
}

bool is_indexable(const std::string& path) {
    // ASCII lower-casing answers as full Unicode lower-casing would: the only non-ASCII characters
    // whose lower case is ASCII (KELVIN SIGN to 'k', and 'I' with a dot, which keeps its dot) can
    // never complete an extension we accept.
    const auto extension = lower_file_extension(path);
    if (!extension) return false;
    for (std::string_view plain : kPlainExtensions) {
        if (*extension == plain) return true;
    }
    if (*extension == "wv") {
        const auto refusal = audio_format::wavpack::probe_wavpack_file(path);
        if (!refusal) return true;
        log_undecodable(path, *refusal);
        return false;
    }
    if (*extension == "ape") {
        const auto refusal = audio_format::probe_ape_file(path);
        if (!refusal) return true;
        log_undecodable(path, *refusal);
        return false;
    }
    if (*extension == "ogg" || *extension == "oga") {
        if (!ogg_file_holds_speex(path)) return true;
        log::info(kExtractTarget, "container holds a stream this build cannot decode; not indexing it",
                  {{"path", path}, {"codec", "Speex"}});
        return false;
    }
    return false;
}

}  // namespace orrisong::scanner
