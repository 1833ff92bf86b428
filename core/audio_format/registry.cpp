/*
 * Assembles the two lookup tables the engine shares: codec id to decoder factory, and start marker
 * to container or tag reader. Each builder loads the framework's entries first and then adds the
 * engine's, so that the engine wins by replacing a codec id or by using an earlier probe tier. The
 * score functions look beyond the marker at header fields to turn down chance matches. The
 * accessors run each builder once and hand out the same object from then on.
 */
#include "audio_format/registry.h"

#include <atomic>
#include <mutex>

#include "audio_format/wavpack/block_header.h"

namespace orrisong::audio_format {
namespace {

// Raised inside the accessors' initialisers, so they count builds of the shared tables, not calls;
// running a builder directly leaves them unchanged.
std::atomic<int> g_decoder_registry_builds{0};
std::atomic<int> g_format_probe_builds{0};

// Copies the characters without a terminating zero, which would otherwise become part of the
// marker and have to match.
std::vector<uint8_t> marker(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

void DecoderRegistry::register_decoder(DecoderRegistration registration) {
    // The id is copied out first so that the key does not depend on an object being moved from.
    CodecId id = registration.codec;
    by_codec_.insert_or_assign(id, std::move(registration));
}

// Null for a codec id that was not registered. The pointer stays valid while other ids are added,
// since map nodes do not move; registering the same id again changes the entry it points to.
const DecoderRegistration* DecoderRegistry::get(CodecId codec) const {
    auto it = by_codec_.find(codec);
    return it == by_codec_.end() ? nullptr : &it->second;
}

const ContainerInfo& wavpack_container_info() {
    static const ContainerInfo info{"wavpack", "WavPack", 0x10A};
    return info;
}
const ContainerInfo& ape_container_info() {
    static const ContainerInfo info{"ape", "Monkey's Audio", 0xED616320};
    return info;
}
const ContainerInfo& aiff_container_info() {
    static const ContainerInfo info{"aiff", "Audio Interchange File Format", 0x101};
    return info;
}
MediaResult<ProbeScore> score_id3v2(ByteReader& reader) {
    TRY(auto header, reader.read_bytes(10));
    // A single test covers all four size bytes: OR keeps a high bit set in any of them. 00 00 02
    // 01 gives 03 and passes; one byte of 80 fails the header.
    const bool sizes = ((header[6] | header[7] | header[8] | header[9]) & 0x80) == 0;
    const bool valid = header[3] >= 2 && header[3] <= 4 && header[4] != 0xFF && sizes;
    return valid ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();
}

const ContainerInfo& id3v2_container_info() {
    static const ContainerInfo info{"id3v2", "ID3v2", 0x201};
    return info;
}
const DecoderInfo& opus_decoder_info() {
    static const DecoderInfo info{"opus", "Opus", {}};
    return info;
}
const DecoderInfo& wavpack_decoder_info() {
    static const DecoderInfo info{"wavpack", "WavPack", {}};
    return info;
}
const DecoderInfo& ape_decoder_info() {
    static const DecoderInfo info{"ape", "Monkey's Audio", {}};
    return info;
}
const DecoderInfo& aac_decoder_info() {
    static const DecoderInfo info{"aac", "Advanced Audio Coding", {}};
    return info;
}

// Does not look at the first four bytes, which the probe has already matched as a marker. Too
// little data is an error rather than a refusal, and the scan treats it as no match for this
// entry.
MediaResult<ProbeScore> score_ape(ByteReader& reader) {
    if (reader.remaining() < 12) return fail(ByteReader::out_of_bounds());
    TRY(auto bytes, reader.read_bytes(12));
    uint16_t version = load_u16le(&bytes[4]);
    uint16_t compression = load_u16le(&bytes[6]);
    uint32_t descriptor_len = load_u32le(&bytes[8]);
    // The version chooses which field is tested. Version 3990 needs a descriptor length of 52 to
    // 1024; version 3970 needs a compression of 1000, 2000, 3000, 4000 or 5000. The range test
    // that follows applies to both, so version 2500 is refused whatever its compression.
    bool accepted = version >= 3980 ? descriptor_len >= 52 && descriptor_len <= 1024
                                    : compression >= 1000 && compression <= 5000 && compression % 1000 == 0;
    accepted = accepted && version >= 3000 && version <= 9999;
    return accepted ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();
}

MediaResult<ProbeScore> score_wavpack(ByteReader& reader) {
    if (reader.remaining() < wavpack::kHeaderLen) return fail(ByteReader::out_of_bounds());
    TRY(auto bytes, reader.read_bytes(wavpack::kHeaderLen));
    std::span<const uint8_t, wavpack::kHeaderLen> header(bytes.data(), wavpack::kHeaderLen);
    if (load_u32le(&header[4]) > wavpack::kMaxBlockSize) return ProbeScore::unsupported();
    switch (wavpack::check_block_header(header)) {
        case wavpack::HeaderCheck::Ok:
        case wavpack::HeaderCheck::BadVersion:
        case wavpack::HeaderCheck::Dsd:
        case wavpack::HeaderCheck::Hybrid:
            // Versions and flags the reader refuses still reach it, so that it can say why.
            return ProbeScore::with_confidence(255);
        // Wrong magic, a size out of range or too many samples: taken as chance bytes, so the scan
        // moves on to later entries and positions.
        case wavpack::HeaderCheck::Other:
            break;
    }
    return ProbeScore::unsupported();
}

DecoderRegistry build_decoder_registry() {
    DecoderRegistry registry;
    // Must run before the engine's registrations: the last one for a codec id wins, so the other
    // order would bring the framework's AAC decoder back.
    register_framework_decoders(registry);
    registry.register_decoder({opus_decoder_info(), codec::kOpus, make_opus_decoder});
    registry.register_decoder({wavpack_decoder_info(), codec::kWavPack, make_wavpack_decoder});
    registry.register_decoder({ape_decoder_info(), codec::kApe, make_ape_decoder});
    // Replaces the framework's own AAC entry.
    registry.register_decoder({aac_decoder_info(), codec::kAac, make_aac_decoder});
    return registry;
}

FormatProbe build_format_probe() {
    FormatProbe probe;
    register_framework_entries(probe);

    ProbeEntry wv;
    wv.kind = ProbeEntryKind::Container;
    wv.info = wavpack_container_info();
    wv.reader_factory = make_wavpack_reader;
    wv.extensions = {"wv"};
    wv.mime_types = {"audio/wavpack", "audio/x-wavpack"};
    // marker_offset keeps its default of 0 in the entries built here, so a container starts at its
    // marker.
    wv.markers = {marker("wvpk")};
    wv.score = score_wavpack;
    probe.register_entry(std::move(wv), 1);

    ProbeEntry ape;
    ape.kind = ProbeEntryKind::Container;
    ape.info = ape_container_info();
    ape.reader_factory = make_ape_reader;
    ape.extensions = {"ape"};
    ape.mime_types = {"audio/ape", "audio/x-ape", "audio/x-monkeys-audio"};
    ape.markers = {marker("MAC "), marker("MACF")};
    ape.score = score_ape;
    probe.register_entry(std::move(ape), 1);

    ProbeEntry id3;
    id3.kind = ProbeEntryKind::TagBlock;
    id3.info = id3v2_container_info();
    id3.tag_block_factory = make_guarded_id3v2_reader;
    id3.markers = {marker("ID3")};
    id3.score = score_id3v2;
    // Tier 0 puts this ahead of every framework entry, as those are in tier 1.
    probe.register_entry(std::move(id3), 0);

    ProbeEntry aiff;
    aiff.kind = ProbeEntryKind::Container;
    aiff.info = aiff_container_info();
    aiff.reader_factory = make_guarded_aiff_reader;
    aiff.extensions = {"aiff", "aif", "aifc"};
    aiff.mime_types = {"audio/aiff", "audio/x-aiff", " sound/aiff", "audio/x-pn-aiff"};
    aiff.markers = {marker("FORM")};
    aiff.score = score_framework_aiff;
    // The framework has an AIFF entry too. From tier 0 the guarded reader is asked first at each
    // position; in tier 1 it would come after the framework's, which was registered earlier.
    probe.register_entry(std::move(aiff), 0);
    return probe;
}

const DecoderRegistry& decoder_registry() {
    // Initialisation of a function-local static runs once even when several threads arrive
    // together; the others wait for it to finish.
    static const DecoderRegistry* registry = [] {
        g_decoder_registry_builds.fetch_add(1);
        return new DecoderRegistry(build_decoder_registry());  // kept for the life of the process
    }();
    return *registry;
}

const FormatProbe& format_probe() {
    static const FormatProbe* probe = [] {
        g_format_probe_builds.fetch_add(1);
        // Never deleted, so no destructor runs at exit and references stay usable during shutdown.
        return new FormatProbe(build_format_probe());
    }();
    return *probe;
}

RegistryBuildCounts registry_build_counts() {
    // Two separate loads, not one joint snapshot. A count is 0 until its accessor is first called.
    return {g_decoder_registry_builds.load(), g_format_probe_builds.load()};
}

}  // namespace orrisong::audio_format
