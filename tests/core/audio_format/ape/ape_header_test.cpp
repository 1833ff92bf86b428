/*
 * Checks header parsing, the support check that follows it, the count of frames a shortened file
 * still holds and the probe that works from a path. Byte images come from ApeFileSpec for the
 * descriptor layout and from old_layout for earlier formats; tests patch a few bytes, parse, and
 * compare fields or errors. Two stages are kept apart: parse_ape_header refuses bytes that don't
 * form a header, while check_ape_support takes a parsed header and names why it can't be played.
 * Tests of the second stage therefore edit an ApeHeader directly instead of rebuilding bytes.
 */
#include "audio_format/ape/ape_header.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "ape_test_files.h"
#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

using ape_test::ApeFileSpec;
using ape_test::put_u16;
using ape_test::put_u32;

// The source lives only for this call, so the returned header must not depend on it.
MediaResult<ApeHeader> parse(std::vector<uint8_t> bytes) {
    auto source = BufferedSource::from_bytes(std::move(bytes));
    return parse_ape_header(*source);
}

// For specs that are expected to parse. A failure is recorded and a default header returned, so
// the caller's later checks run without dereferencing an error.
ApeHeader parsed(const ApeFileSpec& spec) {
    auto h = parse(spec.build());
    EXPECT_TRUE(h) << h.error().text();
    return h ? *h : ApeHeader{};
}

// An old-layout (before format 3980) file: the 32-byte header, then the optional peak level and
// seek element count, the stored WAV header and the seek table.
std::vector<uint8_t> old_layout(uint16_t version, uint16_t compression, uint16_t flags, uint32_t total_frames,
                                uint32_t seek_elements, uint32_t wav_header_bytes) {
    std::vector<uint8_t> f(32, 0);
    std::memcpy(f.data(), "MAC ", 4);
    put_u16(f, 4, version);
    put_u16(f, 6, compression);
    put_u16(f, 8, flags);
    put_u16(f, 10, 2);
    put_u32(f, 12, 44100);
    put_u32(f, 16, wav_header_bytes);
    put_u32(f, 20, 7);
    put_u32(f, 24, total_frames);
    put_u32(f, 28, 5000);
    auto append_u32 = [&](uint32_t x) {
        f.resize(f.size() + 4);
        put_u32(f, f.size() - 4, x);
    };
    // The order of these optional parts is the layout itself: peak level, seek element count, WAV
    // header, table. Each one present moves the table further back, which is what the parser has
    // to work out from the flags.
    if (flags & ape::kFlagPeakLevel) append_u32(0x7FFF);
    if (flags & ape::kFlagSeekElements) append_u32(seek_elements);
    if (!(flags & ape::kFlagNoWavHeader)) f.resize(f.size() + wav_header_bytes, 'W');
    // Without the seek element flag no count is stored, and the table has one entry per frame.
    uint32_t entries = (flags & ape::kFlagSeekElements) ? seek_elements : total_frames;
    // Taken before the table is appended, so it must add the table's own size. With no flags, a
    // 44-byte WAV header and 3 entries it is 32 + 44 + 12 = 88; the entries are then 88, 188 and
    // 288, and the file ends at 388.
    uint32_t first = static_cast<uint32_t>(f.size() + 4 * entries);
    for (uint32_t i = 0; i < entries; ++i) append_u32(first + i * 100);
    f.resize(f.size() + 100 * entries, 0xAB);
    return f;
}

