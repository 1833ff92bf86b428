// The bridge to the audio tag library: a read-only stream over our own byte sources (so that the
// library never opens a file by name: a FIFO or device would block it), and the conversion of the
// library's per-format tags into the format-neutral FileTag.
//
// Conversions keep the library's order of items (frame order for ID3v2, the library's key order
// for APE, Vorbis comments and MP4 items) and hand text over as UTF-8.
#pragma once

#include <taglib/tiostream.h>

#include <memory>
#include <string>

#include "audio_format/buffered_source.h"
#include "tagio/file_tags.h"
#include "tagio/image_mime.h"

namespace TagLib {
namespace ID3v1 { class Tag; }
namespace ID3v2 { class Tag; }
namespace APE { class Tag; }
namespace Ogg { class XiphComment; }
namespace MP4 { class Tag; }
namespace RIFF::Info { class Tag; }
namespace FLAC { class Picture; }
template <class T> class List;
}  // namespace TagLib

namespace orrisong::tagio {

// A TagLib stream over a buffered source. Reads are clamped to what the source holds, so a size
// read from a damaged file never becomes a large allocation; writes are refused (no-ops).
class SourceStream final : public TagLib::IOStream {
public:
    SourceStream(audio_format::SourcePtr source, std::string name);

    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    void clear() override {}
    long tell() const override;
    long length() override;
    void truncate(long) override {}

private:
    audio_format::SourcePtr source_;
    std::string name_;
};

// An ID3v2 genre value as shown: a genre given by its ID3v1 number ("17", or "(17)" as version 2.3
// writes it) becomes that genre's name ("Rock"), "RX" and "CR" become "Remix" and "Cover"; other
// text stays as it is.
std::string id3v2_genre_text(const std::string& value);

FileTag convert_id3v2(const TagLib::ID3v2::Tag& tag);
FileTag convert_id3v1(const TagLib::ID3v1::Tag& tag);
FileTag convert_ape(const TagLib::APE::Tag& tag);
// FLAC files keep their pictures in blocks of their own; they join the comment's pictures.
FileTag convert_xiph(TagLib::Ogg::XiphComment& tag, const TagLib::List<TagLib::FLAC::Picture*>* file_pictures = nullptr);
FileTag convert_mp4(const TagLib::MP4::Tag& tag);
FileTag convert_riff_info(const TagLib::RIFF::Info::Tag& tag);

}  // namespace orrisong::tagio
