/*
 * Tests how ID3v2 tags and AIFF files with chapter frames are read without letting nested chapters
 * through. The guarded reader parses a tag or refuses it, and its source position afterwards
 * decides whether the probe can go on to what follows. For AIFF, rebuild_guarded_aiff checks the
 * ID3 chunk and presents a smaller file made of the sound and common chunks. SplicedSource, tested
 * last on its own, joins bytes in memory before and after a range of another source. Inputs are
 * built byte by byte with the tag_bytes helpers.
 */
#include "tagio/chapter_guard.h"

#include <gtest/gtest.h>

#include "audio_format/registry.h"
#include "core/tagio/tag_bytes.h"

namespace orrisong::tagio {
namespace {

using namespace tag_bytes;
using audio_format::BufferedSource;
using audio_format::MediaError;
using audio_format::MediaErrorKind;
using audio_format::MediaResult;
using audio_format::MetadataRevision;
using audio_format::SeekFrom;
using audio_format::TagBlockSettings;

// The source is taken back after read_all(), whether that succeeded or not, so end_position tells
// where reading stopped on a refusal too. Callers that do not need the position pass nothing.
MediaResult<MetadataRevision> read_tag_block(const Bytes& file, uint64_t* end_position = nullptr,
                                             TagBlockSettings settings = {}) {
    auto reader = audio_format::make_guarded_id3v2_reader(BufferedSource::from_bytes(file), settings);
    EXPECT_TRUE(reader);
    auto revision = (*reader)->read_all();
    auto source = (*reader)->into_source();
    if (end_position) *end_position = source->pos();
    return revision;
}

// Body layout: a text encoding byte, the media type, a zero that ends it, the picture type, a
// description that is just its closing zero, then the image data.
Bytes picture_frame(const std::string& mime, const Bytes& data) {
    Bytes body{0x00};
    append(body, text(mime));
    append(body, {0x00, 0x03, 0x00});  // front cover, empty description
    append(body, data);
    return frame("APIC", body, 4);
}

TEST(GuardedId3v2Reader, ParsesTextFramesAndPictures) {
    // The leading 0x03 marks the text as UTF-8, and the zero byte separates two values of one
    // frame. The literal is split because "B" would otherwise be read as part of the hex escape.
    Bytes multi = {0x03};
    append(multi, text("Ann\x00" "Bob"));
    Bytes user = {0x03};
    append(user, text("MOOD\x00" "calm"));
    // The 64 zero bytes are padding behind the last frame; the end position checked below lies
    // after them.
    const Bytes body = cat({text_frame("TIT2", "Titel \xc3\xa4", 4), frame("TPE1", multi, 4), frame("TXXX", user, 4),
                            picture_frame("image/png", Bytes(40, 0x89)), picture_frame("image/jpeg", Bytes(400, 0xFF)),
                            Bytes(64, 0)});
    const Bytes tag_bytes = tag(body, 4);
    uint64_t end = 0;
    TagBlockSettings settings;
    // Falls between the two pictures of 40 and 400 bytes, so one is kept and the other is dropped
    // without failing the tag.
    settings.max_visual_bytes = 100;
    auto revision = read_tag_block(cat({tag_bytes, text("\xFF\xFB sound")}), &end, settings);
    ASSERT_TRUE(revision) << revision.error().text();
    // Reading stops exactly where the tag ends, leaving the sound bytes for whoever takes the
    // source next.
    EXPECT_EQ(end, tag_bytes.size());
    std::vector<std::pair<std::string, std::string>> tags;
    for (const auto& t : revision->tags) tags.emplace_back(t.key, t.value);
    // Tags are expected in key order and not in file order, where the title came first. The two
    // artists keep their order, and the user text frame appears under its own description, MOOD.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ARTIST", "Ann"}, {"ARTIST", "Bob"}, {"MOOD", "calm"}, {"TITLE", "Titel \xc3\xa4"}};
    EXPECT_EQ(tags, expected);
    ASSERT_EQ(revision->visuals.size(), 1u);  // the 400-byte picture is over the limit
    EXPECT_EQ(revision->visuals[0].media_type, "image/png");
    EXPECT_EQ(revision->visuals[0].data, Bytes(40, 0x89));

    // Flat chapters pass the guard; version 2.3 text frames come out the same way.
    auto chapters = read_tag_block(flat_chapter_tag(3));
    ASSERT_TRUE(chapters) << chapters.error().text();
    ASSERT_EQ(chapters->tags.size(), 1u);
    EXPECT_EQ(chapters->tags[0].key, "TITLE");
    EXPECT_EQ(chapters->tags[0].value, "Episode");
}

TEST(GuardedId3v2Reader, RefusalsAndShortTags) {
    const Bytes nested = nested_chapter_tag();
    // Sizes in a tag header are stored with seven bits per byte. The file is 10 header bytes plus
    // 4000, so reading has to end at 4010.
    Bytes declares_5000 = cat({text("ID3\x03\x00\x00"), syncsafe(5000), Bytes(4000, 'a')});
    // The largest size that four bytes of seven bits can express, in a file of 10 + 20 = 30 bytes.
    Bytes declares_256_mib = cat({text("ID3\x04\x00\x00"), syncsafe((1u << 28) - 1), Bytes(20, 'z')});
    // The text is compared for Decode errors alone. A nested tag is consumed whole before it is
    // refused, so its end is the start of the sound, while a short tag ends where the file does.
    struct Case {
        const char* name;
        Bytes file;
        MediaErrorKind kind;
        std::string text;
        uint64_t end;
    } cases[] = {
        {"nested chapters", cat({nested, text("sound")}), MediaErrorKind::Decode, "id3v2: nested chapter frames",
         nested.size()},
        {"5000 bytes declared, 4000 there", declares_5000, MediaErrorKind::Io, "", declares_5000.size()},
        {"30 bytes declaring 256 MiB", declares_256_mib, MediaErrorKind::Io, "", 30},
        {"header cut short", text("ID3\x03\x00"), MediaErrorKind::Io, "", 5},
    };
    for (const Case& c : cases) {
        uint64_t end = 0;
        auto revision = read_tag_block(c.file, &end);
        ASSERT_FALSE(revision) << c.name;
        EXPECT_EQ(revision.error().kind(), c.kind) << c.name;
        if (c.kind == MediaErrorKind::Io) {
            EXPECT_TRUE(revision.error().is_unexpected_eof()) << c.name;
        } else {
            EXPECT_EQ(revision.error().text(), c.text) << c.name;
        }
        EXPECT_EQ(end, c.end) << c.name;
    }
}

// Running out of data early is a success, and new bytes go behind those already in the vector: 10
// + 30 = 40. The capacity limit of 131072 bytes shows that the 256 MiB asked for were not reserved
// up front.
TEST(ReadUpTo, GrowsWithWhatArrivesNotWithWhatIsAsked) {
    auto source = BufferedSource::from_bytes(Bytes(30, 'q'));
    Bytes out(10, 'h');
    ASSERT_TRUE(read_up_to(*source, uint64_t{1} << 28, out));
    EXPECT_EQ(out.size(), 40u);
    EXPECT_LE(out.capacity(), size_t{1} << 17);
}

TEST(GuardedId3v2Reader, ARefusedLeadingTagCostsOnlyItsRevision) {
    // The engine's probe with one extra container entry that records what reached it.
    auto probe = audio_format::build_format_probe();
    // Shared pointers, because the factory is copied into the entry and moved into the probe, and
    // the test still has to see what it recorded.
    auto seen = std::make_shared<std::vector<MetadataRevision>>();
    auto position = std::make_shared<uint64_t>(0);
    audio_format::ProbeEntry entry;
    entry.info = {"test", "Test", 1};
    entry.markers = {text("TST!")};
    // Records what it was given and then fails on purpose, so the probe ends with a known error
    // and no real container is needed.
    entry.reader_factory = [seen, position](audio_format::SourcePtr source, audio_format::ReaderSettings settings)
        -> MediaResult<std::unique_ptr<audio_format::ContainerReader>> {
        *seen = settings.metadata;
        *position = source->pos();
        return fail(MediaError::unsupported("test: recorded"));
    };
    probe.register_entry(std::move(entry), 2);

    const Bytes flat = tag(text_frame("TIT2", "Kept"));
    const Bytes nested = nested_chapter_tag();
    // Two tags stand back to back before the marker, the readable one first.
    auto result = probe.format({}, BufferedSource::from_bytes(cat({flat, nested, text("TST!....")})), {}, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "test: recorded");
    ASSERT_EQ(seen->size(), 1u);  // the nested tag's revision is gone, the flat one stays
    EXPECT_EQ((*seen)[0].tags.at(0).value, "Kept");
    // The refused tag was skipped over in full; otherwise the probe would not have found the
    // marker right behind it.
    EXPECT_EQ(*position, flat.size() + nested.size());
}

// ---- AIFF rebuild ----------------------------------------------------------------------------

MediaResult<Bytes> rebuilt_bytes(const Bytes& file) {
    // A refusal by the rebuild is returned to the caller here, so the lines below work on a valid
    // source.
    TRY(auto spliced, rebuild_guarded_aiff(BufferedSource::from_bytes(file)));
    BufferedSource rebuilt(std::move(spliced));
    Bytes out(static_cast<size_t>(*rebuilt.byte_len()));
    TRY_VOID(rebuilt.read_exact(out));
    // One more read has to return nothing, which shows that the announced length and the real
    // content agree.
    uint8_t more[1];
    EXPECT_EQ(*rebuilt.read(more), 0u);
    return out;
}

TEST(RebuildGuardedAiff, KeepsOnlySoundAndCommonChunksSoundFirst) {
    const Bytes common = aiff_common(2, 4, 16, 44100);
    const Bytes sound = cat({be32(0), be32(0), Bytes(16, 0x21)});  // offset, block size, 4 stereo frames
    const Bytes odd_sound = cat({be32(0), be32(0), Bytes(5, 0x22)});
    // Padded to 2000 bytes in total, so that the cut at 1024 falls inside the filler and leaves
    // the real fields whole.
    const Bytes long_common = cat({common, Bytes(2000 - common.size(), 0x44)});
    // Writes the wanted file by hand: the sound chunk, if there is one, then the common chunk,
    // whatever their order in the input.
    auto expected = [](const Bytes& sound_data, const Bytes& common_data, bool has_sound = true) {
        Bytes chunks;
        if (has_sound) {
            append(chunks, cat({text("SSND"), be32(uint32_t(sound_data.size())), sound_data}));
            // Chunks start at even offsets, but the size field does not count the pad byte. The
            // odd case has 8 + 5 = 13 bytes, so it declares 13 and takes up 14.
            if (sound_data.size() % 2) chunks.push_back(0);
        }
        append(chunks, cat({text("COMM"), be32(uint32_t(common_data.size())), common_data}));
        return aiff_file(chunks);  // its form size is the rebuilt length minus 8
    };
    // The form type sits at bytes 8 to 11, after "FORM" and the size, which is where the last case
    // writes "AIFC". Sound is optional in the result, as the case without it shows.
    struct Case {
        const char* name;
        Bytes file;
        Bytes rebuilt;
    } cases[] = {
        {"COMM, ID3, MARK, SSND",
         aiff_file(cat({aiff_chunk("COMM", common), aiff_chunk("ID3 ", flat_chapter_tag()),
                        aiff_chunk("MARK", Bytes(7, 1)), aiff_chunk("SSND", sound)})),
         expected(sound, common)},
        {"odd sound chunk gets its pad byte",
         aiff_file(cat({aiff_chunk("SSND", odd_sound), aiff_chunk("COMM", common)})), expected(odd_sound, common)},
        {"2000-byte common chunk is cut to 1024",
         aiff_file(cat({aiff_chunk("COMM", long_common), aiff_chunk("SSND", sound)})),
         expected(sound, Bytes(long_common.begin(), long_common.begin() + 1024))},
        {"no sound chunk", aiff_file(cat({aiff_chunk("MARK", Bytes(3, 1)), aiff_chunk("COMM", common)})),
         expected({}, common, false)},
        {"first COMM and SSND win",
         aiff_file(cat({aiff_chunk("COMM", common), aiff_chunk("SSND", sound), aiff_chunk("COMM", Bytes(18, 9))})),
         expected(sound, common)},
        {"AIFC form type is kept",
         aiff_file(cat({aiff_chunk("COMM", common), aiff_chunk("SSND", sound)}), "AIFC"),
         [&] { Bytes b = expected(sound, common); std::memcpy(&b[8], "AIFC", 4); return b; }()},
    };
    for (const Case& c : cases) {
        auto rebuilt = rebuilt_bytes(c.file);
        ASSERT_TRUE(rebuilt) << c.name << ": " << rebuilt.error().text();
        // Comparing whole files also covers the form size and the chunk headers.
        EXPECT_EQ(*rebuilt, c.rebuilt) << c.name;
    }
}

TEST(RebuildGuardedAiff, Refusals) {
    const Bytes common = aiff_common(1, 1, 16, 8000);
    // Holds just a title inside the chapter, yet a compressed chapter is refused with the same
    // text as a nested one.
    const Bytes compressed_chapter = tag(chap("c1", text_frame("TIT2", "x"), 3, 0x80));
    // The form size of 0 in two of the files does not stop the rebuild from reaching the chunks,
    // where the expected errors arise. A sound chunk of 0xFFFFFFF0 bytes leaves 15 below the
    // 32-bit maximum, too little for the form type, the chunk headers and the common chunk.
    struct Case {
        const char* name;
        Bytes file;
        MediaErrorKind kind;
        std::string text;
    } cases[] = {
        {"ID3 chunk with a compressed chapter",
         aiff_file(cat({aiff_chunk("COMM", common), aiff_chunk("ID3 ", compressed_chapter),
                        aiff_chunk("SSND", Bytes(8, 0))})),
         MediaErrorKind::Decode, "id3v2: nested chapter frames"},
        {"no common chunk", aiff_file(aiff_chunk("SSND", Bytes(8, 0))), MediaErrorKind::Decode,
         "aiff: missing common element"},
        {"sound larger than a form can declare",
         cat({text("FORM"), be32(0), text("AIFF"), aiff_chunk("COMM", common), text("SSND"), be32(0xFFFFFFF0)}),
         MediaErrorKind::Unsupported, "aiff: larger than a form can declare"},
        {"common chunk cut short", cat({text("FORM"), be32(0), text("AIFF"), text("COMM"), be32(18), Bytes(5, 1)}),
         MediaErrorKind::Io, "end of stream"},
    };
    for (const Case& c : cases) {
        auto rebuilt = rebuild_guarded_aiff(BufferedSource::from_bytes(c.file));
        ASSERT_FALSE(rebuilt) << c.name;
        EXPECT_EQ(rebuilt.error().kind(), c.kind) << c.name;
        EXPECT_EQ(rebuilt.error().text(), c.text) << c.name;
    }

    // Placing the sound first means going back and forth in the input, so a forward-only stream is
    // refused as unsupported.
    auto unseekable = rebuild_guarded_aiff(std::make_unique<BufferedSource>(
        std::make_unique<ForwardOnlySource>(aiff_file(aiff_chunk("COMM", common)))));
    ASSERT_FALSE(unseekable);
    EXPECT_EQ(unseekable.error().kind(), MediaErrorKind::Unsupported);
    EXPECT_EQ(unseekable.error().text(), "aiff: a stream that cannot seek");
}

// ---- Spliced source --------------------------------------------------------------------------

// Counts the seeks that reach the file under a buffered source.
class CountingSource final : public audio_format::MediaSource {
public:
    // The counter is held by reference because the source disappears into a BufferedSource; it
    // belongs to the test and must outlive this object.
    CountingSource(Bytes bytes, int& seeks) : inner_(std::move(bytes)), seeks_(seeks) {}
    MediaResult<size_t> read(std::span<uint8_t> out) override { return inner_.read(out); }
    MediaResult<uint64_t> seek(uint64_t position) override {
        ++seeks_;
        return inner_.seek(position);
    }
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return inner_.byte_len(); }

private:
    audio_format::MemorySource inner_;
    int& seeks_;
};

// Neighbouring bytes differ by 7 modulo 256, so the pattern repeats after 256 bytes and data read
// from a wrong offset shows unless the error is a multiple of that.
Bytes numbered(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 7 + 1);
    return out;
}