TEST(ApeHeaderParse, ReadsTheDescriptorLayout) {
    ApeFileSpec spec;
    spec.channels = 2;
    spec.bits = 24;
    spec.sample_rate = 96000;
    spec.wav_header_bytes = 44;
    spec.terminating_bytes = 10;
    spec.flags = 0x20;
    ApeHeader h = parsed(spec);
    EXPECT_EQ(h.version, 3990);
    EXPECT_EQ(h.compression_level, 2000);
    EXPECT_EQ(h.format_flags, 0x20);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.bits_per_sample, 24);
    EXPECT_EQ(h.sample_rate, 96000u);
    EXPECT_EQ(h.blocks_per_frame, 1000u);
    EXPECT_EQ(h.final_frame_blocks, 500u);
    EXPECT_EQ(h.total_frames, 4u);
    // Three full frames of 1000 blocks and a last one of 500.
    EXPECT_EQ(h.total_samples, 3500u);
    // Two channels of three bytes each.
    EXPECT_EQ(h.block_align, 6u);
    EXPECT_EQ(h.frame_data_bytes, 256u);
    EXPECT_EQ(h.terminating_bytes, 10u);
    EXPECT_EQ(h.start_offset, 0u);
    EXPECT_EQ(h.file_size, spec.build().size());
    const uint64_t first = spec.first_frame();
    // Frames are 64 bytes apart, which agrees with the 256 bytes of frame data for four frames.
    EXPECT_EQ(h.seek_table, (std::vector<uint64_t>{first, first + 64, first + 128, first + 192}));
}

TEST(ApeHeaderParse, SkipsExtraDescriptorAndHeaderBytes) {
    std::vector<uint8_t> f = ApeFileSpec{}.build();
    // Eight unknown bytes at the end of the descriptor and six at the end of the header.
    f.insert(f.begin() + 52 + 24, 6, 0xEE);
    f.insert(f.begin() + 52, 8, 0xDD);
    // The stored lengths grow to match, 52 + 8 = 60 for the descriptor and 24 + 6 = 30 for the
    // header. The parser has to step by these lengths and not by the sizes it knows, or it would
    // read the added bytes as fields.
    put_u32(f, 8, 60);
    put_u32(f, 12, 30);
    auto h = parse(f);
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(h->blocks_per_frame, 1000u);
    EXPECT_EQ(h->sample_rate, 8000u);
    EXPECT_EQ(h->seek_table.size(), 4u);
    EXPECT_EQ(h->seek_table[0], ApeFileSpec{}.first_frame());  // the table itself is read unshifted
}

TEST(ApeHeaderParse, ReadsTheOldLayout) {
    // Blocks per frame is not stored in this layout; it follows from the version and, at 3800,
    // from the compression level too: level 4000 gives 73728 and level 2000 gives 9216. Bit depth
    // comes from the flags, with 16 when neither depth flag is set.
    struct Case {
        uint16_t version, compression, flags;
        uint16_t bits;
        uint32_t blocks_per_frame;
    } cases[] = {
        {3970, 2000, 0, 16, 294912},
        {3950, 3000, ape::kFlag8Bit | ape::kFlagPeakLevel, 8, 294912},
        {3940, 2000, ape::kFlag24Bit | ape::kFlagSeekElements, 24, 73728},
        {3800, 4000, ape::kFlagNoWavHeader, 16, 73728},
        {3800, 2000, ape::kFlagPeakLevel | ape::kFlagSeekElements | ape::kFlagNoWavHeader, 16, 9216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " flags " << c.flags);
        auto bytes = old_layout(c.version, c.compression, c.flags, 3, 3, 44);
        auto h = parse(bytes);
        ASSERT_TRUE(h) << h.error().text();
        EXPECT_EQ(h->bits_per_sample, c.bits);
        EXPECT_EQ(h->blocks_per_frame, c.blocks_per_frame);
        EXPECT_EQ(h->channels, 2);
        EXPECT_EQ(h->sample_rate, 44100u);
        EXPECT_EQ(h->total_frames, 3u);
        EXPECT_EQ(h->final_frame_blocks, 5000u);
        EXPECT_EQ(h->terminating_bytes, 7u);
        // The old layout stores no length for the frame data, and zero stands for unknown.
        EXPECT_EQ(h->frame_data_bytes, 0u);
        ASSERT_EQ(h->seek_table.size(), 3u);
        // The table was found where the flags put it: its first entry is where the frames begin.
        EXPECT_EQ(h->seek_table[0], bytes.size() - 300);
        EXPECT_EQ(h->seek_table[2], h->seek_table[0] + 200);
    }
}

