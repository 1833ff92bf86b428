/*
 * Builds small DSF and DFF files in memory and checks the tags read back from them, then checks
 * the helpers that join artists, parse numbers and scale ratings. A test puts frames or chunks
 * together from the byte builders, wraps them with dsf_file or dff_file, and compares the DsdTags
 * that read_dsf or read_dff returns. Damaged input comes in two kinds: some must still succeed
 * with empty or partial tags, some must return an error. The last tests write real files to show
 * how a path is sent to the DSD readers or to the general one.
 */
#include "tagio/dsd_tags.h"

#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>

#include "common/log.h"
#include "core/tagio/tag_bytes.h"
#include "tagio/id3v2_memory.h"
#include "tagio/track_tags.h"
#include "support/test_support.h"

namespace {

using namespace orrisong;
using namespace orrisong::tagio;
using namespace tag_bytes;

// A DSF file: the "DSD " chunk with its metadata pointer, a stand-in for the audio, then the tag.
Bytes dsf_file(const Bytes& tag, std::optional<uint64_t> pointer = std::nullopt) {
    // The header is 28 bytes: the id and three 64-bit numbers. With 64 bytes of audio the tag
    // starts at 92, which is what the pointer holds. An empty tag writes pointer 0, unless a test
    // passes its own pointer; the total stays the real file size either way.
    const Bytes audio(64, 0x69);
    const uint64_t tag_at = 28 + audio.size();
    const uint64_t total = tag_at + tag.size();
    return cat({text("DSD "), le64(28), le64(total), le64(pointer.value_or(tag.empty() ? 0 : tag_at)), audio, tag});
}

// The text carries its own 32-bit count inside the chunk, apart from the chunk's size. Tests on
// lying sizes depend on these being two separate numbers: "B" gives a count of 1 and five bytes of
// data.
Bytes diin_text(std::string_view id, std::string_view value) {
    return dff_chunk(id, cat({be32(uint32_t(value.size())), text(value)}));
}
// A 16-bit number of comments, then for each one 14 bytes of fixed fields followed by the text.
// The last four fixed bytes are the text length.
Bytes comt(const std::vector<std::string>& comments) {
    Bytes data = be16(uint16_t(comments.size()));
    for (const std::string& c : comments) {
        append(data, cat({be16(2024), Bytes{1, 2, 3, 4}, be16(0), be16(0), be32(uint32_t(c.size())), text(c)}));
        // An odd text gets a pad byte that its length does not count. Without it the next comment
        // would be looked for one byte late.
        if (c.size() % 2) data.push_back(0);
    }
    return dff_chunk("COMT", data);
}

// ID3v2.4 frames in UTF-8.
Bytes text4(std::string_view id, std::string_view value) { return text_frame(id, value, 4); }
// The leading 3 is the ID3v2.4 encoding byte for UTF-8, and the zero ends the description. The
// value is passed as bytes so that it can hold NULs between several values.
Bytes txxx4(std::string_view description, const Bytes& value) {
    return frame("TXXX", cat({Bytes{3}, text(description), Bytes{0}, value}), 4);
}
// The zero ends the email, the rating is a single byte, and the play counter after it is fixed at
// 7.
Bytes popm4(std::string_view email, uint8_t rating) {
    return frame("POPM", cat({text(email), Bytes{0, rating}, be32(7)}), 4);
}
Bytes tag4(const Bytes& frames) { return tag(frames, 4); }

// Lets the DEBUG events of the DSD tag reader through while alive.
struct DebugEvents {
    // Members are constructed before this body and destroyed after the destructor's body, so the
    // capture is alive for both filter changes.
    DebugEvents() { log::set_filter("info,orrisong_core::audio_format::dsd::metadata=debug"); }
    // Goes back to the default filter, not to whatever was set before, so two of these should not
    // be nested.
    ~DebugEvents() { log::set_filter(log::kDefaultFilter); }
    log::Capture capture;
};

// A failed read marks the test as failed here and then yields empty tags. A caller comparing with
// DsdTags{} therefore also proves that the read succeeded.
DsdTags read_dsf(const Bytes& bytes) {
    auto source = audio_format::BufferedSource::from_bytes(bytes);
    auto tags = read_dsf_tags(*source);
    EXPECT_TRUE(tags) << tags.error().text();
    return tags ? *tags : DsdTags{};
}
DsdTags read_dff(const Bytes& bytes) {
    auto source = audio_format::BufferedSource::from_bytes(bytes);
    auto tags = read_dff_tags(*source);
    EXPECT_TRUE(tags) << tags.error().text();
    return tags ? *tags : DsdTags{};
}

// ---- DSF ---------------------------------------------------------------------------------------

TEST(DsfTags, EveryFieldFromTheId3v2Tag) {
    // Several values change on the way: the artist "a" repeats "A" in another case and is dropped,
    // "0999" becomes 999, "3/12" keeps the part before the slash, and the spaces around "Band" go.
    const Bytes frames = cat({text4("TIT2", "Title"), text4("TPE1", "A; B; a"), text4("TALB", "Album"),
                              text4("TYER", "0999"), text4("TRCK", "3/12"), text4("TPOS", "2"), text4("TCON", "Jazz"),
                              text4("TPE2", "  Band  "), text4("TCOM", "Writer"), popm4("", 64)});
    DsdTags expected;
    expected.title = "Title";
    expected.artist = "A; B";
    expected.album = "Album";
    expected.year = 999;
    expected.track = 3;
    expected.disc = 2;
    expected.genre = "Jazz";
    expected.album_artist = "Band";
    expected.composer = "Writer";
    expected.rating = 64;
    EXPECT_EQ(read_dsf(dsf_file(tag4(frames))), expected);
}

TEST(DsfTags, Version23YearFrame) {
    EXPECT_EQ(read_dsf(dsf_file(tag(text_frame("TYER", "2004"), 3))).year, 2004);
}

TEST(DsfTags, MissingOrUnreadableTagGivesEmptyTags) {
    DebugEvents debug;
    log::Capture& capture = debug.capture;
    // Pointer 0 means there is no tag, which is normal and must not be logged as a parse failure.
    EXPECT_EQ(read_dsf(dsf_file({})), DsdTags{});
    EXPECT_EQ(capture.count("DSD ID3v2 parse failed"), 0u);

    // Here the pointer is valid, 92, but the bytes there are no tag. The read still succeeds, and
    // the reason shows up just in the debug log.
    EXPECT_EQ(read_dsf(dsf_file(text("not a tag at all"))), DsdTags{});
    auto events = capture.find("DSD ID3v2 parse failed", kMetadataTarget);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].field("err"), "no ID3v2 tag here");

    // A pointer past the end of the file.
    EXPECT_EQ(read_dsf(dsf_file({}, 1u << 20)), DsdTags{});
}

