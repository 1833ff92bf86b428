/*
 * Checks the tables that map codec ids to decoders and markers to container readers, and the rules
 * for choosing a track. Private registries and probes are built where a test needs its own, while
 * the shared tables are reached through their accessors and must be built once per process, even
 * when threads race for them. The track tests use a reader that only holds a list of tracks.
 */
#include "audio_format/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/track_list_reader.h"

namespace orrisong::audio_format {
namespace {

TEST(DecoderRegistry, LaterRegistrationOfACodecIdReplacesTheEarlier) {
    DecoderRegistry registry;
    // The null factory is harmless because only the entry's description is looked at before it is
    // replaced.
    registry.register_decoder({DecoderInfo{"aac", "framework AAC", {{"lc", "Low Complexity", 2}}}, codec::kAac, nullptr});
    registry.register_decoder({aac_decoder_info(), codec::kAac, make_aac_decoder});
    ASSERT_NE(registry.get(codec::kAac), nullptr);
    EXPECT_EQ(registry.get(codec::kAac)->info.long_name, "Advanced Audio Coding");
    // An empty profile list shows that the whole entry was replaced, not merged with the earlier
    // one.
    EXPECT_TRUE(registry.get(codec::kAac)->info.profiles.empty());
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.get(codec::kFlac), nullptr);
}

TEST(DecoderRegistry, SharedTableHoldsTheEngineDecoders) {
    const DecoderRegistry& registry = decoder_registry();
    EXPECT_EQ(registry.get(codec::kAac)->info.long_name, "Advanced Audio Coding");
    EXPECT_EQ(registry.get(codec::kOpus)->info.short_name, "opus");
    EXPECT_EQ(registry.get(codec::kWavPack)->info.short_name, "wavpack");
    EXPECT_EQ(registry.get(codec::kApe)->info.long_name, "Monkey's Audio");
}

TEST(FormatProbeTable, EngineEntriesSitInTheirTiersWithTheirMarkers) {
    FormatProbe probe = build_format_probe();
    const auto& tier0 = probe.entries(0);
    ASSERT_EQ(tier0.size(), 2u);
    EXPECT_EQ(tier0[0].info.short_name, "id3v2");
    EXPECT_EQ(tier0[0].kind, ProbeEntryKind::TagBlock);
    EXPECT_EQ(tier0[1].info.short_name, "aiff");
    // The leading space belongs to the registered string, and the comparison is exact.
    EXPECT_EQ(tier0[1].mime_types[2], " sound/aiff");
    // Both stay false if an entry is missing as well as if its id is wrong.
    bool saw_wavpack = false, saw_ape = false;
    for (const auto& e : probe.entries(1)) {
        if (e.info.short_name == "wavpack") saw_wavpack = e.info.format_id == 0x10A;
        if (e.info.short_name == "ape") saw_ape = e.markers.size() == 2 && e.info.format_id == 0xED616320;
    }
    EXPECT_TRUE(saw_wavpack);
    EXPECT_TRUE(saw_ape);
}

TEST(SharedTables, RacingThreadsBuildEachTableOnce) {
    const DecoderRegistry* registries[2] = {};
    const FormatProbe* probes[2] = {};
    // The two threads ask for the tables in opposite order, so each table may be requested first
    // by either thread.
    std::thread a([&] { registries[0] = &decoder_registry(); probes[0] = &format_probe(); });
    std::thread b([&] { probes[1] = &format_probe(); registries[1] = &decoder_registry(); });
    a.join();
    b.join();
    EXPECT_EQ(registries[0], registries[1]);
    EXPECT_EQ(probes[0], probes[1]);
    // The counts cover the whole process, so they must be 1 even if an earlier test has already
    // built the tables.
    EXPECT_EQ(registry_build_counts().decoder_registry, 1);
    EXPECT_EQ(registry_build_counts().format_probe, 1);
}

using TracksOnly = test_support::TrackListReader;

TrackRecord track(uint32_t id, TrackKind kind, CodecId codec, uint32_t flags = 0) {
    TrackRecord t;
    t.id = id;
    t.kind = kind;
    t.params.codec = codec;
    t.flags = flags;
    return t;
}

TEST(ContainerReaderTracks, DefaultAndFirstDecodableTrack) {
    // The audio track with the null codec comes first but cannot be decoded, so with no flag set
    // the default falls to track 2, the first decodable one.
    TracksOnly reader({track(0, TrackKind::Video, 77), track(1, TrackKind::Audio, codec::kNull),
                       track(2, TrackKind::Audio, codec::kFlac), track(3, TrackKind::Audio, codec::kMp3)});
    EXPECT_EQ(reader.first_track(TrackKind::Audio)->id, 1u);
    EXPECT_EQ(reader.first_decodable_track(TrackKind::Audio)->id, 2u);
    EXPECT_EQ(reader.default_track(TrackKind::Audio)->id, 2u);
    EXPECT_EQ(reader.default_track(TrackKind::Subtitle), nullptr);

    // The default flag outranks order: track 1 wins although track 0 is decodable and comes
    // earlier.
    TracksOnly flagged({track(0, TrackKind::Audio, codec::kFlac), track(1, TrackKind::Audio, codec::kMp3, kTrackFlagDefault)});
    EXPECT_EQ(flagged.default_track(TrackKind::Audio)->id, 1u);
}

}  // namespace
}  // namespace orrisong::audio_format
