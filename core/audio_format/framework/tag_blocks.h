// The built-in tag-block readers: ID3v1, APEv1/APEv2 and ID3v2 blocks standing ahead of a
// container. Each reads its whole block as one revision and leaves the source after it.
#pragma once

#include "audio_format/interfaces.h"
#include "audio_format/probe.h"

namespace orrisong::audio_format::framework {

const ContainerInfo& id3v1_info();
const ContainerInfo& apev1_info();
const ContainerInfo& apev2_info();

MediaResult<ProbeScore> score_id3v1(ByteReader& reader);
MediaResult<ProbeScore> score_apev1(ByteReader& reader);
MediaResult<ProbeScore> score_apev2(ByteReader& reader);

MediaResult<std::unique_ptr<TagBlockReader>> make_id3v1_reader(SourcePtr source, TagBlockSettings settings);
MediaResult<std::unique_ptr<TagBlockReader>> make_ape_tag_reader(SourcePtr source, TagBlockSettings settings);
// Skips the block: the engine's own ID3v2 entry comes first and parses these tags.
MediaResult<std::unique_ptr<TagBlockReader>> make_id3v2_reader(SourcePtr source, TagBlockSettings settings);

}  // namespace orrisong::audio_format::framework
