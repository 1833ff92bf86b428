// The tag readers as a module the player opens when it first reads a tag.
//
// The audio tag library (TagLib) is bound at load with all of its symbols: linked into the player,
// the dynamic loader would map and relocate it before main, on every launch, although the way to a
// launch's first sound reads no tag (but an MPEG file's leading ID3v2 tag, which the stream parses
// as it opens). The player therefore holds forwarders of the engine's
// tag readers (app/deferred_tags.cpp) and opens "orrisong-skiffdeck-tags.so" (lying beside it) on
// the first call; the module holds the readers that call the library and takes the rest of the
// engine library from the player, which exports it for the module (see src/CMakeLists.txt). Tests,
// tools and the update program link the engine library whole instead.
//
// When the module cannot be opened, every reader fails with the loader's text after
// "tag module: ", as for a file whose tags cannot be read (an ID3v2 tag at a stream's start is then
// passed over as a damaged one is), and the guess for Speex keeps the file.
#pragma once

#include <string>

#include "audio_format/buffered_source.h"
#include "audio_format/head_tail_file.h"
#include "common/result.h"
#include "tagio/dsd_tags.h"
#include "tagio/file_tags.h"
#include "tagio/id3v2_revision.h"

namespace skiffdeck::tag_module {

inline constexpr const char* kTagModuleName = "orrisong-skiffdeck-tags.so";
inline constexpr const char* kTagModuleEntry = "skiffdeck_tag_module_readers";

// The readers the player calls through the module: those of tagio/read_tags.h, tagio/dsd_tags.h,
// tagio/id3v2_revision.h and scanner/extract.h of the same names.
struct TagReaders {
    orrisong::Result<orrisong::tagio::FileTags> (*read_tags)(const std::string& path);
    orrisong::Result<orrisong::tagio::FileTags> (*read_open_tags)(orrisong::audio_format::HeadTailFile& file,
                                                                  const std::string& path);
    orrisong::audio_format::MediaResult<orrisong::tagio::DsdTags> (*read_dsf_tags)(
        orrisong::audio_format::BufferedSource& file);
    orrisong::audio_format::MediaResult<orrisong::tagio::DsdTags> (*read_dff_tags)(
        orrisong::audio_format::BufferedSource& file);
    orrisong::audio_format::MediaResult<orrisong::audio_format::MetadataRevision> (*parse_id3v2_revision)(
        std::span<const uint8_t> tag, const orrisong::audio_format::TagBlockSettings& settings);
    bool (*ogg_file_holds_speex)(const std::string& path);
};

// The module's one entry: its readers, the same table on every call.
using TagModuleEntry = const TagReaders* (*)();

}  // namespace skiffdeck::tag_module
