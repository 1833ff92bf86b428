// The Speex guess of is_indexable, kept apart from it because it asks the audio tag library (which
// the player opens only when first needed, see src/tag_module/tag_module.h).
#include "scanner/extract.h"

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

#include "audio_format/buffered_source.h"

namespace orrisong::scanner {
namespace {

// The type guess reads little more than the first kilobyte (after an ID3v2 tag for MPEG); this much
// of the file is enough for every test that can come before the Speex one.
constexpr std::size_t kGuessBytes = 64 * 1024;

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

}  // namespace orrisong::scanner