TEST(SplicedSource, ReadsStopAtPartBoundariesAndContinueWithoutSeeking) {
    int seeks = 0;
    const Bytes file = numbered(300000);
    auto inner = std::make_unique<BufferedSource>(std::make_unique<CountingSource>(file, seeks));
    // head 5 bytes, file bytes [1000, 201000), tail 3 bytes
    SplicedSource spliced(text("HHHHH"), std::move(inner), 1000, 200000, text("TTT"));
    // 5 head bytes, 200000 from the file and 3 tail bytes.
    EXPECT_EQ(spliced.total_length(), 200008u);

    Bytes buffer(150000);
    // The buffer has room for far more, but one read does not cross from one part into the next,
    // so callers must expect short reads.
    auto n = spliced.read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 5u);  // the head only
    n = spliced.read(std::span<uint8_t>(buffer.data(), 4096));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 4096u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 4096, file.begin() + 1000));
    // Reaching file offset 1000 may take a seek, so counting starts after the first read of the
    // range.
    const int seeks_after_first_range_read = seeks;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(spliced.read(std::span<uint8_t>(buffer.data(), 4096)));
    // Eleven reads of 4096 have passed, so this one starts 45056 bytes into the range, at file
    // offset 46056.
    n = spliced.read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 150000u);
    EXPECT_EQ(seeks, seeks_after_first_range_read);  // consecutive reads never seek again
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.begin() + 1000 + 11 * 4096));
    n = spliced.read(buffer);
    ASSERT_TRUE(n);
    // 200000 - 45056 - 150000 leaves 4944 bytes, and the read stops there instead of running on
    // into file bytes beyond the range.
    EXPECT_EQ(*n, 200000u - 11 * 4096 - 150000);  // up to the end of the range
    n = spliced.read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3u);  // the tail
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), text("TTT"));
    n = spliced.read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
}

