/*
 * Checks how a byte stream is matched to a container reader. The first tests call the scoring
 * functions directly on hand-built headers and separate three results: supported, unsupported, and
 * a read error. The later ones register fake entries in a FormatProbe, whose factories make a
 * FakeReader that records the source position it was given, so a test can see which entry won and
 * where its reader starts. Fake tag blocks check that tags ahead of the container are consumed and
 * passed on as metadata. The last tests cover the real table on bad input and the scan limit.
 */
#include "audio_format/probe.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "audio_format/registry.h"

namespace orrisong::audio_format {
namespace {

// Serves text held in a string_view; string literals take the array overload below.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
// Takes the literal's length from its array type, so embedded zero bytes survive: "FORM\0\0" gives
// six bytes, where a conversion through a C string would stop after four. `N - 1` leaves out the
// terminating zero.
template <size_t N>
std::vector<uint8_t> bytes_of(const char (&text)[N]) { return {text, text + N - 1}; }

// Overwrites bytes that must already exist, low byte first: 3990 (0x0F96) is stored as 96 0F. The
// vector is not grown.
void put_u16le(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void put_u32le(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// Builds just the 12 bytes the score looks at. Version, compression and descriptor length are all
// filled in, although the cases below show that which of the last two counts depends on the
// version.
std::vector<uint8_t> ape_header(uint16_t version, uint16_t compression, uint32_t descriptor_len) {
    std::vector<uint8_t> h(12, 0);
    std::memcpy(h.data(), "MAC ", 4);
    put_u16le(h, 4, version);
    put_u16le(h, 6, compression);
    put_u32le(h, 8, descriptor_len);
    return h;
}

// Fields that are not set stay zero, so a case differs from the others only in the four values
// passed in.
std::vector<uint8_t> wavpack_header(uint32_t block_size, uint16_t version, uint32_t block_samples, uint32_t flags) {
    std::vector<uint8_t> h(32, 0);
    std::memcpy(h.data(), "wvpk", 4);
    put_u32le(h, 4, block_size);
    put_u16le(h, 8, version);
    put_u32le(h, 20, block_samples);
    put_u32le(h, 24, flags);
    return h;
}

// The reader starts at the first byte of the header, marker included.
MediaResult<ProbeScore> score(MediaResult<ProbeScore> (*fn)(ByteReader&), const std::vector<uint8_t>& bytes) {
    ByteReader reader(bytes);
    return fn(reader);
}

TEST(ScoreApe, AcceptsOnlyPlausibleHeaders) {
    // At version 3990 the descriptor length decides, with 52 to 1024 accepted at the edges, while
    // at 3970 the descriptor may be 0 and the compression level decides. Versions 2999 and 10000
    // fall just outside the accepted range; 3000 and 9999 lie just inside.
    struct Case {
        uint16_t version, compression;
        uint32_t descriptor;
        bool supported;
    } cases[] = {
        {3990, 0, 52, true},     {3990, 0, 1024, true},  {3990, 0, 1025, false}, {3990, 0, 51, false},
        {3970, 2000, 0, true},   {3970, 2500, 0, false}, {3970, 6000, 0, false}, {3970, 0, 0, false},
        {2999, 2000, 52, false}, {10000, 0, 52, false},  {9999, 0, 100, true},   {3000, 1000, 0, true},
    };
    for (const Case& c : cases) {
        auto r = score(score_ape, ape_header(c.version, c.compression, c.descriptor));
        // An implausible header is a successful score that says unsupported. Error values are kept
        // for failed reads.
        ASSERT_TRUE(r) << c.version;
        EXPECT_EQ(r->supported, c.supported) << c.version << " " << c.compression << " " << c.descriptor;
        if (c.supported) {
            EXPECT_EQ(r->confidence, 255);
        }
    }
}

TEST(ScoreApe, ShortHeaderIsOutOfBounds) {
    // Six bytes hold the marker and a plausible version (0x0F90 is 3984) but end before the rest
    // of the header. The end-of-file error must stay recognisable, because the probe treats it as
    // no match.
    auto r = score(score_ape, bytes_of("MAC \x90\x0f"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_unexpected_eof());
    EXPECT_EQ(r.error().text(), "out of bounds");
}

TEST(ScoreId3v2, TakesOnlyAWholeHeader) {
    // "ID3" inside other data (here the bytes a 30 MB noise file held) would claim a tag of megabytes.
    struct Case {
        // Major versions 2 to 4 pass and 1 and 5 do not; a revision byte of 0xFF is refused. Size
        // bytes carry 7 bits each, so 00 00 10 00 means 16 * 128 = 2048 bytes, and one with its
        // top bit set, such as 0x80, is refused.
        std::vector<uint8_t> header;
        bool supported;
    } cases[] = {
        {bytes_of("ID3\x03\x00\x00\x00\x00\x10\x00"), true},
        {bytes_of("ID3\x02\x01\x00\x7f\x7f\x7f\x7f"), true},
        {bytes_of("ID3\x04\x00\x10\x00\x00\x02\x01"), true},
        {bytes_of("ID3:\xbc\x04\x31\x1a\x15\xa6"), false},  // version 0x3A, size bytes beyond 7 bits
        {bytes_of("ID3\x05\x00\x00\x00\x00\x10\x00"), false},
        {bytes_of("ID3\x01\x00\x00\x00\x00\x10\x00"), false},
        {bytes_of("ID3\x03\xff\x00\x00\x00\x10\x00"), false},
        {bytes_of("ID3\x03\x00\x00\x00\x80\x10\x00"), false},
    };
    for (const Case& c : cases) {
        auto r = score(score_id3v2, c.header);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->supported, c.supported) << int(c.header[3]) << " " << int(c.header[4]) << " " << int(c.header[7]);
    }
    EXPECT_FALSE(score(score_id3v2, bytes_of("ID3\x03\x00")));  // short: no match
}

TEST(ScoreWavPack, VersionAndFlagRefusalsStillReachTheReader) {
    // Only implausible sizes are turned down here. An unsupported version or flag still scores as
    // a match, so that the caller gets the reader's specific reason and not a general "no suitable
    // reader". For samples, 0x20000 is the last accepted value at version 0x410, and 0x20001 is
    // refused at 0x407.
    struct Case {
        uint32_t block_size;
        uint16_t version;
        uint32_t samples, flags;
        bool supported;
    } cases[] = {
        {1000, 0x407, 4096, 0, true},
        {1000, 0x401, 4096, 0, true},                 // bad version: the reader says why
        {1000, 0x407, 4096, 0x80000000, true},        // DSD
        {1000, 0x407, 4096, 0x8, true},               // hybrid
        {0xFFFF9, 0x407, 4096, 0, false},
        {23, 0x407, 4096, 0, false},
        {1000, 0x407, 0x20001, 0, false},
        {1000, 0x401, 0x20001, 0, true},              // the version test comes first
        {1000, 0x410, 0x20000, 0, true},
    };
    for (const Case& c : cases) {
        auto r = score(score_wavpack, wavpack_header(c.block_size, c.version, c.samples, c.flags));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->supported, c.supported) << std::hex << c.block_size << " " << c.version << " " << c.samples
                                             << " " << c.flags;
    }
    auto bad_magic = wavpack_header(1000, 0x407, 4096, 0);
    bad_magic[0] = 'x';
    EXPECT_FALSE(score(score_wavpack, bad_magic)->supported);
    // One byte short of the 32-byte header. The marker is wrong too, yet the result is the read
    // error, so the whole header is read before anything is judged.
    auto short_read = score(score_wavpack, std::vector<uint8_t>(31, 0));
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().text(), "out of bounds");
}

// A container reader that only remembers how it was made.
class FakeReader final : public ContainerReader {
public:
    FakeReader(std::string name, SourcePtr source, ReaderSettings settings)
        : info_{std::move(name), "fake", 1}, source_(std::move(source)), settings_(std::move(settings)) {
        // Must read the member: the `source` parameter has already been moved from by the
        // initialiser list.
        start_ = source_->pos();
        // Revisions gathered by the probe before this reader was made arrive in the settings.
        // Queuing them here lets a test count them through metadata().
        for (auto& rev : settings_.metadata) metadata_.push(rev);
    }
    const ContainerInfo& format_info() const override { return info_; }
    const Chapter* chapters() const override { return nullptr; }
    MetadataQueue& metadata() override { return metadata_; }
    MediaResult<SeekOutcome> seek(const SeekRequest&) override { return fail(MediaError::seek(SeekErrorKind::Unseekable)); }
    const std::vector<TrackRecord>& tracks() const override { return tracks_; }
    MediaResult<bool> next_packet(MediaPacket&) override { return false; }
    SourcePtr into_source() override { return std::move(source_); }