TEST(DsfTags, NestedChapterFramesRefuseTheWholeTag) {
    DebugEvents debug;
    log::Capture& capture = debug.capture;
    // Refusal covers the tag as a whole: no field is kept, and the caller sees a successful read
    // with empty tags.
    EXPECT_EQ(read_dsf(dsf_file(nested_chapter_tag(4, 3))), DsdTags{});
    auto events = capture.find("DSD ID3v2 parse failed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("err"),
              "refusing to read the ID3v2 tags: their chapter frames nest, or they could not be looked through");
}

TEST(DsfTags, ShortFileIsAnIoError) {
    // The metadata pointer occupies bytes 20 to 27, so 20 bytes end exactly where it would begin.
    // That is an error, whereas a pointer leading nowhere gives empty tags.
    auto source = audio_format::BufferedSource::from_bytes(Bytes(20, 0));
    auto tags = read_dsf_tags(*source);
    ASSERT_FALSE(tags);
    EXPECT_TRUE(tags.error().is_unexpected_eof());
}

TEST(DsfTags, TruncatedTagIsReadAsFarAsItGoes) {
    Bytes t = tag4(cat({text4("TIT2", "Kept"), text4("TALB", "Cut off")}));
    // The tag header still declares the full size, four bytes more than the file now holds. The
    // title frame stands before the cut and must survive it.
    t.resize(t.size() - 4);
    EXPECT_EQ(read_dsf(dsf_file(t)).title, std::optional<std::string>("Kept"));
}

// ---- DFF ---------------------------------------------------------------------------------------

