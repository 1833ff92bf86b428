/*
 * Checks read_tags from a file on disk to the finished FileTags, and several of the steps
 * underneath it on their own. Ready-made fixtures stand for the formats, while damaged or unusual
 * files are built in a temporary directory from byte helpers, so that one wrong field can be
 * placed exactly. Some tests first call read_tags_pass with BestAttempt to show what that pass
 * gives or how it fails, then read_tags for the final outcome. The others hand in-memory bytes or
 * plain values to the APE item reader, the error text, the label and primary tag choice, and the
 * kind guess.
 */
#include "tagio/read_tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/tagio/tag_bytes.h"
#include "playback/stream/playback_stream.h"
#include "support/test_support.h"
#include "tagio/ape_items.h"
#include "tagio/file_kind.h"

namespace {

using namespace orrisong::tagio;
using namespace tag_bytes;
using test_support::fixture;
using Id = FileKind::Id;

std::string tags_fixture(const std::string& name) { return fixture("tags/" + name); }

// ---- Real files, one per format ----------------------------------------------------------------

struct FormatCase {
    // Relative to the tags fixture folder. It also becomes the test's name, so two rows must not
    // share a file.
    const char* file;
    // The kind the content has, which the extension need not match: mp3_named.flac is expected to
    // be Mpeg.
    Id kind;
    const char* label;
    TagKind primary;
    const char* title;
    size_t pictures;  // in the primary tag
    uint32_t sample_rate;
    // Compared as it stands, so nullopt demands that no depth is reported; it does not mean that
    // the depth goes unchecked.
    std::optional<uint8_t> bit_depth;
};

// Holds no state; it exists to hand each FormatCase row to the TEST_P body below.
class ReadTagsFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReadTagsFormats, GivesKindLabelTagsPicturesAndProperties) {
    const FormatCase& c = GetParam();
    auto tags = read_tags(tags_fixture(c.file));
    ASSERT_TRUE(tags) << tags.error().text();
    EXPECT_EQ(tags->kind, FileKind(c.kind));
    EXPECT_EQ(format_label(tags->kind), std::optional<std::string>(c.label));