    // Public so that tests can compare the position at which the probe handed over the source.
    uint64_t start_ = 0;
    ContainerInfo info_;
    SourcePtr source_;
    ReaderSettings settings_;
    MetadataQueue metadata_;
    std::vector<TrackRecord> tracks_;
};

// An entry with one marker and, by default, no score, which then matches on the marker alone. The
// tier is not part of the entry; it is given at registration.
ProbeEntry container_entry(const std::string& name, std::string_view marker_text, ScoreCallback score = {}) {
    ProbeEntry e;
    e.kind = ProbeEntryKind::Container;
    e.info = ContainerInfo{name, name, 1};
    e.markers = {bytes_of(marker_text)};
    e.score = std::move(score);
    // `name` is captured by value because the factory runs long after this function has returned.
    e.reader_factory = [name](SourcePtr source, ReaderSettings settings) -> MediaResult<std::unique_ptr<ContainerReader>> {
        return std::unique_ptr<ContainerReader>(new FakeReader(name, std::move(source), std::move(settings)));
    };
    return e;
}

// A tag block "TAG!" + one length byte + that many bytes; read_all fails when asked to.
class FakeTagReader final : public TagBlockReader {
public:
    FakeTagReader(SourcePtr source, bool fails) : source_(std::move(source)), fails_(fails) {}
    const ContainerInfo& metadata_info() const override { return info_; }
    MediaResult<MetadataRevision> read_all() override {
        // Consumes exactly one block: 4 marker bytes, 1 length byte and the payload. The source
        // must end up right behind it, since the search for the container goes on from there.
        TRY_VOID(source_->ignore(4));
        TRY(uint8_t len, source_->read_u8());
        TRY_VOID(source_->ignore(len));
        // The refusal comes after the block has been consumed, so the source still stands at its
        // end when the error is returned.
        if (fails_) return fail(MediaError::decode("tag: refused"));
        MetadataRevision rev;
        rev.tags.push_back({"TITLE", "x"});
        return rev;
    }
    SourcePtr into_source() override { return std::move(source_); }

private:
    ContainerInfo info_{"tag", "tag", 2};
    SourcePtr source_;
    bool fails_;
};

// A TagBlock entry fills in `tag_block_factory` where a container entry fills in `reader_factory`.
ProbeEntry tag_entry(bool fails) {
    ProbeEntry e;
    e.kind = ProbeEntryKind::TagBlock;
    e.info = ContainerInfo{"tag", "tag", 2};
    e.markers = {bytes_of("TAG!")};
    e.tag_block_factory = [fails](SourcePtr source, TagBlockSettings) -> MediaResult<std::unique_ptr<TagBlockReader>> {
        return std::unique_ptr<TagBlockReader>(new FakeTagReader(std::move(source), fails));
    };
    return e;
}

// The unchecked cast holds only for readers made through container_entry, which builds nothing but
// FakeReader. It must not be used with the real table.
FakeReader& as_fake(std::unique_ptr<ContainerReader>& r) { return static_cast<FakeReader&>(*r); }

TEST(FormatProbe, TierZeroWinsOverTierOneAtTheSameMarker) {
    FormatProbe probe;
    // The tier 1 entry is registered first on purpose: if registration order decided, it would
    // win.
    probe.register_entry(container_entry("framework-form", "FORM"), 1);
    probe.register_entry(container_entry("guarded-form", "FORM"), 0);
    auto reader = probe.format({}, BufferedSource::from_bytes(bytes_of("FORMxxxxAIFF....")), {}, {});
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->format_info().short_name, "guarded-form");
}

TEST(FormatProbe, WithinATierRegistrationOrderDecidesAndUnsupportedScoresAreSkipped) {
    FormatProbe probe;
    // Same marker and tier as the other two but a score that refuses, so the probe has to move on
    // to the next entry.
    probe.register_entry(container_entry("first", "ABCD", [](ByteReader&) { return MediaResult<ProbeScore>(ProbeScore::unsupported()); }), 1);
    probe.register_entry(container_entry("second", "ABCD"), 1);
    probe.register_entry(container_entry("third", "ABCD"), 1);
    auto reader = probe.format({}, BufferedSource::from_bytes(bytes_of("junkABCDdata")), {}, {});
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->format_info().short_name, "second");
    // The four bytes of "junk" are skipped, and the source is placed on the marker, not behind it.
    EXPECT_EQ(as_fake(*reader).start_, 4u);  // the reader starts at its marker
}

