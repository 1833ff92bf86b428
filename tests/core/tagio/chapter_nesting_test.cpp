#include "tagio/chapter_nesting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/log.h"
#include "support/test_support.h"
#include "core/tagio/tag_bytes.h"

namespace orrisong::tagio {
namespace {

using namespace tag_bytes;
using audio_format::BufferedSource;
using audio_format::MediaResult;

bool nests(const Bytes& tag) { return id3v2_chapters_nest(tag); }

bool source_nests(const Bytes& file, ScanLimits limits = {}) {
    auto source = BufferedSource::from_bytes(file);
    return tags_nest_chapters(*source, limits);
}

Bytes repeat(const Bytes& part, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) append(out, part);
    return out;
}

TEST(Id3v2ChaptersNest, DecidesByChapterStructure) {
    const Bytes title = text_frame("TIT2", "x");
    auto chapters_inside_one = [&](int n) {
        Bytes inner;
        for (int i = 0; i < n; ++i) append(inner, chap("n" + std::to_string(i), title));
        return tag(chap("outer", inner));
    };
    auto tocs = [&](int n) {
        Bytes body;
        for (int i = 0; i < n; ++i) append(body, ctoc("t" + std::to_string(i), {"c"}, title));
        return tag(body);
    };
    struct Case {
        const char* name;
        Bytes tag;
        bool refused;
    } cases[] = {
        {"flat chapters with text sub-frames, v2.3", flat_chapter_tag(3), false},
        {"flat chapters with text sub-frames, v2.4", flat_chapter_tag(4), false},
        {"compressed top-level CHAP, v2.3",
         tag(cat({chap("c1", title), chap("c2", title, 3, 0x80)})), true},
        {"compressed top-level CHAP, v2.4", tag(chap("c1", text_frame("TIT2", "x", 4), 4, 0x08), 4), true},
        {"v2.4 flag 0x80 is not compression", tag(chap("c1", text_frame("TIT2", "x", 4), 4, 0x80), 4), false},
        {"three chapters inside a chapter", chapters_inside_one(3), false},
        {"four chapters inside a chapter", chapters_inside_one(4), true},
        {"64 top-level tables of contents", tocs(64), false},
        {"65 top-level tables of contents", tocs(65), true},
        {"version 2 is not looked at", [] { Bytes t = nested_chapter_tag(); t[3] = 2; return t; }(), false},
        {"nine bytes", text("ID3\x03\x00\x00\x00\x00"), false},
        {"not a tag", text("TAG........................"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(nests(c.tag), c.refused) << c.name;
}

TEST(Id3v2ChaptersNest, EmbeddedChapterHeaderWithImplausibleBytesIsRefused) {
    // A "CTOC" inside a chapter whose size runs past its parent: the walk stops there and the
    // byte search sees the 0xFF size byte.
    Bytes bad_toc = text("CTOC");
    append(bad_toc, {0x00, 0x00, 0xFF, 0x10, 0x00, 0x00});
    append(bad_toc, text("body"));
    EXPECT_TRUE(nests(tag(chap("c1", bad_toc))));
    // The same header with a plausible size that also runs past its parent is just one hit.
    bad_toc[6] = 0x7F;
    EXPECT_FALSE(nests(tag(chap("c1", bad_toc))));
}

TEST(Id3v2ChaptersNest, CompressedEmbeddedHeaderFollowedByCompressedDataIsRefused) {
    // Byte-searched headers (v2.4 with tag-level unsynchronisation) flagged compressed: refused when
    // a zlib stream header or a 0xFF follows, counted as one hit otherwise.
    auto tag_with = [](const Bytes& after) {
        Bytes hidden = cat({text("CHAP"), {0, 0, 0, 20, 0, 0x08}, after});
        Bytes body = cat({text_frame("TIT2", "x", 4), frame("PRIV", hidden, 4)});
        return tag(body, 4, 0x80);
    };
    EXPECT_TRUE(nests(tag_with({0x78, 0x9C, 1, 2, 3, 4})));          // zlib header
    EXPECT_TRUE(nests(tag_with({1, 2, 3, 4, 5, 0x78, 0x9C, 9})));    // zlib header at k = 5
    EXPECT_TRUE(nests(tag_with({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF}))); // 0xFF within 16 bytes
    EXPECT_FALSE(nests(tag_with({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
}

TEST(Id3v2ChaptersNest, TagLevelUnsynchronisationInVersion4SearchesEveryFrame) {
    // Four "CHAP" texts in a title: passed over while the walk is structured, counted as embedded
    // chapter headers once every frame is searched.
    const Bytes body = text_frame("TIT2", "CHAP-one CHAP-two CHAP-three CHAP-four", 4);
    EXPECT_FALSE(nests(tag(body, 4, 0x00)));
    EXPECT_TRUE(nests(tag(body, 4, 0x80)));
    // The same holds after any frame that makes the walk unstructured.
    EXPECT_TRUE(nests(tag(cat({frame("TIPL", text("\x00" "a"), 4), body}), 4)));
}

TEST(Id3v2ChaptersNest, Version3UnsynchronisationIsUndoneBeforeTheWalk) {
    // A title holding 0xFF 0x00 (an unsynchronised 0xFF): its declared size counts one byte, so the
    // following compressed "CHAP" frame is found on its frame boundary only after the reduction.
    Bytes title = frame("TIT2", {0x00, 'a', 0xFF, 'b'});
    title.insert(title.begin() + 13, 0x00);  // after the 0xFF in the body
    const Bytes compressed = chap("c1", text_frame("TIT2", "x"), 3, 0x80);
    EXPECT_TRUE(nests(tag(cat({title, compressed}), 3, 0x80)));
    // Without the flag the bytes are taken as they stand: the walk loses the frame boundary and
    // the byte search counts one compressed header with nothing compressed after it.
    EXPECT_FALSE(nests(tag(cat({title, compressed}), 3, 0x00)));
}

TEST(Id3v2ChaptersNest, FramesThatEndTheStructuredWalk) {
    const Bytes four_hidden = text_frame("TIT3", "CHAPa CHAPb CHAPc CHAPd");
    Bytes utf16_two_values = {0x01, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0};
    Bytes utf16_one_value = {0x01, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 'a', 0};
    struct Case {
        const char* name;
        Bytes first;
        bool refused;
    } cases[] = {
        {"plain comment", frame("COMM", text("\x00" "engdesc\x00text")), false},
        {"ETCO", frame("ETCO", {1, 2, 3}), true},
        {"RVA2", frame("RVA2", text("x")), true},
        {"UTF-16 comment with a second value", frame("COMM", utf16_two_values), true},
        {"UTF-16 comment with one value", frame("COMM", utf16_one_value), false},
        {"UTF-16 lyrics with a second value", frame("USLT", utf16_two_values), true},
        {"URL with a NUL inside", frame("WOAR", text("http://a\x00" "b")), true},
        {"URL with a trailing NUL", frame("WOAR", text("http://a\x00")), false},
        {"user URL with a NUL inside", frame("WXXX", text("\x00" "d\x00http://a")), false},
        {"frame with a status flag", frame("TIT1", text("\x00" "x"), 3, 0x40), true},
    };
    for (const Case& c : cases) EXPECT_EQ(nests(tag(cat({c.first, four_hidden}))), c.refused) << c.name;
}

TEST(Id3v2ChaptersNest, ExtendedHeaderAreaIsSearchedAndItsSizeIsNotTrusted) {
    // v2.3 extended header: 4-byte size (not counting itself), flags, padding size.
    const Bytes ext = cat({be32(6), {0, 0}, be32(0)});
    const Bytes flat = flat_chapter_tag();
    EXPECT_FALSE(nests(tag(cat({ext, Bytes(flat.begin() + 10, flat.end())}), 3, 0x40)));
    // A chapter header inside the extended header area itself.
    const Bytes ext_with_header = cat({be32(16), text("CTOC"), {0xFF, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
    EXPECT_TRUE(nests(tag(cat({ext_with_header, text_frame("TIT2", "x")}), 3, 0x40)));
    // An extended-header size that runs past the tag: the whole body is searched.
    const Bytes huge_ext = cat({be32(0xFFFFFFFF), text_frame("TIT2", "CHAPa CHAPb CHAPc CHAPd")});
    EXPECT_TRUE(nests(tag(huge_ext, 3, 0x40)));
}

TEST(FindTagMagic, FindsTheFirstMagicWithItsKind) {
    struct Case {
        std::string window;
        std::optional<size_t> offset;
        TagMagic kind;
    } cases[] = {
        {"xxID3\x03yyyyyyy", 2, TagMagic::Id3v2},
        {"xxID3\x05yyyyyyy", std::nullopt, TagMagic::Id3v2},
        {"APETAGEX........", 0, TagMagic::ApeTag},
        {"..RIFF....WAVE", 2, TagMagic::Riff},
        {"FORM....AIFF", 0, TagMagic::Form},
        {"aaaaRIFFID3\x04", 4, TagMagic::Riff},
        {"ID3\x04", std::nullopt, TagMagic::Id3v2},      // shorter than 8 bytes
        {"aaaaaID3\x04", std::nullopt, TagMagic::Id3v2},  // too close to the end
    };
    for (const Case& c : cases) {
        auto match = find_tag_magic(text(c.window));
        ASSERT_EQ(match.has_value(), c.offset.has_value()) << c.window;
        if (match) {
            EXPECT_EQ(match->offset, *c.offset) << c.window;
            EXPECT_EQ(match->kind, c.kind) << c.window;
        }
    }
}

TEST(FindTagMagic, FindsAMagicAtEveryOffsetOfLongerWindows) {
    // Sound-like filler full of the magics' first letters, none of them starting a magic (nor one
    // with the magic written after it), so that blocks passed over whole and blocks looked at byte
    // by byte both meet near misses.
    const std::string filler = "\xFB" "IRAF\x90" "ID3\x05" "RI\x00" "APETAG" "FOR\x00";
    const std::pair<std::string, TagMagic> magics[] = {
        {"APETAGEX", TagMagic::ApeTag}, {"FORM", TagMagic::Form}, {"ID3\x03", TagMagic::Id3v2}, {"RIFF", TagMagic::Riff}};
    for (size_t length : {8u, 15u, 16u, 17u, 23u, 24u, 31u, 32u, 33u, 47u, 100u}) {
        std::string plain;
        while (plain.size() < length) plain += filler;
        plain.resize(length);
        EXPECT_FALSE(find_tag_magic(text(plain))) << length;
        for (const auto& [magic, kind] : magics) {
            for (size_t at = 0; at + 8 <= length; ++at) {
                std::string window = plain;
                window.replace(at, magic.size(), magic);
                const auto match = find_tag_magic(text(window));
                ASSERT_TRUE(match) << length << " " << at;
                EXPECT_EQ(match->offset, at) << length << " " << at;
                EXPECT_EQ(match->kind, kind) << length << " " << at;
            }
        }
    }
}

TEST(HeadScan, FindsTagsWhereTheyMayStand) {
    const Bytes nested = nested_chapter_tag();
    const Bytes flat = flat_chapter_tag();
    const Bytes audio = repeat(text("\xFF\xFB\x90\x64 sound "), 3000);  // no magic inside
    // Large enough that the tag after it is only reached by skipping the whole version 2 tag.
    const Bytes v22 = tag(Bytes(100000, 'x'), 2);
    struct Case {
        const char* name;
        Bytes file;
        bool refused;
    } cases[] = {
        {"leading nested tag", cat({nested, audio}), true},
        {"leading flat tag", cat({flat, audio}), false},
        {"flat tag then a nested one", cat({flat, nested, audio}), true},
        {"100000 zero bytes then a nested tag", cat({Bytes(100000, 0), nested, audio}), true},
        {"nested tag 2000 bytes in", cat({Bytes(2000, 'j'), nested}), true},
        {"nested tag beyond the head window", cat({Bytes(70000, 'j'), nested}), false},
        {"version 2 tag skipped by its size", cat({v22, nested, audio}), true},
        {"APE tag, nested tag far behind", cat({text("APETAGEX"), Bytes(300000, 'j'), nested}), true},
        {"no APE tag, nested tag far behind", cat({text("APETAGE!"), Bytes(300000, 'j'), nested}), false},
        {"tag cut short after its magic", text("ID3\x03\x00\x00\x00"), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(source_nests(c.file), c.refused) << c.name;
}

TEST(HeadScan, WalksRiffAndAiffChunksToTheirTags) {
    // Every tag here stands beyond the head window, behind 1 MiB of sound: only the chunk walk
    // reaches it.
    const Bytes nested = nested_chapter_tag();
    const Bytes flat = flat_chapter_tag();
    const Bytes fmt = riff_chunk("fmt ", Bytes(16, 1));
    const Bytes wav_data = cat({fmt, riff_chunk("data", Bytes(1 << 20, 0x55))});
    const Bytes aiff_data = cat({aiff_chunk("COMM", aiff_common(1, 10, 16, 8000)), aiff_chunk("SSND", Bytes(1 << 20, 0x33))});
    struct Case {
        const char* name;
        Bytes file;
        bool refused;
    } cases[] = {
        {"WAV, nested id3 chunk", riff_file(cat({wav_data, riff_chunk("id3 ", nested)})), true},
        {"WAV, flat id3 chunk", riff_file(cat({wav_data, riff_chunk("id3 ", flat)})), false},
        {"WAV, nested ID3 chunk", riff_file(cat({wav_data, riff_chunk("ID3 ", nested)})), true},
        {"WAV, odd chunk with its pad byte",
         riff_file(cat({wav_data, riff_chunk("junk", Bytes(5, 1)), riff_chunk("id3 ", nested)})), true},
        {"WAV, odd chunk without a pad byte",
         riff_file(cat({wav_data, riff_chunk("junk", Bytes(5, 1), false), riff_chunk("id3 ", nested)})), true},
        {"WAV, zero padding between chunks", riff_file(cat({wav_data, Bytes(40000, 0), riff_chunk("id3 ", nested)})), true},
        {"RIFF that is not WAVE", cat({text("RIFF"), le32(0), text("AVI "), wav_data, riff_chunk("id3 ", nested)}), false},
        {"AIFF, nested ID3 chunk", aiff_file(cat({aiff_data, aiff_chunk("ID3 ", nested)})), true},
        {"AIFC, nested ID3 chunk", aiff_file(cat({aiff_data, aiff_chunk("ID3 ", nested)}), "AIFC"), true},
        {"AIFF, flat ID3 chunk", aiff_file(cat({aiff_data, aiff_chunk("ID3 ", flat)})), false},
        {"FORM that is not AIFF", aiff_file(cat({aiff_data, aiff_chunk("ID3 ", nested)}), "DSD "), false},
    };
    for (const Case& c : cases) EXPECT_EQ(source_nests(c.file), c.refused) << c.name;
}

TEST(HeadScan, ChunkWalkEndsOnConvergingPathsAndRefusesPastItsCaps) {
    // Odd-sized chunks are tried with and without their pad byte. In this 18-byte unit both tries
    // parse as chunks again and meet at the next unit: offset 0 leads to 9 and 10, 9 to 18 and 19,
    // 10 to 18, 19 to 27. 300 units make 2^300 paths over 1200 offsets; offsets already visited
    // are not walked again, so the walk ends and accepts.
    const Bytes unit = cat({text("jnkA"), le32(1), {0x00}, text("qrst"), {0x01, 0x00, 0x00, 0x00, 0x00}});
    ASSERT_EQ(unit.size(), 18u);
    EXPECT_FALSE(source_nests(riff_file(repeat(unit, 300))));

    // More chunks than the visited set may hold: the walk cannot finish, so it refuses.
    Bytes many;
    for (int i = 0; i < 70000; ++i) append(many, riff_chunk("junk", {}));
    EXPECT_TRUE(source_nests(riff_file(many)));
    Bytes fewer;
    for (int i = 0; i < 60000; ++i) append(fewer, riff_chunk("junk", {}));
    EXPECT_FALSE(source_nests(riff_file(fewer)));
}

TEST(HeadScan, RefusesWhenTheBudgetRunsOut) {
    Bytes file = cat({text("APETAGEX"), Bytes(1 << 20, 'j')});
    EXPECT_FALSE(source_nests(file, {.budget = 64 << 20}));
    EXPECT_TRUE(source_nests(file, {.budget = 512 << 10}));
    // Zero padding with no end in sight costs budget too.
    EXPECT_TRUE(source_nests(Bytes(2 << 20, 0), {.budget = 1 << 20}));
}

TEST(HeadScan, SourceStaysWhereItWas) {
    Bytes file = cat({Bytes(100, 'x'), flat_chapter_tag(), Bytes(5000, 'y')});
    auto source = BufferedSource::from_bytes(file);
    ASSERT_TRUE(source->seek_to(100));
    EXPECT_FALSE(tags_nest_chapters(*source));
    EXPECT_EQ(source->pos(), 100u);

    file = cat({Bytes(100, 'x'), nested_chapter_tag()});
    source = BufferedSource::from_bytes(file);
    ASSERT_TRUE(source->seek_to(100));
    EXPECT_TRUE(tags_nest_chapters(*source));
    EXPECT_EQ(source->pos(), 100u);
}

TEST(HeadScan, RefusesAndWarnsWhenItCannotRewind) {
    log::Capture capture;
    BufferedSource source(std::make_unique<ForwardOnlySource>(Bytes(200000, 'x')));
    uint8_t first[10];
    ASSERT_TRUE(source.read_exact(first));
    // The scan reads past the buffered bytes, after which position 10 cannot be reached again.
    EXPECT_TRUE(tags_nest_chapters(source));
    EXPECT_EQ(capture.count("could not rewind after looking at a file's tags", kChapterNestingTarget), 1u);
}

TEST(BoundedReader, TagDeclaringMoreThanTheFileHoldsCostsOnlyTheFile) {
    // 30 bytes declaring a 256 MiB tag.
    Bytes file = cat({text("ID3\x04\x00\x00"), syncsafe((1u << 28) - 1), Bytes(20, 'z')});
    ASSERT_EQ(file.size(), 30u);
    auto source = BufferedSource::from_bytes(file);
    struct Input final : ScanInput {
        BufferedSource& s;
        explicit Input(BufferedSource& src) : s(src) {}
        MediaResult<uint64_t> position() override { return s.pos(); }
        MediaResult<void> seek(uint64_t o) override { TRY_VOID(s.seek_to(o)); return {}; }
        MediaResult<size_t> read(std::span<uint8_t> out) override { return s.read(out); }
        MediaResult<uint64_t> length() override { return *s.byte_len(); }
    } input(*source);
    BoundedReader reader(input);
    auto tag = reader.read_tag(0);
    ASSERT_TRUE(tag);
    EXPECT_EQ(*tag, file);
    EXPECT_LE(tag->capacity(), size_t{1} << 17);
    EXPECT_EQ(reader.budget(), kReadBudget - 30);
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(source_nests(file));

    // A header cut short is the end of the file, not a failure.
    auto cut = reader.read_tag(25);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is_unexpected_eof());
    EXPECT_FALSE(reader.failed());

    // A large tag that the file holds (a big cover picture) takes one allocation of its size, not
    // the doubled room of a vector grown by reads, and keeps its offset in the file.
    constexpr uint32_t kBody = 8u << 20;
    Bytes large = cat({Bytes(7, 0), text("ID3\x03\x00\x00"), syncsafe(kBody), Bytes(kBody, 'p'), Bytes(5000, 0x55)});
    auto large_source = BufferedSource::from_bytes(large);
    Input large_input(*large_source);
    BoundedReader large_reader(large_input);
    auto whole = large_reader.read_tag(7);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, Bytes(large.begin() + 7, large.begin() + 7 + kTagHeaderLen + kBody));
    EXPECT_EQ(whole->capacity(), whole->size());
    EXPECT_FALSE(large_reader.failed());
}

TEST(TagsNestChapters, ReadsFilesByPath) {
    test_support::TempDir dir;
    test_support::write_file(dir.file("nested.mp3"), cat({nested_chapter_tag(), Bytes(1000, 0x55)}));
    test_support::write_file(dir.file("flat.mp3"), cat({flat_chapter_tag(), Bytes(1000, 0x55)}));
    test_support::write_file(dir.file("empty.mp3"), {});
    ASSERT_EQ(::mkfifo(dir.file("pipe.mp3").c_str(), 0600), 0);
    EXPECT_TRUE(tags_nest_chapters(dir.file("nested.mp3")));
    EXPECT_FALSE(tags_nest_chapters(dir.file("flat.mp3")));
    EXPECT_FALSE(tags_nest_chapters(dir.file("empty.mp3")));
    EXPECT_FALSE(tags_nest_chapters(dir.file("missing.mp3")));
    EXPECT_FALSE(tags_nest_chapters(dir.file("pipe.mp3")));  // not opened as a file: never blocks
}

}  // namespace
}  // namespace orrisong::tagio