    const FileTag* primary = primary_tag(*tags);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->tag_kind, c.primary);
    EXPECT_EQ(primary->text(TagField::Title), std::optional<std::string>(c.title));
    // The AIFF text row is checked for its title alone; the other tag kinds must carry artist and
    // album as well.
    if (c.primary != TagKind::AiffText) {
        EXPECT_EQ(primary->text(TagField::Artist), std::optional<std::string>("Artist"));
        EXPECT_EQ(primary->text(TagField::Album), std::optional<std::string>("Album"));
    }
    // Stops on a wrong count; otherwise the loop below would pass without checking anything when
    // the pictures are missing.
    ASSERT_EQ(primary->pictures.size(), c.pictures);
    const auto cover = test_support::read_file(tags_fixture("cover.png"));
    for (const TagPicture& p : primary->pictures) {
        EXPECT_EQ(p.data, cover);
        EXPECT_EQ(p.mime_type, std::optional<std::string>("image/png"));
    }

    // The guard, the passes and the supplement read the file once at its head and once at its
    // tail (a file this small is read whole at once).
    auto file = orrisong::audio_format::HeadTailFile::open(tags_fixture(c.file));
    // This second read goes through the overload that takes an open file, because its read counter
    // can be inspected afterwards. The first call, by path, gives no access to one.
    ASSERT_TRUE(file);
    ASSERT_TRUE(read_tags(**file, tags_fixture(c.file)));
    EXPECT_LE((*file)->reads(), (*file)->length() <= orrisong::audio_format::HeadTailFile::kWholeLen ? 1u : 2u);

    const FileProperties& props = tags->properties;
    EXPECT_EQ(props.sample_rate, c.sample_rate);
    EXPECT_EQ(props.channels, uint8_t{2});
    EXPECT_EQ(props.bit_depth, c.bit_depth);
    // Half a second of audio; lossy encoders add their priming and padding.
    EXPECT_GE(props.duration.to_ms(), 490u);
    // The upper bound leaves about 100 ms for encoder padding, while the lower one allows 10 ms of
    // loss below the nominal 500 ms.
    EXPECT_LE(props.duration.to_ms(), 600u);
    ASSERT_TRUE(props.audio_bitrate);
    ASSERT_TRUE(props.overall_bitrate);
    // The overall rate should be about the audio rate or higher, since it also covers tags and
    // headers. One tenth of slack absorbs differences in how the two are measured: an audio rate
    // of 128 needs an overall rate of at least 128 * 9 / 10 = 115 in integer arithmetic.
    EXPECT_GE(*props.overall_bitrate, *props.audio_bitrate * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadTagsFormats,
    ::testing::Values(
        FormatCase{"v23.mp3", Id::Mpeg, "MP3", TagKind::Id3v2, "Title v2.3", 1, 44100, std::nullopt},
        FormatCase{"v24.mp3", Id::Mpeg, "MP3", TagKind::Id3v2, "Title v2.4", 1, 44100, std::nullopt},
        FormatCase{"v1.mp3", Id::Mpeg, "MP3", TagKind::Id3v1, "Title v1", 0, 44100, std::nullopt},
        FormatCase{"mp3_named.flac", Id::Mpeg, "MP3", TagKind::Id3v2, "Title v2.4", 1, 44100, std::nullopt},
        FormatCase{"tagged.aac", Id::Aac, "AAC", TagKind::Id3v2, "Title AAC", 0, 44100, std::nullopt},
        FormatCase{"tagged.flac", Id::Flac, "FLAC", TagKind::VorbisComments, "Title FLAC", 1, 44100, 16},
        FormatCase{"tagged.ogg", Id::Vorbis, "Vorbis", TagKind::VorbisComments, "Title Vorbis", 0, 44100, std::nullopt},
        FormatCase{"tagged.opus", Id::Opus, "Opus", TagKind::VorbisComments, "Title Opus", 1, 48000, std::nullopt},
        FormatCase{"info.wav", Id::Wav, "WAV", TagKind::RiffInfo, "Title WAV INFO", 0, 44100, 16},
        FormatCase{"id3.wav", Id::Wav, "WAV", TagKind::Id3v2, "Title WAV ID3", 0, 44100, 16},
        FormatCase{"tagged.aiff", Id::Aiff, "AIFF", TagKind::Id3v2, "Title AIFF", 0, 44100, 16},
        FormatCase{"name_only.aiff", Id::Aiff, "AIFF", TagKind::AiffText, "Title NAME", 0, 44100, 16},
        // A lossy stream has no depth of its own, whatever its sample entry says.
        FormatCase{"tagged.m4a", Id::Mp4, "AAC", TagKind::Mp4Ilst, "Title M4A", 1, 44100, std::nullopt},
        FormatCase{"tagged.wv", Id::WavPack, "WavPack", TagKind::Ape, "Title WavPack", 2, 44100, 16},
        FormatCase{"tagged.ape", Id::Ape, "APE", TagKind::Ape, "Title APE", 1, 44100, 16}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "v23.mp3" becomes "v23_mp3". The results must also be unique: files that differ only in
        // punctuation would collide.
        std::string name = info.param.file;
        for (char& ch : name) {
            // The cast matters because isalnum is undefined for a negative char other than EOF.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The MP4 sample entry holds a depth field for every codec (16 for AAC): only a lossless stream's is
// the file's own depth.
TEST(ReadTagsMp4, OnlyALosslessStreamHasABitDepth) {
    auto aac = read_tags(tags_fixture("tagged.m4a"));
    auto alac = read_tags(tags_fixture("tagged_alac.m4a"));
    ASSERT_TRUE(aac && alac);
    EXPECT_EQ(aac->properties.bit_depth, std::nullopt);
    // Both files are of the MP4 kind, so the kind alone cannot decide whether a depth is shown;
    // the codec inside has to.
    EXPECT_EQ(alac->properties.bit_depth, std::optional<uint8_t>(24));
    EXPECT_EQ(primary_tag(*alac)->text(TagField::Title), std::optional<std::string>("Title ALAC"));
}

// ---- The raw APE items of WavPack and Monkey's Audio files ----------------------------------------

TEST(ReadTagsApeSupplement, WavPackCoversComeFrontFirstAndRatingBecomesAField) {
    auto tags = read_tags(tags_fixture("tagged.wv"));
    ASSERT_TRUE(tags) << tags.error().text();
    const FileTag* ape = primary_tag(*tags);
    ASSERT_NE(ape, nullptr);
    ASSERT_EQ(ape->pictures.size(), 2u);
    // Picture types follow the ID3v2 numbering, where 3 is the front cover and 4 the back cover.
    EXPECT_EQ(ape->pictures[0].picture_type, 3);
    EXPECT_EQ(ape->pictures[1].picture_type, 4);
    // The encoder names each cover after its key, with the source's extension.
    EXPECT_EQ(ape->pictures[0].description, std::optional<std::string>("Cover Art (Front).png"));
    EXPECT_EQ(ape->text(TagField::Rating), std::optional<std::string>("80"));
}

TEST(ReadTagsApeSupplement, MonkeysAudioWithoutApeTagIsReturnedAsTheLibraryReadIt) {
    const std::string path = tags_fixture("plain.ape");
    auto tags = read_tags(path);
    // One library pass called directly gives the reference. Comparing whole FileTags values
    // catches a supplement step that changes anything at all when there are no raw items to apply.
    auto library = read_tags_pass(path, ParseLeniency::BestAttempt);
    ASSERT_TRUE(tags);
    ASSERT_TRUE(library);
    EXPECT_TRUE(tags->tags.empty());
    EXPECT_EQ(*tags, *library);
}

// An APEv2 tag (items, then a footer) as bytes.
Bytes ape_item(std::string_view key, const Bytes& value, int type) {
    // An item is its value's size, a flags word, the key with a terminating zero byte, then the
    // value. The value type sits in flag bits 1 and 2, hence the shift: type 0 is text with flags
    // 0, type 1 is binary with flags 2.
    return cat({le32(uint32_t(value.size())), le32(uint32_t(type) << 1), text(key), Bytes{0}, value});
}
Bytes ape_tag(const std::vector<Bytes>& items) {
    Bytes body;
    for (const Bytes& item : items) append(body, item);
    // The footer is 32 bytes: an 8-byte magic, four 32-bit fields and 8 reserved bytes. Its size
    // field counts the items plus the footer itself, so a 15-byte body gives 47. Zero flags mean
    // that the tag has no header in front.
    return cat({body, text("APETAGEX"), le32(2000), le32(uint32_t(body.size() + 32)), le32(uint32_t(items.size())),
                le32(0), Bytes(8, 0)});
}

TEST(ReadTagsApeSupplement, FirstRawItemOfEachCoverKeyIgnoringCase) {
    test_support::TempDir dir;
    const std::string path = dir.file("raw.wv");
    const Bytes png = test_support::read_file(tags_fixture("cover.png"));
    // Three extra bytes make the second front cover differ from the first, so the data comparison
    // below can tell which one was taken.
    const Bytes other_png = cat({png, Bytes{1, 2, 3}});
    Bytes file = test_support::read_file(tags_fixture("plain.wv"));
    // The back cover is stored ahead of the front one, so the expected order cannot come from the
    // order in the file. The keys mix upper and lower case to exercise matching without regard to
    // case.
    append(file, ape_tag({
                     ape_item("Title", text("Raw"), 0),
                     ape_item("COVER ART (BACK)", cat({text("b.png"), Bytes{0}, png}), 1),
                     ape_item("Cover Art (Front)", cat({text("first.png"), Bytes{0}, png}), 1),
                     ape_item("cover art (front)", cat({text("second.png"), Bytes{0}, other_png}), 1),
                     ape_item("Cover Art (Media)", text("not binary"), 0),
                     ape_item("Cover Art (Leaflet)", text("no description end"), 1),
                     ape_item("rAtInG", text("4"), 0),
                 }));
    test_support::write_file(path, file);

    auto tags = read_tags(path);
    ASSERT_TRUE(tags) << tags.error().text();
    const FileTag* ape = primary_tag(*tags);
    ASSERT_NE(ape, nullptr);
    EXPECT_EQ(ape->tag_kind, TagKind::Ape);
    EXPECT_EQ(ape->text(TagField::Title), std::optional<std::string>("Raw"));
    // Six of these items could be taken for covers or a rating, but just two pictures result: the
    // second front cover repeats a key, the media cover is text instead of binary, and the leaflet
    // cover has no zero byte to end its description.
    ASSERT_EQ(ape->pictures.size(), 2u);
    EXPECT_EQ(ape->pictures[0].picture_type, 3);
    EXPECT_EQ(ape->pictures[0].description, std::optional<std::string>("first.png"));
    EXPECT_EQ(ape->pictures[0].data, png);
    EXPECT_EQ(ape->pictures[1].picture_type, 4);
    // Counts the entries because text() hands back one value and would hide a duplicate, such as
    // one rating from the library and another from the raw items.
    const auto ratings = std::count_if(ape->items.begin(), ape->items.end(),
                                       [](const TagEntry& e) { return e.key == TagKey(TagField::Rating); });
    EXPECT_EQ(ratings, 1);
    EXPECT_EQ(ape->text(TagField::Rating), std::optional<std::string>("4"));
}

TEST(ReadTagsApeSupplement, BinaryRatingAddsNothing) {
    test_support::TempDir dir;
    const std::string path = dir.file("binary_rating.wv");
    Bytes file = test_support::read_file(tags_fixture("plain.wv"));
    // The byte 0x34 is the character "4", so it would pass for a proper rating if the item's
    // binary type were ignored.
    append(file, ape_tag({ape_item("Title", text("Raw"), 0), ape_item("RATING", Bytes{0x34}, 1)}));
    test_support::write_file(path, file);

    auto tags = read_tags(path);
    ASSERT_TRUE(tags) << tags.error().text();
    // Looks for the entry itself, so that an entry with an empty value would fail here too.
    EXPECT_EQ(primary_tag(*tags)->first(TagField::Rating), nullptr);
}

TEST(ApeItems, MalformedTagsAreRefusedNotOverread) {
    // An item that claims more bytes than the tag holds, and a footer that claims more than the file.
    auto items_of = [](const Bytes& bytes) {
        auto source = orrisong::audio_format::BufferedSource::from_bytes(bytes);
        return read_ape_items(*source);
    };
    // Built by hand, since ape_item takes the size from the value and cannot misstate it. This
    // item claims 1000 value bytes and holds one.
    Bytes long_item = cat({le32(1000), le32(0), text("Title"), Bytes{0}, text("x")});
    // The footer is truthful here, with 15 item bytes plus 32, so the refusal has to come from the
    // item's size and not from the footer's.
    Bytes tag = cat({long_item, text("APETAGEX"), le32(2000), le32(uint32_t(long_item.size() + 32)), le32(1), le32(0),
                     Bytes(8, 0)});
    auto r = items_of(cat({Bytes(64, 0), tag}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ape: malformed tag");

    // The footer claims 0x7fffffff bytes in a file of 64 + 32 = 96, so the items would have to
    // start before the file does.
    Bytes huge_footer = cat({text("APETAGEX"), le32(2000), le32(0x7fffffff), le32(1), le32(0), Bytes(8, 0)});
    EXPECT_FALSE(items_of(cat({Bytes(64, 0), huge_footer})));
    // Having no tag is not an error: the call succeeds and holds an empty optional. That is why
    // the result is checked on two levels, first for failure and then for presence.
    auto none = items_of(Bytes(64, 0));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(ApeItems, EmptyBinaryCoverGivesNoPicture) {
    // A cover item whose value is empty: no description terminator, so no picture, and nothing read.
    Bytes file = cat({Bytes(64, 0), ape_tag({ape_item("Cover Art (Front)", Bytes{}, 1), ape_item("RATING", text("80"), 0)})});
    auto source = orrisong::audio_format::BufferedSource::from_bytes(file);
    auto items = read_ape_items(*source);
    ASSERT_TRUE(items && *items);
    // The empty cover still counts as an item here; it is apply_raw_ape_items that makes no
    // picture of it.
    ASSERT_EQ((*items)->size(), 2u);
    // Starts with no entries and no pictures, so whatever the tag holds afterwards came from the
    // raw items.
    FileTag tag{TagKind::Ape, {}, {}};
    apply_raw_ape_items(**items, tag);
    EXPECT_TRUE(tag.pictures.empty());
    EXPECT_EQ(tag.text(TagField::Rating), std::optional<std::string>("80"));
}

// ---- Guard, passes and errors --------------------------------------------------------------------

TEST(ReadTags, CompressedChapterFrameIsRefused) {
    test_support::TempDir dir;
    const std::string path = dir.file("chapters.mp3");
    // The function needs its namespace because the variable being declared has the same name and
    // already hides it in its own initializer. The readable title ahead of the chapter shows that
    // the refusal covers the whole file, not just the chapter frame.
    const Bytes tag = tag_bytes::tag(cat({text_frame("TIT2", "Readable"), chap("c1", text_frame("TIT2", "x"), 3, 0x80)}));
    test_support::write_file(path, cat({tag, test_support::read_file(tags_fixture("v1.mp3"))}));
    auto tags = read_tags(path);
    ASSERT_FALSE(tags);
    EXPECT_EQ(tags.error().text(), kNestedChaptersRefusal);
}

TEST(ReadTags, LenientPassReadsTagsOfAFileWhoseStreamCannotBeMeasured) {
    test_support::TempDir dir;
    const std::string path = dir.file("no_frames.mp3");
    // Zero bytes contain no MPEG frame sync, so after the tag there is nothing to take a sample
    // rate or a length from.
    test_support::write_file(path, cat({tag_bytes::tag(text_frame("TIT2", "Only tags")), Bytes(4096, 0)}));

    // Shows that the first attempt fails on this file; without this check the success below would
    // say nothing about the lenient pass.
    auto strict = read_tags_pass(path, ParseLeniency::BestAttempt);
    ASSERT_FALSE(strict);
    EXPECT_EQ(tag_error_text(strict.error()), "mpeg: no audio stream found");

    auto tags = read_tags(path);
    ASSERT_TRUE(tags) << tags.error().text();
    EXPECT_EQ(tags->kind, FileKind(Id::Mpeg));
    EXPECT_EQ(primary_tag(*tags)->text(TagField::Title), std::optional<std::string>("Only tags"));
    // A stream that could not be measured is reported as a missing sample rate and a zero
    // duration, while the call itself succeeds.
    EXPECT_FALSE(tags->properties.sample_rate);
    EXPECT_EQ(tags->properties.duration.to_ms(), 0u);
}

TEST(ReadTags, WavDataChunkOfUntrustedSizeHoldsTheRestOfTheFile) {
    // 1.5 s of 48 kHz 24-bit stereo (6 bytes a frame) behind a RIFF INFO title. A writer that could
    // not go back sizes the "data" chunk 0 or 0xFFFFFFFF; a copy cut short holds less than its
    // "data" chunk says. Each holds 1.5 s, and the title is read too.
    const Bytes fmt = riff_chunk("fmt ", cat({Bytes{1, 0, 2, 0}, le32(48000), le32(288000), Bytes{6, 0, 24, 0}}));
    const Bytes info = riff_chunk("LIST", cat({text("INFO"), riff_chunk("INAM", text("Streamed\0"))}));
    // 1.5 s * 48,000 frames * 6 bytes = 432,000 bytes. This block is the same in each case; just
    // the size declared for it changes.
    const Bytes samples(432000, 0);
    struct Case {
        const char* name;
        // The number written into the "data" chunk's size field, whatever the real amount of
        // samples.
        uint32_t declared;
        uint64_t duration_ms;
    };
    test_support::TempDir dir;
    // A declared size that fits in the file is believed even when more bytes follow: 288,000 bytes
    // at 288,000 bytes a second is 1000 ms. A size of 864,000 would mean 3 s, but the file ends
    // after 1.5 s.
    for (const Case& c : {Case{"exact", 432000, 1500}, Case{"zero", 0, 1500}, Case{"unknown", 0xFFFFFFFF, 1500},
                          Case{"cut", 864000, 1500}, Case{"shorter", 288000, 1000}}) {
        const std::string path = dir.file(std::string(c.name) + ".wav");
        // The data chunk's header is spelled out here so that its size field can differ from the
        // length of the samples behind it.
        test_support::write_file(path, riff_file(cat({fmt, info, text("data"), le32(c.declared), samples})));
        auto tags = read_tags(path);
        ASSERT_TRUE(tags) << c.name << ": " << tags.error().text();
        EXPECT_EQ(primary_tag(*tags)->text(TagField::Title), std::optional<std::string>("Streamed")) << c.name;
        const FileProperties& p = tags->properties;
        EXPECT_EQ(p.duration.to_ms(), c.duration_ms) << c.name;
        EXPECT_EQ(p.sample_rate, 48000u) << c.name;
        EXPECT_EQ(p.bit_depth, std::optional<uint8_t>(24)) << c.name;
        EXPECT_EQ(p.channels, std::optional<uint8_t>(2)) << c.name;
        // 48,000 Hz * 24 bits * 2 channels = 2,304,000 bits a second, given in kbit/s. It stays
        // the same in each case because a wrong data size must not leak into the rate.
        EXPECT_EQ(p.audio_bitrate, 2304u) << c.name;
    }

    // No "fmt " chunk before the data: nothing to measure by, and the file has no stream.
    const std::string no_format = dir.file("no_format.wav");
    test_support::write_file(no_format, riff_file(cat({info, text("data"), le32(0), samples})));
    auto tags = read_tags(no_format);
    ASSERT_TRUE(tags) << tags.error().text();
    // The read itself still succeeds; just the stream's properties stay empty.
    EXPECT_FALSE(tags->properties.sample_rate);
    EXPECT_EQ(tags->properties.duration.to_ms(), 0u);
}

TEST(ReadTags, ExtensibleWavShowsTheBitsItsSamplesUse) {
    // 0.25 s of 48 kHz stereo in 32-bit containers, in the extensible format: the depth shown is the
    // valid bits its extension states where they are fewer than the container's, else the container's.
    const Bytes pcm_subformat{1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    test_support::TempDir dir;
    // The pairs are the valid bits written and the depth expected. A stated 20 is shown although
    // it fills no whole number of bytes, and 0 states nothing, so the container's 32 is used.
    for (const auto& [valid, shown] : {std::pair<uint16_t, uint8_t>{24, 24}, {20, 20}, {32, 32}, {0, 32}}) {
        // The format code 0xFFFE marks the extensible layout. A frame takes 2 * 4 = 8 bytes, so
        // the byte rate is 48,000 * 8 = 384,000. The 22 is the length of the extension: valid
        // bits, channel mask (3 for front left and right) and the 16-byte subformat.
        const Bytes fmt = riff_chunk(
            "fmt ", cat({Bytes{0xFE, 0xFF, 2, 0}, le32(48000), le32(384000), Bytes{8, 0, 32, 0, 22, 0},
                         Bytes{uint8_t(valid), uint8_t(valid >> 8)}, le32(3), pcm_subformat}));
        const std::string path = dir.file("valid" + std::to_string(valid) + ".wav");
        // 96,000 bytes at 384,000 a second are 250 ms in each case: the valid bits change the
        // depth shown but not the size of a frame.
        test_support::write_file(path, riff_file(cat({fmt, text("data"), le32(96000), Bytes(96000, 0)})));
        auto tags = read_tags(path);
        ASSERT_TRUE(tags) << valid << ": " << tags.error().text();
        EXPECT_EQ(tags->properties.bit_depth, std::optional<uint8_t>(shown)) << valid;
        EXPECT_EQ(tags->properties.duration.to_ms(), 250u) << valid;
        EXPECT_EQ(tags->properties.sample_rate, 48000u) << valid;
    }
}

TEST(ReadTags, Rf64WavTakesItsDataSizeFromTheDs64Chunk) {
    // 0.5 s of 8 kHz 16-bit mono behind a "ds64" chunk that gives the data 8000 bytes, with a list
    // chunk after the data: the length is the ds64 chunk's, not the rest of the file.
    const Bytes ds64 = riff_chunk("ds64", cat({le64(0), le64(8000), le64(4000), le32(0)}));
    const Bytes fmt = riff_chunk("fmt ", cat({Bytes{1, 0, 1, 0}, le32(8000), le32(16000), Bytes{2, 0, 16, 0}}));
    const Bytes info = riff_chunk("LIST", cat({text("INFO"), riff_chunk("INAM", text("Broadcast\0"))}));
    test_support::TempDir dir;
    const std::string path = dir.file("rf64.wav");
    // In an RF64 file the 32-bit size fields hold 0xFFFFFFFF and the real sizes stand in "ds64",
    // which comes first. One millisecond is 16 bytes here, so a list chunk counted as sound would
    // push the duration past 500 ms.
    test_support::write_file(path, cat({text("RF64"), le32(0xFFFFFFFF), text("WAVE"), ds64, fmt, text("data"),
                                        le32(0xFFFFFFFF), Bytes(8000, 0), info}));
    auto tags = read_tags(path);
    ASSERT_TRUE(tags) << tags.error().text();
    EXPECT_EQ(tags->properties.duration.to_ms(), 500u);
    EXPECT_EQ(tags->properties.sample_rate, 8000u);
    EXPECT_EQ(tags->properties.bit_depth, std::optional<uint8_t>(16));
    EXPECT_EQ(tags->properties.channels, std::optional<uint8_t>(1));
    // 8000 Hz * 16 bits * 1 channel = 128,000 bits a second.
    EXPECT_EQ(tags->properties.audio_bitrate, 128u);
}

TEST(ReadTags, WavAbove4GiBWithAnUnknownDataSizeHasItsWholeLength) {
    // 8 kHz 16-bit mono with 96,000 bytes (6 s) of data past 4 GiB, in sparse files: the headers are
    // written and the rest is left as a hole. The "data" size field says 0xFFFFFFFF, which the audio
    // tag library reads as 268,435.455 s; the engine plays a RIFF file's data to its end and an RF64
    // file's for as long as its "ds64" chunk says (here 2,000 bytes short of the end).
    const uint64_t data_bytes = (uint64_t{1} << 32) + 96000;
    const Bytes fmt = riff_chunk("fmt ", cat({Bytes{1, 0, 1, 0}, le32(8000), le32(16000), Bytes{2, 0, 16, 0}}));
    const Bytes data_header = cat({text("data"), le32(0xFFFFFFFF)});
    // The stated size itself exceeds 32 bits, so a reader that cuts it to 32 would see only 94,000
    // bytes, or 5875 ms.
    const Bytes ds64 = riff_chunk("ds64", cat({le64(0), le64(data_bytes - 2000), le64(0), le32(0)}));
    struct Case {
        const char* name;
        Bytes head;
        uint64_t duration_ms;
    };
    test_support::TempDir dir;
    // At 16 bytes a millisecond, 4,294,967,296 + 96,000 bytes give 268,435,456 + 6,000 =
    // 268,441,456 ms. The RF64 file states 2,000 bytes less, which is 125 ms, and so gives
    // 268,441,331.
    for (const Case& c : {Case{"riff", cat({text("RIFF"), le32(0xFFFFFFFF), text("WAVE"), fmt, data_header}), 268441456},
                          Case{"rf64", cat({text("RF64"), le32(0xFFFFFFFF), text("WAVE"), ds64, fmt, data_header}),
                               268441331}}) {
        const std::string path = dir.file(std::string(c.name) + ".wav");
        test_support::write_file(path, c.head);
        // Growing the file after its head is written leaves the rest to read as zeros. The new
        // size counts the head too, so that the data is exactly data_bytes long and ends where the
        // file does.
        std::filesystem::resize_file(path, c.head.size() + data_bytes);
        auto tags = read_tags(path);
        ASSERT_TRUE(tags) << c.name << ": " << tags.error().text();
        EXPECT_EQ(tags->properties.duration.to_ms(), c.duration_ms) << c.name;
        EXPECT_EQ(tags->properties.sample_rate, 8000u) << c.name;
        EXPECT_EQ(tags->properties.channels, std::optional<uint8_t>(1)) << c.name;
    }
}

TEST(ReadTags, LenientPassPassesOverAMalformedTextChunk) {
    // A text chunk that claims more than the file holds, inside a form that claims the whole file.
    test_support::TempDir dir;
    const std::string path = dir.file("long_anno.aiff");
    // The starting point is a file whose title is read without trouble, so a failure comes from
    // the chunk appended next.
    Bytes file = test_support::read_file(tags_fixture("name_only.aiff"));
    append(file, cat({text("ANNO"), be32(1000), text("cut")}));
    // The FORM size leaves out its own 8-byte header and is big-endian at offset 4. Without this
    // update the appended chunk would lie outside the form, and its bad length might never be
    // looked at.
    const Bytes form_size = be32(uint32_t(file.size() - 8));
    std::copy(form_size.begin(), form_size.end(), file.begin() + 4);
    test_support::write_file(path, file);

    auto strict = read_tags_pass(path, ParseLeniency::BestAttempt);
    ASSERT_FALSE(strict);
    EXPECT_EQ(tag_error_text(strict.error()), "aiff: could not read the text chunks: aiff: malformed text chunk");

    auto tags = read_tags(path);
    ASSERT_TRUE(tags) << tags.error().text();
    // The title comes from an intact chunk ahead of the broken one: one bad text chunk must not
    // cost the others.
    EXPECT_EQ(primary_tag(*tags)->text(TagField::Title), std::optional<std::string>("Title NAME"));
    EXPECT_EQ(tags->properties.sample_rate, 44100u);
}

TEST(ReadTags, FailuresGiveTheFirstPassErrorText) {
    test_support::TempDir dir;
    const std::string not_flac = dir.file("text.flac");
    test_support::write_text(not_flac, "this is no audio file at all, only some words in it\n");
    const std::string unknown = dir.file("text.xyz");
    test_support::write_text(unknown, "this is no audio file at all, only some words in it\n");
    const std::string empty_mp3 = dir.file("empty.mp3");
    test_support::write_file(empty_mp3, {});

    struct Case {
        std::string path;
        std::string error;
    };
    // The same words give different errors by file name: ".flac" leads to an attempt as FLAC,
    // while ".xyz" suggests no kind at all. The missing file and the directory fail before any
    // format comes into question.
    for (const Case& c : {Case{not_flac, "flac: the file is damaged or not of this kind"},
                          Case{unknown, "unknown file kind"},
                          Case{empty_mp3, "mpeg: no audio stream found"},
                          Case{dir.file("missing.mp3"), "No such file or directory"},
                          Case{dir.path().string(), "not a regular file"}}) {
        auto tags = read_tags(c.path);
        ASSERT_FALSE(tags) << c.path;
        EXPECT_EQ(tags.error().text(), c.error) << c.path;
    }
}

TEST(ReadTags, FlacWrittenThroughAPipeGetsItsLengthFromItsLastFrame) {
    // FFmpeg's encoder writing to a pipe leaves STREAMINFO's sample count at 0.
    auto tags = read_tags(test_support::fixture("decode/chirp_piped.flac"));
    ASSERT_TRUE(tags) << tags.error().text();
    // Ten seconds cannot come from the header with its sample count of 0, so they show that the
    // end of the stream was consulted.
    EXPECT_EQ(tags->properties.duration.to_ms(), 10000u);
    EXPECT_EQ(tags->properties.sample_rate, 44100u);
}

TEST(ReadTags, ChainedOggIsAsLongAsItsChainsAsTheEngineSaysToo) {
    // The library takes the last granule position at the first chain's rate: the playlist showed
    // 0:07 for 6 s at 44.1 kHz, 5 s at 22.05 kHz and 6 s at 48 kHz end to end.
    struct Case {
        const char* file;
        // The same chains as files of their own, in order, so that the expected length is measured
        // and not written down as a number.
        std::vector<const char*> alone;
    };
    for (const Case& c : {Case{"chained_long.ogg", {"noise44.ogg", "sweep22.ogg", "noise48.ogg"}},
                          Case{"chained_rates.ogg", {"tone.ogg", "tone22.ogg"}},
                          Case{"chained_long.opus", {"noise48.opus", "sweep22.opus"}}}) {
        SCOPED_TRACE(c.file);
        uint64_t sum_ms = 0;
        for (const char* file : c.alone) {
            auto by_itself = read_tags(fixture(std::string("builtin/") + file));
            ASSERT_TRUE(by_itself) << file;
            sum_ms += by_itself->properties.duration.to_ms();
        }
        auto tags = read_tags(fixture(std::string("builtin/") + c.file));
        ASSERT_TRUE(tags) << tags.error().text();
        // Each length is rounded to whole milliseconds before it is added, so the sum may drift by
        // up to one millisecond for each chain: 3 ms for the three chains of chained_long.ogg.
        EXPECT_NEAR(double(tags->properties.duration.to_ms()), double(sum_ms), double(c.alone.size()));
        auto stream = orrisong::playback::PlaybackStream::open(fixture(std::string("builtin/") + c.file));
        ASSERT_TRUE(stream && stream->duration_ms);
        // Here two single values are compared, so one millisecond of rounding is enough.
        EXPECT_NEAR(double(tags->properties.duration.to_ms()), double(*stream->duration_ms), 1.0);
    }
}

TEST(TagErrorText, CausesAreJoinedUnlessTheTextAlreadyEndsWithThem) {
    struct Case {
        TagReadError error;
        std::string text;
    };
    // The check runs against the text built so far, not just the first message: "a" with causes
    // "b" and "b" becomes "a: b", and the second "b" is dropped since the text already ends with
    // it.
    for (const Case& c : {Case{{"read failed", {}}, "read failed"},
                          Case{{"read failed", {"end of file"}}, "read failed: end of file"},
                          Case{{"read failed: end of file", {"end of file"}}, "read failed: end of file"},
                          Case{{"end of file", {"end of file"}}, "end of file"},
                          Case{{"a", {"b", "c"}}, "a: b: c"},
                          Case{{"a", {"b", "b"}}, "a: b"}}) {
        EXPECT_EQ(tag_error_text(c.error), c.text);
    }
}

// ---- Labels, primary tags and kind guessing --------------------------------------------------------

TEST(FormatLabel, EveryKind) {
    // The label follows from the kind alone, with no stream to look at, so MP4 gives "AAC" here.
    // Musepack has no label, and a custom kind is shown under its own name.
    const std::pair<FileKind, std::optional<std::string>> cases[] = {
        {Id::Aac, "AAC"},       {Id::Aiff, "AIFF"},     {Id::Ape, "APE"},        {Id::Flac, "FLAC"},
        {Id::Mpeg, "MP3"},      {Id::Mp4, "AAC"},       {Id::Musepack, std::nullopt}, {Id::Opus, "Opus"},
        {Id::Vorbis, "Vorbis"}, {Id::Speex, "Speex"},   {Id::Wav, "WAV"},        {Id::WavPack, "WavPack"},
        {FileKind::custom("Tracker"), "Tracker"},
    };
    for (const auto& [kind, label] : cases) EXPECT_EQ(format_label(kind), label) << kind_name(kind.id);
}

TEST(PrimaryTag, KindsTagElseFirstTag) {
    // Builds a file with empty tags of the given kinds in the given order. Order matters, because
    // the first tag is the fallback.
    auto tags_of = [](FileKind kind, std::vector<TagKind> kinds) {
        FileTags tags;
        tags.kind = std::move(kind);
        for (TagKind k : kinds) tags.tags.push_back(FileTag{k, {}, {}});
        return tags;
    };
    // Copies the kind out at once: primary_tag points into the FileTags passed in, which is a
    // temporary in the calls below. A null pointer becomes nullopt, so both outcomes can be
    // compared directly.
    auto primary_kind = [](const FileTags& tags) -> std::optional<TagKind> {
        const FileTag* t = primary_tag(tags);
        if (!t) return std::nullopt;
        return t->tag_kind;
    };
    // The ID3v2 tag wins for WAV although it comes second. The FLAC case below has no Vorbis
    // comments, so its first tag is taken instead.
    EXPECT_EQ(primary_kind(tags_of(Id::Wav, {TagKind::RiffInfo, TagKind::Id3v2})), TagKind::Id3v2);
    EXPECT_EQ(primary_kind(tags_of(Id::Flac, {TagKind::Id3v2, TagKind::Id3v1})), TagKind::Id3v2);
    EXPECT_EQ(primary_kind(tags_of(Id::Musepack, {TagKind::Id3v1, TagKind::Ape})), TagKind::Ape);
    EXPECT_EQ(primary_kind(tags_of(FileKind::custom("x", TagKind::Ape), {TagKind::Id3v1, TagKind::Ape})), TagKind::Ape);
    // Without a preferred tag kind a custom kind falls back to the first tag, where the case above
    // picks APE from the same list.
    EXPECT_EQ(primary_kind(tags_of(FileKind::custom("x"), {TagKind::Id3v1, TagKind::Ape})), TagKind::Id3v1);
    EXPECT_EQ(primary_kind(tags_of(Id::Mp4, {})), std::nullopt);
}

TEST(KindGuess, ContentWinsOverTheName) {
    // The first page of an Ogg stream: version 0, flag 2 for the beginning, then 20 bytes of
    // position, serial, sequence and checksum left at zero. One segment length follows, so the
    // packet must be shorter than 255 bytes.
    auto ogg_page = [](std::string_view packet) {
        return cat({text("OggS"), Bytes{0, 2}, Bytes(20, 0), Bytes{1, uint8_t(packet.size())}, text(packet)});
    };
    struct Case {
        const char* name;
        Bytes head;
        // Without a value the content must give no guess, which is still a successful call.
        std::optional<Id> kind;
        bool in_ogg = false;
    };
    // Put ahead of other data in two cases: a known magic behind the tag decides the kind, and
    // unknown bytes behind it leave it as MPEG.
    const Bytes id3 = tag_bytes::tag(text_frame("TIT2", "x"));
    // "\x7F" stands apart from "FLAC" because a hex escape would swallow the F. In the bad frame
    // header the third byte is 0xF0, whose upper four bits are a bit rate index that MPEG audio
    // forbids; the good one has 0x90 there.
    const Case cases[] = {
        {"flac after id3", cat({id3, text("fLaC"), Bytes(40, 0)}), Id::Flac},
        {"ape", cat({text("MAC "), Bytes(40, 0)}), Id::Ape},
        {"wavpack", cat({text("wvpk"), Bytes(40, 0)}), Id::WavPack},
        {"musepack", cat({text("MPCK"), Bytes(40, 0)}), Id::Musepack},
        {"vorbis", ogg_page("\x01vorbis"), Id::Vorbis},
        {"opus", ogg_page("OpusHead"), Id::Opus},
        {"speex", ogg_page("Speex   "), Id::Speex},
        {"ogg flac", ogg_page("\x7F" "FLAC"), Id::Flac, true},
        {"ogg other", ogg_page("\x80theora"), std::nullopt},
        {"wav", cat({text("RIFF"), le32(100), text("WAVE"), Bytes(40, 0)}), Id::Wav},
        {"aifc", cat({text("FORM"), be32(100), text("AIFC"), Bytes(40, 0)}), Id::Aiff},
        {"mp4", cat({be32(24), text("ftypM4A "), Bytes(40, 0)}), Id::Mp4},
        {"mp3 frame", cat({Bytes{0xFF, 0xFB, 0x90, 0x64}, Bytes(40, 0)}), Id::Mpeg},
        {"adts frame", cat({Bytes{0xFF, 0xF1, 0x50, 0x80}, Bytes(40, 0)}), Id::Aac},
        {"id3 then unknown", cat({id3, Bytes(40, 0x11)}), Id::Mpeg},
        {"bad frame header", cat({Bytes{0xFF, 0xFB, 0xF0, 0x64}, Bytes(40, 0)}), std::nullopt},
        {"text", text("just some words, nothing more"), std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto source = orrisong::audio_format::BufferedSource::from_bytes(c.head);
        auto guess = kind_from_content(*source);
        ASSERT_TRUE(guess) << c.name;
        // Compares presence first, so that the dereference below happens just where both sides
        // hold a value.
        ASSERT_EQ(guess->has_value(), c.kind.has_value()) << c.name;
        if (c.kind) {
            EXPECT_EQ((*guess)->kind, *c.kind) << c.name;
            EXPECT_EQ((*guess)->in_ogg, c.in_ogg) << c.name;
        }
    }
    EXPECT_EQ(kind_from_extension("/music/Song.FLAC"), Id::Flac);
    EXPECT_EQ(kind_from_extension("/music/a.m4b"), Id::Mp4);
    // A name that is nothing but a dot and letters has no extension, and in the next line the dot
    // belongs to the directory, not to the file.
    EXPECT_EQ(kind_from_extension("/music/.wv"), std::nullopt);
    EXPECT_EQ(kind_from_extension("/music.d/song"), std::nullopt);
}

// A file named as MP3 is taken for one only where MPEG frames follow one another near its start:
// random bytes are refused at once (the tag library would search all of them for frames).
TEST(KindGuess, AnMp3NameNeedsMpegFrames) {
    std::vector<uint8_t> noise(4 << 20);
    // A fixed seed and 32-bit wraparound give the same bytes in each run, so a chance run of
    // frame-like bytes cannot make the test fail now and then.
    uint32_t x = 12345;
    for (uint8_t& b : noise) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        b = static_cast<uint8_t>(x >> 24);
    }
    noise[0] = 0;  // no magic of any format at the start
    auto random_source = orrisong::audio_format::BufferedSource::from_bytes(noise);
    auto random = guess_kind(*random_source, "/music/noise.mp3");
    ASSERT_TRUE(random);
    // Not an error but an empty guess, even though the name alone would suggest MP3.
    EXPECT_FALSE(random->has_value());

    // Frames behind some junk are found.
    auto mp3 = cat({Bytes(1000, 0), test_support::read_file(test_support::fixture("decode/chirp.mp3"))});
    // The 1000 zero bytes keep the first frame away from offset 0, so the search has to move
    // forward to find it.
    auto mp3_source = orrisong::audio_format::BufferedSource::from_bytes(mp3);
    auto real = guess_kind(*mp3_source, "/music/chirp.mp3");
    ASSERT_TRUE(real);
    ASSERT_TRUE(real->has_value());
    EXPECT_EQ((*real)->kind, Id::Mpeg);
}

}  // namespace