TEST(ApeHeaderParse, FindsTheMagicAfterALeadingTag) {
    const std::vector<uint8_t> body = ApeFileSpec{}.build();
    auto tagged = [&](uint8_t flags, std::vector<uint8_t> between) {
        // The last four bytes of an ID3v2 header give the size of what follows it, here 23, so the
        // tag ends at 10 + 23 = 33. Flag 0x10 announces a 10-byte footer that this size leaves
        // out, hence 43 in the footer case.
        std::vector<uint8_t> f = {'I', 'D', '3', 4, 0, flags, 0, 0, 0, 23};
        f.resize(f.size() + 23, 'T');
        if (flags & 0x10) f.resize(f.size() + 10, 'F');
        f.insert(f.end(), between.begin(), between.end());
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    struct Case {
        uint8_t flags;
        std::vector<uint8_t> between;
        uint32_t start_offset;
    } cases[] = {
        {0, {}, 33},
        {0, std::vector<uint8_t>(5, 0), 38},         // zero padding after the tag
        {0x10, {}, 43},                              // a footer follows the tag
        {0, {'j', 'u', 'n', 'k', 'M', 'A', 'C'}, 40},  // other bytes ahead of the magic are scanned over
    };
    for (const Case& c : cases) {
        auto h = parse(tagged(c.flags, c.between));
        ASSERT_TRUE(h) << h.error().text();
        EXPECT_EQ(h->start_offset, c.start_offset);
        // Seek-table entries count from the magic; the start offset turns them into file offsets.
        EXPECT_EQ(h->frame_offset(0), c.start_offset + ApeFileSpec{}.first_frame());
    }
    // The magic is looked for within 1 MiB after the tag only.
    EXPECT_TRUE(parse(tagged(0, std::vector<uint8_t>(ape::kMagicScanBytes - 1, 'x'))));
    EXPECT_FALSE(parse(tagged(0, std::vector<uint8_t>(ape::kMagicScanBytes + 1, 'x'))));
}

TEST(ApeHeaderParse, WidensSeekTableEntriesPastFourGigabytes) {
    ApeFileSpec spec;
    // Stored entries are 32 bits wide, and one smaller than its predecessor means the offset
    // passed another 4 GiB. 0x10 after 0xFFFFFF00 becomes 0x100000010, 0x20 stays in the same
    // range, and 0x08 after 0x20 wraps again to 0x200000008.
    spec.seek_table = {100, 0xFFFFFF00u, 0x10, 0x20, 0x08};
    ApeHeader h = parsed(spec);
    EXPECT_EQ(h.seek_table, (std::vector<uint64_t>{100, 0xFFFFFF00u, 0x100000010ull, 0x100000020ull, 0x200000008ull}));
}

TEST(ApeHeaderParse, RefusesHeadersThatDoNotAddUp) {
    const std::vector<uint8_t> good = ApeFileSpec{}.build();
    // Each case starts from a fresh copy of the good file, so exactly one edit explains its
    // refusal.
    auto edited = [&](auto edit) {
        std::vector<uint8_t> f = good;
        edit(f);
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no magic", std::vector<uint8_t>(4096, 'x')},
        {"empty file", {}},
        {"cut inside the descriptor", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"cut inside the seek table", std::vector<uint8_t>(good.begin(), good.begin() + 52 + 24 + 6)},
        {"short descriptor", edited([](auto& f) { put_u32(f, 8, 51); })},
        {"short header", edited([](auto& f) { put_u32(f, 12, 23); })},
        {"descriptor past the end", edited([](auto& f) { put_u32(f, 8, 0xFFFFFFF0u); })},
        {"seek table of 4000004 bytes", edited([](auto& f) { put_u32(f, 16, 4000004); })},
        {"seek table larger than the file", edited([](auto& f) { put_u32(f, 16, 0x100000); })},
        {"stored WAV header above 8 MiB", edited([](auto& f) { put_u32(f, 20, (8u << 20) + 1); })},
        {"old layout without frames", old_layout(3970, 2000, 0, 0, 0, 44)},
        {"old layout with too many seek elements",
         old_layout(3970, 2000, ape::kFlagSeekElements, 3, 1000001, 44)},
        {"old layout with a huge stored WAV header", old_layout(3970, 2000, 0, 3, 3, (8u << 20) + 1)},
    };
    for (const Case& c : cases) {
        auto h = parse(c.bytes);
        ASSERT_FALSE(h) << c.what;
        // One error covers the whole table: callers can't tell from it which check failed.
        EXPECT_EQ(h.error(), MediaError::decode("ape: invalid file header")) << c.what;
    }
}

// A source whose reads fail as a disk would.
class FailingSource final : public MediaSource {
public:
    MediaResult<size_t> read(std::span<uint8_t>) override { return fail(MediaError::from_errno(EIO)); }
    // Seeking works and the length looks plausible, so the failure can come only from the read
    // itself.
    MediaResult<uint64_t> seek(uint64_t position) override { return position; }
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return 100000; }
};