TEST(DffTags, ChunkOrderDecidesTheTitle) {
    // Titles come from three places. A comment is a fallback that a DITI overrides in either
    // order, even a blank one, which leaves no title. Between DIIN and ID3 the later chunk wins,
    // provided it carries a title.
    const Bytes id3_a = dff_chunk("ID3 ", tag4(text4("TIT2", "A")));
    const Bytes id3_no_title = dff_chunk("ID3 ", tag4(text4("TALB", "Album")));
    const Bytes diin_b = dff_chunk("DIIN", diin_text("DITI", "B"));
    struct Case {
        const char* name;
        Bytes chunks;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"comment only", comt({"Live take"}), "Live take"},
        {"comment then DITI", cat({comt({"Live take"}), dff_chunk("DIIN", diin_text("DITI", "Studio"))}), "Studio"},
        {"DITI then comment", cat({dff_chunk("DIIN", diin_text("DITI", "Studio")), comt({"Live take"})}), "Studio"},
        {"blank DITI clears", cat({comt({"Live take"}), dff_chunk("DIIN", diin_text("DITI", "   "))}), std::nullopt},
        {"first usable comment", comt({"", "  ", "Second"}), "Second"},
        {"ID3 after DIIN wins", cat({diin_b, id3_a}), "A"},
        {"ID3 without title keeps DIIN", cat({diin_b, id3_no_title}), "B"},
        {"DIIN after ID3 wins", cat({id3_a, diin_b}), "B"},
        {"other chunks skipped", cat({dff_chunk("FVER", Bytes{1, 5, 0}), dff_chunk("PROP", Bytes(21, 7)), diin_b}), "B"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_dff(dff_file(c.chunks)).title, c.title) << c.name;
}

TEST(DffTags, ArtistFromDiarAndMergedId3Fields) {
    // The two chunks fill different fields, so the result is their union: an ID3 chunk without
    // title or artist must not wipe what DIIN gave.
    const Bytes chunks = cat({dff_chunk("DIIN", cat({diin_text("DIAR", "Player"), diin_text("DITI", "Piece")})),
                              dff_chunk("ID3 ", tag4(cat({text4("TALB", "Record"), text4("TRCK", "7")})))});
    DsdTags expected;
    expected.title = "Piece";
    expected.artist = "Player";
    expected.album = "Record";
    expected.track = 7;
    EXPECT_EQ(read_dff(dff_file(chunks)), expected);
}

TEST(DffTags, NotDsdiffGivesEmptyTags) {
    // The chunk inside holds a usable title, so an empty result shows that the form id was checked
    // before walking the chunks.
    Bytes form = dff_file(dff_chunk("DIIN", diin_text("DITI", "x")));
    std::memcpy(form.data(), "FORM", 4);
    EXPECT_EQ(read_dff(form), DsdTags{});
    Bytes other_type = dff_file({});
    // The form type follows the 4-byte id and the 8-byte size, hence offset 12.
    std::memcpy(other_type.data() + 12, "DST ", 4);
    EXPECT_EQ(read_dff(other_type), DsdTags{});
    // Too short even for the form id, yet this counts as "not DSDIFF" and not as an I/O error.
    EXPECT_EQ(read_dff(Bytes{'F', 'R'}), DsdTags{});
}

TEST(DffTags, SizesThatWouldWrapEndTheWalkWithWhatWasGathered) {
    // The title stands ahead of the bad size in all three files, so it has been gathered by the
    // time the walk must stop. The read has to succeed and keep it.
    const Bytes title = dff_chunk("DIIN", diin_text("DITI", "Gathered"));
    // A top-level chunk whose end would pass 2^64.
    EXPECT_EQ(read_dff(dff_file(cat({title, text("JUNK"), be64(~uint64_t{0} - 4)}))).title,
              std::optional<std::string>("Gathered"));
    // A chunk that ends exactly at 2^64 - 1, odd, so its pad would wrap.
    Bytes file = dff_file(title);
    // The offset where the appended chunk's data will start, after 4 bytes of id and 8 of size.
    // Taking it from 2^64 - 1 gives a size whose end is the last 64-bit value; adding the pad byte
    // would then wrap to 0, the start of the file.
    const uint64_t at = file.size() + 12;
    append(file, cat({text("JUNK"), be64(~uint64_t{0} - at)}));
    EXPECT_EQ(read_dff(file).title, std::optional<std::string>("Gathered"));
    // A sub-chunk inside DIIN whose end would wrap, after the title.
    const Bytes diin = cat({diin_text("DITI", "Inner"), text("DIAR"), be64(~uint64_t{0} - 8)});
    EXPECT_EQ(read_dff(dff_file(dff_chunk("DIIN", diin))).title, std::optional<std::string>("Inner"));
}