TEST(SplicedSource, RangeBeyondTheFileReadsAsItsEnd) {
    // The sound chunk declares 100 bytes, the file holds 40 of them.
    SplicedSource spliced(text("HH"), BufferedSource::from_bytes(numbered(60)), 20, 100, text("TT"));
    Bytes buffer(200);
    ASSERT_EQ(*spliced.read(buffer), 2u);
    ASSERT_EQ(*spliced.read(buffer), 40u);
    // The 60 missing bytes read as an end of stream and are not skipped, so the tail is not
    // delivered at a wrong position.
    EXPECT_EQ(*spliced.read(buffer), 0u);
    EXPECT_EQ(spliced.position(), 42u);
    // The tail's position follows from the declared length, 2 + 100 = 102, and not from the 40
    // bytes that exist.
    ASSERT_TRUE(spliced.seek(102));  // the tail is still there
    EXPECT_EQ(*spliced.read(buffer), 2u);
}

TEST(SplicedSource, SeeksFromEitherEnd) {
    BufferedSource source(std::make_unique<SplicedSource>(text("HEAD"), BufferedSource::from_bytes(numbered(10)), 0,
                                                          10, text("TAIL")));
    // The total is 4 + 10 + 4 = 18 bytes, so one before the end is 17, the last letter of TAIL.
    ASSERT_EQ(*source.seek(SeekFrom::End, -1), 17u);
    EXPECT_EQ(*source.read_u8(), 'L');
    // Seeking past the end is allowed; the read there returns zero bytes and no error.
    ASSERT_EQ(*source.seek(SeekFrom::End, 1), 19u);
    uint8_t byte[1];
    EXPECT_EQ(*source.read(byte), 0u);
    ASSERT_EQ(*source.seek(SeekFrom::Start, 2), 2u);
    // 2 - 3 would be before the start. The seek fails without moving, so the next byte is still
    // index 2 of HEAD.
    auto before_start = source.seek(SeekFrom::Current, -3);
    ASSERT_FALSE(before_start);
    EXPECT_EQ(before_start.error().io_kind(), audio_format::IoErrorKind::InvalidInput);
    EXPECT_EQ(source.pos(), 2u);
    EXPECT_EQ(*source.read_u8(), 'A');
}

}  // namespace
}  // namespace orrisong::tagio
