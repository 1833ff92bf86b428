/*
 * Works out a track's facts in a chain: a path becomes a source, the source is buffered and probed
 * into a reader, and the reader's packets go through a decoder. The reader and its source live
 * only inside probe_stream_facts, so both are released when it returns. The duration is taken from
 * the declared length first, then the frame count, then the summed packet durations.
 */
#include "playback/stream_facts.h"

#include <limits>

#include "common/path_name.h"
#include "common/saturating.h"
#include "playback/stream/playback_stream.h"

namespace orrisong::playback {

using namespace audio_format;

namespace {

constexpr uint64_t kMaxSeconds = uint64_t{1} << 63;  // seconds must fit in 63 bits

// floor(ticks x num x 1000 / den), or none when the whole seconds do not fit in 63 bits. The
// products stay far inside 128 bits (64 + 32 + 10 bits); milliseconds past 2^64 - 1 saturate.
std::optional<uint64_t> ticks_to_ms(uint64_t ticks, TimeBase tb) {
    using u128 = unsigned __int128;
    const u128 scaled = u128{ticks} * tb.numer;
    // Callers check is_set first, since the time base's denominator divides here.
    if (scaled / tb.denom >= kMaxSeconds) return std::nullopt;
    // Worked from the full product rather than from whole seconds, so the fraction survives: 66150
    // ticks of 1/44100 give 1500 ms.
    const u128 ms = scaled * 1000 / tb.denom;
    return saturate_to_u64(ms);
}

}  // namespace

std::optional<StreamFacts> probe_file_facts(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return std::nullopt;
    const auto extension = file_extension(path);
    return probe_stream_facts(std::move(*file), extension ? std::optional<std::string>(*extension) : std::nullopt);
}

std::optional<StreamFacts> probe_stream_facts(std::unique_ptr<MediaSource> source, std::optional<std::string> hint) {
    Hint probe_hint;
    probe_hint.extension = std::move(hint);
    const FormatProbe& probe = format_probe();
    auto buffered = std::make_unique<BufferedSource>(std::move(source), kFactsSourceBufferLen);
    // The settings the playback stream's container open passes.
    auto reader = probe.format(probe_hint, std::move(buffered), ReaderSettings{}, TagBlockSettings{});
    if (!reader) return std::nullopt;
    return facts_from_reader(**reader, decoder_registry());
}

std::optional<StreamFacts> facts_from_reader(ContainerReader& reader, const DecoderRegistry& registry) {
    const TrackRecord* track = reader.default_track(TrackKind::Audio);
    if (track == nullptr || track->kind != TrackKind::Audio) return std::nullopt;
    // Copied before the packet loop, so the facts rest on the values as opened, whatever reading
    // does to the reader's track records.
    const AudioParams params = track->params;
    const uint32_t track_id = track->id;
    const TimeBase time_base = track->time_base;
    const std::optional<uint64_t> length = track->length;
    const std::optional<uint64_t> frame_count = track->frame_count;

    const DecoderRegistration* registration = registry.get(params.codec);
    if (registration == nullptr) return std::nullopt;
    DecoderSettings decoder_settings;  // as the playback stream's open: trims applied, no verification
    decoder_settings.apply_trims = true;
    decoder_settings.verify = false;
    auto made = registration->factory(params, decoder_settings);
    if (!made) return std::nullopt;
    std::unique_ptr<PacketDecoder> decoder = std::move(*made);

    StreamFacts facts;
    facts.codec_label = codec_display_name(registration->info.short_name);

    bool decoded = false;
    uint32_t attempts = 0;
    uint64_t packet_sum = 0;
    // A declared length or frame count lets the loop stop at the first decoded packet; without
    // either it reads on to the end to add up durations.
    const bool declared = length.has_value() || frame_count.has_value();
    MediaPacket packet;
    while (true) {
        auto more = reader.next_packet(packet);
        // A read error ends the loop just as the end of the stream does; what was decoded and
        // counted before it still stands.
        if (!more || !*more) break;
        if (packet.track_id != track_id) continue;
        // Counted before decoding, so packets the decoder refuses still add to the duration.
        packet_sum = saturating_add(packet_sum, packet.dur);
        if (decoded) continue;  // later packets are only counted
        const bool ok = decoder->decode_packet(packet).has_value();
        ++attempts;
        // Only this track's packets use up attempts, and a success on the last one allowed still
        // counts.
        if (!ok && attempts >= kMaxFactsDecodeAttempts) return std::nullopt;
        if (ok) {
            decoded = true;
            if (declared) break;
        }
    }
    if (!decoded) return std::nullopt;
    // Set mask bits, the discrete count, (order + 1)^2, the list's length, or 0 for no channels.
    if (const auto& channels = decoder->codec_params().channels) facts.channel_count = channels->count();

    const bool has_time_base = time_base.is_set();
    // A length too large to convert gives none here and falls through to the frame count.
    std::optional<uint64_t> by_length = length && has_time_base ? ticks_to_ms(*length, time_base) : std::nullopt;
    if (by_length) {
        facts.duration_ms = *by_length;
    } else if (frame_count && params.sample_rate.value_or(0) != 0) {
        const unsigned __int128 product = static_cast<unsigned __int128>(*frame_count) * 1000;
        facts.duration_ms = saturate_to_u64(product) / *params.sample_rate;
    } else if (has_time_base) {
        // For a stream that declares neither, three packets of 1152 ticks at 1/48000 give 3456 x
        // 1000 / 48000 = 72 ms.
        facts.duration_ms = ticks_to_ms(packet_sum, time_base).value_or(0);
    }

    facts.sample_rate = params.sample_rate;
    if (params.bits_per_sample && *params.bits_per_sample != 0) facts.bits_per_sample = params.bits_per_sample;
    return facts;
}

}  // namespace orrisong::playback