TEST(DffTags, TextCountsPastTheirChunkGiveNothing) {
    // The DITI count claims more than its chunk holds; the chunk's own size is honest.
    const Bytes diti = dff_chunk("DITI", cat({be32(400), text("Short")}));
    // The result is no title at all, not the five bytes that are there.
    EXPECT_EQ(read_dff(dff_file(dff_chunk("DIIN", diti))).title, std::nullopt);
    // A comment whose count runs past the COMT chunk.
    const Bytes bad_comment = dff_chunk("COMT", cat({be16(1), be16(2024), Bytes{1, 2, 3, 4}, be16(0), be16(0),
                                                     be32(1000), text("Live")}));
    // As with DITI, a comment cut off by its chunk is dropped instead of being shortened to
    // "Live".
    EXPECT_EQ(read_dff(dff_file(bad_comment)).title, std::nullopt);
    // Not UTF-8.
    EXPECT_EQ(read_dff(dff_file(dff_chunk("DIIN", diin_text("DITI", "\xff\xfe")))).title, std::nullopt);
}

TEST(DffTags, HugeDeclaredSizesCostNothing) {
    // A DITI that declares 4 GiB of text in a tiny file, and a chunk size near 2^63.
    const Bytes diti = cat({text("DITI"), be64(0xFFFFFFFFull + 4), be32(0xFFFFFFFFu), text("x")});
    // Count and sub-chunk size agree with each other here, so comparing those two would not expose
    // the lie. The enclosing DIIN, which holds 17 bytes, does.
    EXPECT_EQ(read_dff(dff_file(dff_chunk("DIIN", diti))).title, std::nullopt);
    // 2^63 plus the chunk's start still fits an unsigned 64-bit number, so this is not the
    // wrapping case that ends the walk quietly. It calls read_dff_tags directly because read_dff
    // would report the expected error as a test failure.
    auto source = audio_format::BufferedSource::from_bytes(dff_file(cat({text("JUNK"), be64(uint64_t{1} << 63)})));
    auto tags = read_dff_tags(*source);
    // The seek cannot name that offset: an I/O error, not a hang or an allocation.
    EXPECT_FALSE(tags);
}

// ---- Artists ---------------------------------------------------------------------------------------

std::optional<std::string> artist_of(const Bytes& frames) {
    const Bytes t = tag4(frames);
    const tagio::MemoryId3v2Tag parsed(t);
    return join_artist_values(parsed.tag());
}

TEST(JoinArtistValues, MoreNamesWinAndTheLeadArtistWinsATie) {
    EXPECT_EQ(artist_of(text4("TPE1", "A; B; a")), "A; B");
    // TPE1 has one name and ARTISTS two, so ARTISTS wins. With two against two, as in the next
    // line, TPE1 is kept.
    EXPECT_EQ(artist_of(cat({text4("TPE1", "A"), txxx4("ARTISTS", text("A\0B"))})), "A; B");
    EXPECT_EQ(artist_of(cat({text4("TPE1", "A; B"), txxx4("artists", text("C\0D"))})), "A; B");
    // The description is matched without regard to case, and other descriptions are ignored
    // however many names they hold.
    EXPECT_EQ(artist_of(cat({txxx4("Artists", text("C")), txxx4("other", text("X\0Y\0Z"))})), "C");
    // The explicit length 3 is needed: a string_view made from the bare literal would stop at the
    // NUL and hold just "A".
    EXPECT_EQ(artist_of(text4("TPE1", std::string_view("A\0B", 3))), "A; B");
    EXPECT_EQ(artist_of(text4("TALB", "x")), std::nullopt);
    EXPECT_EQ(artist_of(text4("TPE1", " ; ")), std::nullopt);
}

TEST(ArtistKey, UnicodeLowerCaseAndPunctuation) {
    // A run of spaces and punctuation becomes one space, and none is left at the ends: "AC/DC!"
    // gives "ac dc". A name made of punctuation alone gives an empty key.
    const std::pair<const char*, const char*> cases[] = {
        {"Mo/Vu", "mo vu"},       {"mo vu", "mo vu"},         {"\xC3\x89lodie", "\xC3\xA9lodie"},
        {"\xC3\x89LODIE", "\xC3\xA9lodie"}, {"  A \t B  ", "a b"}, {"AC/DC!", "ac dc"},
        {"...", ""},              {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑΣ: no final-sigma context
        {"Track\xE2\x80\x83" "2\xC2\xB2", "track 2\xC2\xB2"},                                 // em space; ² is a number
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(artist_key(name), key) << name;
}

TEST(SplitUniqueArtists, TrimsDropsEmptiesAndDuplicates) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_unique_artists("A; B; a"), (V{"A", "B"}));
    EXPECT_EQ(split_unique_artists(" Mo/Vu ;  mo vu; X"), (V{"Mo/Vu", "X"}));
    // The separator is a semicolon followed by a space, so a bare semicolon stays part of the
    // name.
    EXPECT_EQ(split_unique_artists("A;B"), (V{"A;B"}));
    EXPECT_EQ(split_unique_artists("Mo/Vu; mo vu"), (V{"Mo/Vu"}));
    EXPECT_EQ(split_unique_artists("!!; ??; ;A"), (V{"!!", ";A"}));
    EXPECT_EQ(split_unique_artists(""), V{});
}