TEST(FormatProbe, ShortScoreReadIsNoMatchButOtherScoreErrorsEndTheProbe) {
    FormatProbe probe;
    // score_ape runs out of bytes on this five-byte input, which must count as no match and leave
    // the entry in tier 2 its chance.
    probe.register_entry(container_entry("short", "MAC ", score_ape), 1);
    probe.register_entry(container_entry("fallback", "MAC "), 2);
    auto reader = probe.format({}, BufferedSource::from_bytes(bytes_of("MAC \x90")), {}, {});
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->format_info().short_name, "fallback");

    FormatProbe failing;
    failing.register_entry(container_entry("broken", "MAC ", [](ByteReader&) -> MediaResult<ProbeScore> {
                               return fail(MediaError::io(IoErrorKind::Other, "disk on fire"));
                           }),
                           1);
    // This entry would match the same marker; the test shows that a real I/O error is returned
    // before it is tried.
    failing.register_entry(container_entry("fallback", "MAC "), 2);
    auto err = failing.format({}, BufferedSource::from_bytes(bytes_of("MAC 12345678901234")), {}, {});
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "disk on fire");
}

TEST(FormatProbe, TagBlocksAddRevisionsAndARefusedBlockCostsOnlyItsRevision) {
    for (bool refused : {false, true}) {
        FormatProbe probe;
        probe.register_entry(tag_entry(refused), 0);
        probe.register_entry(container_entry("box", "BOX!"), 1);
        // The literal is split because a hex escape takes in all hex digits that follow, and "abc"
        // would otherwise become part of \x03.
        auto data = bytes_of("TAG!\x03" "abcBOX!payload");
        auto reader = probe.format({}, BufferedSource::from_bytes(data), {}, {});
        ASSERT_TRUE(reader) << refused;
        // 4 marker bytes, 1 length byte and 3 payload bytes put "BOX!" at offset 8, also when the
        // block was refused.
        EXPECT_EQ(as_fake(*reader).start_, 8u);
        EXPECT_EQ((*reader)->metadata().size(), refused ? 0u : 1u);
    }
}

