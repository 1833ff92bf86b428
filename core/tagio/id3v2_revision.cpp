#include "tagio/id3v2_revision.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>

#include <cstring>
#include <limits>

namespace orrisong::tagio {

using audio_format::MediaError;
using audio_format::MediaResult;
using audio_format::MetadataRevision;

namespace {

// The library reads tags from a file object; this one is the tag's bytes in memory and nothing else.
class MemoryTagFile final : public TagLib::File {
public:
    explicit MemoryTagFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

void add_frame(const TagLib::ID3v2::Frame& frame, const audio_format::TagBlockSettings& settings,
               MetadataRevision& revision) {
    if (const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(&frame)) {
        const std::string key = "TXXX:" + utf8(user->description());
        TagLib::StringList fields = user->fieldList();
        // The first field is the description itself.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (it == fields.begin()) continue;
            revision.tags.push_back({key, utf8(*it)});
        }
        return;
    }
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(&frame)) {
        const TagLib::ByteVector id = text->frameID();
        const std::string key(id.data(), id.size());
        for (const TagLib::String& value : text->fieldList()) revision.tags.push_back({key, utf8(value)});
        return;
    }
    if (const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(&frame)) {
        const TagLib::ByteVector data = picture->picture();
        if (data.size() > settings.max_visual_bytes) return;
        revision.visuals.push_back({utf8(picture->mimeType()),
                                    std::vector<uint8_t>(data.data(), data.data() + data.size())});
    }
}

}  // namespace

MediaResult<MetadataRevision> parse_id3v2_revision(std::span<const uint8_t> tag,
                                                    const audio_format::TagBlockSettings& settings) {
    if (tag.size() < 10 || std::memcmp(tag.data(), "ID3", 3) != 0 || tag[3] < 2 || tag[3] > 4)
        return fail(MediaError::decode("id3v2: not an ID3v2 tag"));
    if (tag.size() > std::numeric_limits<unsigned int>::max())
        return fail(MediaError::limit("id3v2: tag larger than memory allows"));
    TagLib::ByteVectorStream stream(
        TagLib::ByteVector(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned int>(tag.size())));
    MemoryTagFile file(&stream);
    TagLib::ID3v2::Tag parsed(&file, 0);
    MetadataRevision revision;
    for (const TagLib::ID3v2::Frame* frame : parsed.frameList()) add_frame(*frame, settings, revision);
    return revision;
}

}  // namespace orrisong::tagio
