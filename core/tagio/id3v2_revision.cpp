/*
 * Parses one in-memory ID3v2 tag and copies its text properties and attached pictures into a
 * revision. The header and size are checked before the library sees the bytes. Everything is
 * copied out because the parsed tag lives only until the function returns.
 */
#include "tagio/id3v2_revision.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tpropertymap.h>

#include <cstring>

#include "tagio/id3v2_memory.h"

namespace orrisong::tagio {

using audio_format::MediaError;
using audio_format::MediaResult;
using audio_format::MetadataRevision;

namespace {

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

}  // namespace

MediaResult<MetadataRevision> parse_id3v2_revision(std::span<const uint8_t> tag,
                                                    const audio_format::TagBlockSettings& settings) {
    // The length test comes first so that the magic and version bytes are read only when a whole
    // 10-byte header is there.
    if (tag.size() < 10 || std::memcmp(tag.data(), "ID3", 3) != 0 || tag[3] < 2 || tag[3] > 4)
        return fail(MediaError::decode("id3v2: not an ID3v2 tag"));
    // The memory tag narrows the size to unsigned int, so a larger one would be cut short without
    // notice.
    if (tag.size() > MemoryId3v2Tag::kMaxLen)
        return fail(MediaError::limit("id3v2: tag larger than memory allows"));
    const MemoryId3v2Tag memory(tag);
    const TagLib::ID3v2::Tag& parsed = memory.tag();
    MetadataRevision revision;
    // The library's own mapping of frames to property names, the names the other tag blocks use.
    const TagLib::PropertyMap properties = parsed.properties();
    for (const auto& [key, values] : properties) {
        // A property with two values becomes two entries under the same key.
        for (const TagLib::String& value : values) revision.tags.push_back({utf8(key), utf8(value)});
    }
    for (const TagLib::ID3v2::Frame* frame : parsed.frameListMap()["APIC"]) {
        const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (picture == nullptr) continue;
        const TagLib::ByteVector data = picture->picture();
        // An oversized picture is left out and the rest of the tag still counts; one exactly at
        // the limit is kept.
        if (data.size() > settings.max_visual_bytes) continue;
        revision.visuals.push_back(
            {utf8(picture->mimeType()), std::vector<uint8_t>(data.data(), data.data() + data.size())});
    }
    return revision;
}

}  // namespace orrisong::tagio