TEST(FormatProbe, MarkerOffsetPutsTheReaderAtTheContainerStart) {
    FormatProbe probe;
    ProbeEntry mp4 = container_entry("isomp4", "ftyp");
    // The container starts four bytes before its marker, so the start is the marker's position
    // minus this offset: here 4 - 4 = 0.
    mp4.marker_offset = 4;
    probe.register_entry(std::move(mp4), 1);
    // Split after \x18 because the "f" of "ftyp" is a hex digit and would join the escape.
    auto reader = probe.format({}, BufferedSource::from_bytes(bytes_of("\0\0\0\x18" "ftypisom")), {}, {});
    ASSERT_TRUE(reader);
    EXPECT_EQ(as_fake(*reader).start_, 0u);
    // A marker too close to the start for its offset is not a candidate.
    auto none = probe.format({}, BufferedSource::from_bytes(bytes_of("ftypisom")), {}, {});
    // Here the marker is at 0, and going back four bytes would lead to before the start of the
    // source.
    EXPECT_FALSE(none);
}

TEST(FormatProbe, BadInputGivesAnErrorValue) {
    FormatProbe probe = build_format_probe();
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> random(200000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    // Empty input, cut-off markers, markers with too little behind them, and noise. All must end
    // in the same Unsupported error, including those where a score runs out of bytes.
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, bytes_of("wv"), bytes_of("wvp"), bytes_of("MAC"), bytes_of("MAC "), bytes_of("FORM\0\0"), random,
    };
    for (const auto& input : inputs) {
        auto r = probe.format({}, BufferedSource::from_bytes(input), {}, {});
        ASSERT_FALSE(r) << input.size();
        EXPECT_EQ(r.error().kind(), MediaErrorKind::Unsupported);
        EXPECT_EQ(r.error().text(), "no suitable format reader found");
    }
}

TEST(FormatProbe, GivesUpAfterTheScanLimit) {
    FormatProbe probe;
    probe.register_entry(container_entry("late", "LATE"), 1);
    // The 16 extra bytes leave room for the marker past the limit, so the first probe fails
    // because of the limit and not because the data ends.
    std::vector<uint8_t> data(FormatProbe::kMaxScanBytes + 16, 0);
    std::memcpy(data.data() + FormatProbe::kMaxScanBytes + 4, "LATE", 4);
    EXPECT_FALSE(probe.format({}, BufferedSource::from_bytes(data), {}, {}));
    // The late marker stays in place; a second one 100 bytes inside the limit is enough for a
    // match.
    std::memcpy(data.data() + FormatProbe::kMaxScanBytes - 100, "LATE", 4);
    EXPECT_TRUE(probe.format({}, BufferedSource::from_bytes(data), {}, {}));
}

}  // namespace
}  // namespace orrisong::audio_format
