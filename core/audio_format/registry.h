// The process-wide DecoderRegistry (codec id -> decoder factory) and FormatProbe, each built once
// on first use by whichever thread gets there first, then read-only and shared without locks.
// Both hold the framework's built-in entries plus the engine's own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "audio_format/byte_reader.h"
#include "audio_format/interfaces.h"
#include "audio_format/probe.h"

namespace orrisong::audio_format {

struct DecoderRegistration {
    DecoderInfo info;
    CodecId codec = codec::kNull;
    DecoderFactory factory;
};

class DecoderRegistry {
public:
    // A later registration of the same codec id replaces the earlier one.
    void register_decoder(DecoderRegistration registration);
    const DecoderRegistration* get(CodecId codec) const;
    size_t size() const { return by_codec_.size(); }

private:
    std::map<CodecId, DecoderRegistration> by_codec_;
};

// The shared tables (built on first use).
const DecoderRegistry& decoder_registry();
const FormatProbe& format_probe();

// How many times each shared table has been built (1 once used; the run-once guard's witness).
struct RegistryBuildCounts {
    int decoder_registry;
    int format_probe;
};
RegistryBuildCounts registry_build_counts();

// The builders the accessors run; exposed for tests that want a private copy.
DecoderRegistry build_decoder_registry();
FormatProbe build_format_probe();

// Score callbacks of the engine's "ape" and "wavpack" probe entries.
MediaResult<ProbeScore> score_ape(ByteReader& reader);
MediaResult<ProbeScore> score_wavpack(ByteReader& reader);

// Static descriptions of the engine's readers and decoders.
const ContainerInfo& wavpack_container_info();
const ContainerInfo& ape_container_info();
const ContainerInfo& aiff_container_info();
const ContainerInfo& id3v2_container_info();
// An ID3v2 header: "ID3", version 2 to 4, a revision below 0xFF and four size bytes below 0x80. Three
// letters alone are not enough: "ID3" inside other data would otherwise be taken for a tag of up
// to 256 MB, to be read and held whole.
MediaResult<ProbeScore> score_id3v2(ByteReader& reader);
const DecoderInfo& opus_decoder_info();
const DecoderInfo& wavpack_decoder_info();
const DecoderInfo& ape_decoder_info();
const DecoderInfo& aac_decoder_info();

// The engine's factories (each defined beside its reader or decoder).
MediaResult<std::unique_ptr<PacketDecoder>> make_opus_decoder(const AudioParams& params, const DecoderSettings& settings);
MediaResult<std::unique_ptr<PacketDecoder>> make_wavpack_decoder(const AudioParams& params, const DecoderSettings& settings);
MediaResult<std::unique_ptr<PacketDecoder>> make_ape_decoder(const AudioParams& params, const DecoderSettings& settings);
MediaResult<std::unique_ptr<PacketDecoder>> make_aac_decoder(const AudioParams& params, const DecoderSettings& settings);
MediaResult<std::unique_ptr<ContainerReader>> make_wavpack_reader(SourcePtr source, ReaderSettings settings);
MediaResult<std::unique_ptr<ContainerReader>> make_ape_reader(SourcePtr source, ReaderSettings settings);
MediaResult<std::unique_ptr<ContainerReader>> make_guarded_aiff_reader(SourcePtr source, ReaderSettings settings);
MediaResult<std::unique_ptr<TagBlockReader>> make_guarded_id3v2_reader(SourcePtr source, TagBlockSettings settings);

// The framework's built-in decoders and probe entries (all probe entries in tier 1).
void register_framework_decoders(DecoderRegistry& registry);
void register_framework_entries(FormatProbe& probe);
// The framework's own AIFF score test, shared by its AIFF entry and the engine's guarded one.
MediaResult<ProbeScore> score_framework_aiff(ByteReader& reader);

}  // namespace orrisong::audio_format