TEST(ApeHeaderParse, PassesReadFailuresOnAsIoErrors) {
    BufferedSource source(std::make_unique<FailingSource>());
    auto h = parse_ape_header(source);
    ASSERT_FALSE(h);
    // The disk's error must come through unchanged; turned into "invalid file header" it would
    // blame the file for a fault of the device.
    EXPECT_EQ(h.error(), MediaError::from_errno(EIO));
}

TEST(ApeWholeFrames, CountsFramesThatEndInsideTheFile) {
    const ApeHeader full = parsed(ApeFileSpec{});  // four frames of 64 bytes from first_frame()
    const uint64_t first = ApeFileSpec{}.first_frame();
    // With a known data length each frame needs its end inside the file: at first + 200 the ends
    // 64, 128 and 192 fit and 256 doesn't, so 3 count. With length 0 the end of the last frame is
    // unknown and its start decides: 192 lies before 200, so all 4 count. At first + 100 the
    // second frame would end at 128, which the table does tell, so 1 counts.
    struct Case {
        const char* what;
        uint64_t file_size;
        uint64_t frame_data_bytes;
        uint32_t whole;
    } cases[] = {
        {"complete", full.file_size, 256, 4},
        {"cut inside the last frame", first + 200, 256, 3},
        {"cut where the third frame starts", first + 128, 256, 2},
        {"cut inside the first frame", first + 10, 256, 0},
        {"last frame cut, data length unknown", first + 200, 0, 4},
        {"second frame cut, data length unknown", first + 100, 0, 1},
    };
    for (const Case& c : cases) {
        ApeHeader h = full;
        h.file_size = c.file_size;
        h.frame_data_bytes = c.frame_data_bytes;
        EXPECT_EQ(ape_whole_frame_count(h), c.whole) << c.what;
        // Only the full set includes the short last frame, hence 3500; fewer frames are full ones
        // of 1000 samples.
        EXPECT_EQ(ape_playable_samples(h), c.whole == 4 ? 3500u : c.whole * 1000u) << c.what;
    }

    // A lone frame without a data length counts when it starts inside the file.
    ApeHeader lone = full;
    lone.total_frames = 1;
    lone.frame_data_bytes = 0;
    // The start must lie strictly inside: one byte of the frame is enough, while a file that ends
    // where the frame would start holds none of it.
    lone.file_size = first + 1;
    EXPECT_EQ(ape_whole_frame_count(lone), 1u);
    lone.file_size = first;
    EXPECT_EQ(ape_whole_frame_count(lone), 0u);
}

