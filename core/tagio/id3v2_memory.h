// An ID3v2 tag parsed by the tag library from bytes held in memory. The library reads tags from
// file objects; this one's file is the tag's bytes and nothing else. Callers run the
// chapter-nesting guard over the bytes first: the library must never see a tag whose chapter
// frames nest.
#pragma once

#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

#include <cstdint>
#include <limits>
#include <span>

namespace orrisong::tagio {

class MemoryId3v2Tag {
public:
    // Largest tag the library can hold (its sizes are 32-bit).
    static constexpr size_t kMaxLen = std::numeric_limits<unsigned int>::max();

    // `bytes` begin with the tag's 10-byte header and are at most kMaxLen long.
    explicit MemoryId3v2Tag(std::span<const uint8_t> bytes);
    MemoryId3v2Tag(const MemoryId3v2Tag&) = delete;
    MemoryId3v2Tag& operator=(const MemoryId3v2Tag&) = delete;

    const TagLib::ID3v2::Tag& tag() const { return tag_; }

private:
    class BytesFile final : public TagLib::File {
    public:
        explicit BytesFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
        TagLib::Tag* tag() const override { return nullptr; }
        TagLib::AudioProperties* audioProperties() const override { return nullptr; }
        bool save() override { return false; }
    };

    TagLib::ByteVectorStream stream_;
    BytesFile file_;
    TagLib::ID3v2::Tag tag_;
};

}  // namespace orrisong::tagio