// ---- Numbers and ratings -------------------------------------------------------------------------

TEST(DsdTagNumbers, YearTrackAndDiscParsing) {
    struct Case {
        Bytes frame;
        std::optional<int64_t> year;
        std::optional<uint64_t> track;
    };
    // A sign and leading zeros are accepted, but the whole text must be a number: "2004-05" and "
    // 3" give nothing. A year of zero counts as missing. 2147483648 is one past the signed 32-bit
    // range, and 4294967296 one past the unsigned one.
    const Case cases[] = {
        {text4("TYER", "0999"), 999, std::nullopt}, {text4("TYER", "0000"), std::nullopt, std::nullopt},
        {text4("TYER", "+"), std::nullopt, std::nullopt}, {text4("TYER", ""), std::nullopt, std::nullopt},
        {text4("TYER", "-12"), -12, std::nullopt},   {text4("TYER", "2004-05"), std::nullopt, std::nullopt},
        {text4("TYER", "2147483648"), std::nullopt, std::nullopt},
        {text4("TRCK", "3/12"), std::nullopt, 3},    {text4("TRCK", " 3"), std::nullopt, std::nullopt},
        {text4("TRCK", "+4"), std::nullopt, 4},      {text4("TRCK", "4294967296"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const DsdTags tags = read_dsf(dsf_file(tag4(c.frame)));
        EXPECT_EQ(tags.year, c.year);
        EXPECT_EQ(tags.track, c.track);
    }
}

TEST(DsdRating, PopularimeterFrames) {
    struct Case {
        Bytes frames;
        std::optional<uint8_t> rating;
    };
    // A frame with an empty email is preferred wherever it stands. A rating of 0 means unrated, so
    // it does not block the fallback to another frame: 0 with an empty email still yields 196 from
    // "a@b".
    const Case cases[] = {
        {cat({popm4("", 64), popm4("a@b", 196)}), 64},
        {cat({popm4("a@b", 196), popm4("", 64)}), 64},
        {popm4("", 0), std::nullopt},
        {cat({popm4("", 0), popm4("a@b", 196)}), 196},  // through the library's generic form
        {cat({popm4("a@b", 0), popm4("c@d", 0)}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_dsf(dsf_file(tag4(c.frames))).rating, c.rating);
}

TEST(DsdRating, GenericTagForms) {
    // The text is a plain number or three parts, email|stars|count. Three stars give 3 * 51 = 153.
    // A count that is no number, stars of 0 or 9, or a fourth part give no rating.
    auto text_rating = [](std::string value) {
        tagio::FileTag tag{tagio::TagKind::Ape, {}, {}};
        tag.items.push_back(tagio::TagEntry{tagio::TagField::Rating, tagio::TagValue::make_text(std::move(value))});
        return dsd_rating(tag);
    };
    EXPECT_EQ(text_rating("80"), 204);
    EXPECT_EQ(text_rating(" a@b | 3 | 10 "), 153);
    EXPECT_EQ(text_rating("a@b|3|x"), std::nullopt);
    EXPECT_EQ(text_rating("a@b|9|1"), std::nullopt);
    EXPECT_EQ(text_rating("a@b|0|1"), std::nullopt);
    EXPECT_EQ(text_rating("a|3|1|2"), std::nullopt);

    tagio::FileTag id3{tagio::TagKind::Id3v2, {}, {}};
    // Binary values follow the popularimeter layout: the email up to the zero, then the rating
    // byte, here 200.
    id3.items.push_back(tagio::TagEntry{tagio::TagField::Rating, tagio::TagValue::make_binary({'a', 0, 200, 0})});
    EXPECT_EQ(dsd_rating(id3), 200);
    // Nothing follows the zero that ends the email, so there is no rating byte to take.
    id3.items[0].value = tagio::TagValue::make_binary({'a', 'b', 0});
    EXPECT_EQ(dsd_rating(id3), std::nullopt);
    id3.items[0].value = tagio::TagValue::make_text("5");
    EXPECT_EQ(dsd_rating(id3), 255);
}

TEST(RatingFromNumber, StarsAndPercent) {
    // 1 to 5 are stars worth 51 each; from 6 on the number is a percentage of 255, rounded, so 6
    // gives 15 and 50 gives 128. Above 100 the result stays at 255, but 70000 no longer fits 16
    // bits and is rejected.
    const std::pair<const char*, std::optional<uint8_t>> cases[] = {
        {"5", 255},  {"1", 51},   {" +3 ", 153}, {"80", 204},   {"6", 15},     {"50", 128},
        {"100", 255}, {"65535", 255}, {"0", std::nullopt}, {"-1", std::nullopt}, {"70000", std::nullopt},
        {"+", std::nullopt}, {"", std::nullopt}, {"4.5", std::nullopt},
    };
    for (const auto& [text, rating] : cases) EXPECT_EQ(rating_from_number(text), rating) << text;
}

// ---- The road a track's tags take ---------------------------------------------------------------

TEST(TrackTags, DsdFilesAreToldByContentThenByExtensionInAnyCase) {
    test_support::TempDir dir;
    auto write = [&](const char* name, const Bytes& bytes) {
        test_support::write_file(dir.file(name), bytes);
        return dir.file(name);
    };
    const Bytes titled = tag4(text4("TIT2", "One"));
    struct Case {
        std::string path;
        std::optional<DsdContainer> road;  // none: read_tags
        std::optional<std::string> title;
        bool tag_error;
    } cases[] = {
        // DSD content under any name.
        {write("dsf.flac", dsf_file(titled)), DsdContainer::Dsf, "One", false},
        {write("dff", dff_file(dff_chunk("DIIN", diin_text("DITI", "Two")))), DsdContainer::Dff, "Two", false},
        // A DSD name in any letter case, whatever the content: a file too short for the DSF
        // metadata pointer is an I/O error of the tags; a DFF name over other bytes has no tags.
        {write("short.DSF", text("not DSD")), DsdContainer::Dsf, std::nullopt, true},
        {write("other.Dff", text("neither a DSDIFF form nor anything else")), DsdContainer::Dff, std::nullopt, false},
        // A DSDIFF form of another type is not DSD.
        {write("form.aif", cat({text("FRM8"), be64(4), text("AIFF")})), std::nullopt, std::nullopt, false},
        {test_support::fixture("tags/tagged.flac"), std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // The road is asked for by itself and then compared with the container the full read
        // reports, so the two must make the same choice.
        EXPECT_EQ(dsd_road(c.path), c.road) << c.path;
        auto read = read_track_tags(c.path);
        if (!c.road) {
            // A failure is accepted here, since the tiny AIFF form may not be readable as audio.
            // What matters is that no DSD result comes back.
            EXPECT_TRUE(!read || std::holds_alternative<FileTags>(*read)) << c.path;
            continue;
        }
        // Broken DSD tags do not fail the read: short.DSF succeeds here and carries its problem in
        // the error field checked below.
        ASSERT_TRUE(read) << c.path << ": " << read.error().text();
        const auto* dsd = std::get_if<DsdFileTags>(&*read);
        ASSERT_NE(dsd, nullptr) << c.path;
        EXPECT_EQ(dsd->container, *c.road) << c.path;
        EXPECT_EQ(dsd->tags.title, c.title) << c.path;
        EXPECT_EQ(dsd->error.has_value(), c.tag_error) << c.path;
    }
    // The loop would also accept a failed read of this file, so its success and its kind are
    // checked separately.
    auto flac = read_track_tags(test_support::fixture("tags/tagged.flac"));
    ASSERT_TRUE(flac);
    EXPECT_EQ(std::get<FileTags>(*flac).kind.id, FileKind::Id::Flac);
}

TEST(TrackTags, AMissingFileFailsOnEitherRoad) {
    test_support::TempDir dir;
    // With no content to look at, the extension decides.
    EXPECT_EQ(dsd_road(dir.file("gone.dsf")), DsdContainer::Dsf);
    auto dsd = read_track_tags(dir.file("gone.dsf"));
    ASSERT_FALSE(dsd);
    // A file that cannot be opened fails the whole read, instead of returning DSD tags with an
    // error inside. The rfind from position 0 tests that the text starts with "open: ".
    EXPECT_EQ(dsd.error().text().rfind("open: ", 0), 0u) << dsd.error().text();
    EXPECT_FALSE(read_track_tags(dir.file("gone.flac")));
}

}  // namespace