TEST(ApeSupportCheck, GivesTheFirstFailingReason) {
    const ApeHeader good = parsed(ApeFileSpec{});
    ASSERT_EQ(check_ape_support(good), std::nullopt);
    const std::string impossible = "a Monkey's Audio stream with an impossible layout";
    // A plain function pointer is enough because the lambdas capture nothing. An empty reason
    // means the edited header is supported. Edits that change channels or depth set block_align
    // along with them, so that a mismatch between the fields isn't what gets refused.
    struct Case {
        const char* what;
        void (*edit)(ApeHeader&);
        std::optional<std::string> reason;
    } cases[] = {
        {"no frames", [](ApeHeader& h) { h.total_frames = 0; }, impossible},
        {"no blocks per frame", [](ApeHeader& h) { h.blocks_per_frame = 0; }, impossible},
        {"no sample rate", [](ApeHeader& h) { h.sample_rate = 0; }, impossible},
        {"no channels", [](ApeHeader& h) { h.channels = 0; h.block_align = 0; }, impossible},
        {"under 8 bits", [](ApeHeader& h) { h.bits_per_sample = 4; h.block_align = 0; }, impossible},
        {"1000 channels", [](ApeHeader& h) { h.channels = 1000; h.block_align = 2000; }, impossible},
        {"33 channels", [](ApeHeader& h) { h.channels = 33; h.block_align = 66; }, impossible},
        {"short seek table", [](ApeHeader& h) { h.seek_table.pop_back(); }, impossible},
        {"decreasing seek table", [](ApeHeader& h) { std::swap(h.seek_table[1], h.seek_table[2]); }, impossible},
        {"last frame longer than the others", [](ApeHeader& h) { h.final_frame_blocks = 1001; }, impossible},
        {"frames above 64 MiB", [](ApeHeader& h) { h.blocks_per_frame = 0x2000001; h.final_frame_blocks = 1; },
         impossible},
        {"frames of exactly 64 MiB", [](ApeHeader& h) { h.blocks_per_frame = 0x2000000; }, std::nullopt},
        {"version 3949", [](ApeHeader& h) { h.version = 3949; }, "Monkey's Audio older than format 3950"},
        {"version 3950", [](ApeHeader& h) { h.version = 3950; }, std::nullopt},
        {"older and cut short", [](ApeHeader& h) { h.version = 3949; h.file_size = h.frame_offset(0) + 1; },
         "Monkey's Audio older than format 3950"},
        {"cut inside the first frame", [](ApeHeader& h) { h.file_size = h.frame_offset(0) + 1; },
         "a Monkey's Audio file cut short inside its first frame"},
        {"floating point", [](ApeHeader& h) { h.format_flags |= ape::kFlagFloat; }, "floating-point Monkey's Audio"},
        {"32-bit stereo", [](ApeHeader& h) { h.bits_per_sample = 32; h.channels = 2; h.block_align = 8; },
         "32-bit multichannel Monkey's Audio"},
        {"32-bit mono", [](ApeHeader& h) { h.bits_per_sample = 32; h.block_align = 4; }, std::nullopt},
    };
    // Each edit works on its own copy, so the cases don't build on one another.
    for (const Case& c : cases) {
        ApeHeader h = good;
        c.edit(h);
        EXPECT_EQ(check_ape_support(h), c.reason) << c.what;
    }
}

TEST(ApeProbeFile, RefusesWhatTheReaderWouldRefuse) {
    test_support::TempDir dir;
    test_support::write_file(dir.file("good.ape"), ApeFileSpec{}.build());
    // 3949 is the newest version still refused, one below the 3950 limit.
    test_support::write_file(dir.file("old.ape"), old_layout(3949, 2000, 0, 3, 3, 44));
    test_support::write_text(dir.file("text.ape"), "not audio at all");
    // Twelve bits is refused when the track is built, not by the check this probe makes.
    ApeFileSpec odd_bits;
    odd_bits.bits = 12;
    test_support::write_file(dir.file("odd.ape"), odd_bits.build());

    // An empty answer means no objection. It doesn't promise playback, as the twelve-bit and
    // missing files below show.
    EXPECT_EQ(probe_ape_file(dir.file("good.ape")), std::nullopt);
    EXPECT_EQ(probe_ape_file(dir.file("odd.ape")), std::nullopt);
    EXPECT_EQ(probe_ape_file(dir.file("old.ape")), "Monkey's Audio older than format 3950");
    EXPECT_EQ(probe_ape_file(dir.file("text.ape")), "not a Monkey's Audio stream");
    EXPECT_EQ(probe_ape_file(dir.file("missing.ape")), std::nullopt);  // a later open reports it
}

}  // namespace
}  // namespace orrisong::audio_format
