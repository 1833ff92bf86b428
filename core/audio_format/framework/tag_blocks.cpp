/*
 * Turns tag blocks into metadata revisions and scores them for the probe. Each reader owns its
 * source: read_all consumes the block from the source's current position, then into_source moves
 * the source out, after which the reader must not read again. The ID3v1 and APE readers parse what
 * they consume, while the ID3v2 one works out the length, skips that far and returns an empty
 * revision. The score functions read a few leading bytes and answer full confidence or
 * unsupported.
 */
#include "audio_format/framework/tag_blocks.h"

#include <cstring>

#include "audio_format/registry.h"
#include "text_encoding/utf8.h"

namespace orrisong::audio_format::framework {
namespace {

// Bytes an APE tag may take before we refuse to hold it in memory.
constexpr uint32_t kMaxApeTagBytes = 64u * 1024 * 1024;

// Text ends at the first NUL, whatever follows it in the field, and trailing spaces used as
// padding are cut. Bytes from 0x80 up become two UTF-8 bytes, so the result can be longer than the
// field.
std::string latin1_to_utf8(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b == 0) break;
        text_encoding::append_code_point(out, b);  // Latin-1 is the first 256 code points
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Parses the fixed 128-byte layout: a 3-byte mark, then title, artist and album of 30 bytes each,
// a 4-byte year, a 30-byte comment and a genre byte.
class Id3v1Reader final : public TagBlockReader {
public:
    explicit Id3v1Reader(SourcePtr source) : source_(std::move(source)) {}
    const ContainerInfo& metadata_info() const override { return id3v1_info(); }
    SourcePtr into_source() override { return std::move(source_); }

    MediaResult<MetadataRevision> read_all() override {
        uint8_t block[128];
        TRY_VOID(source_->read_exact(block));
        std::span<const uint8_t> b(block);
        MetadataRevision revision;
        // Fields that are blank after trimming give no tag at all.
        auto add = [&](const char* key, std::string value) {
            if (!value.empty()) revision.tags.push_back({key, std::move(value)});
        };
        add("TITLE", latin1_to_utf8(b.subspan(3, 30)));
        add("ARTIST", latin1_to_utf8(b.subspan(33, 30)));
        add("ALBUM", latin1_to_utf8(b.subspan(63, 30)));
        add("DATE", latin1_to_utf8(b.subspan(93, 4)));
        // ID3v1.1 takes the last two comment bytes for a zero and the track number, which leaves
        // 28 for the text. Bytes 0 and 7 at 125 and 126 mean track 7; with both zero, the comment
        // keeps its full 30.
        bool has_track = block[125] == 0 && block[126] != 0;  // ID3v1.1
        add("COMMENT", latin1_to_utf8(b.subspan(97, has_track ? 28 : 30)));
        if (has_track) add("TRACKNUMBER", std::to_string(block[126]));
        // The genre stays a number in text form. 255 means none is set, while 0 is a real genre
        // and is kept.
        if (block[127] != 0xFF) add("GENRE", std::to_string(block[127]));
        return revision;
    }

private:
    SourcePtr source_;
};

// Reads both APE versions, whose item layout is the same; the header's version field picks the
// info that is reported.
class ApeTagReader final : public TagBlockReader {
public:
    ApeTagReader(SourcePtr source, TagBlockSettings settings) : source_(std::move(source)), settings_(settings) {}
    // Before read_all has seen the header the version is unknown, and APEv2 is reported.
    const ContainerInfo& metadata_info() const override { return info_ ? *info_ : apev2_info(); }
    SourcePtr into_source() override { return std::move(source_); }

    MediaResult<MetadataRevision> read_all() override {
        uint8_t header[32];
        TRY_VOID(source_->read_exact(header));
        uint32_t version = load_u32le(header + 8);
        uint32_t size = load_u32le(header + 12);  // items and footer
        uint32_t count = load_u32le(header + 16);
        uint32_t flags = load_u32le(header + 20);
        info_ = version >= 2000 ? &apev2_info() : &apev1_info();
        // Checked before the body is allocated. The body is skipped first, so the source stands
        // after the block even though the call returns an error.
        if (size > kMaxApeTagBytes) {
            TRY_VOID(source_->ignore(size));
            return fail(MediaError::limit("apev2: tag too large"));
        }
        TRY(std::vector<uint8_t> body, source_->read_boxed(size));
        // Bit 30 set means the tag has no footer. Otherwise the last 32 bytes of the body are the
        // footer and must not be parsed as an item: a body of 532 bytes holds 500 bytes of items.
        bool has_footer = (flags & (1u << 30)) == 0;
        size_t items_len = has_footer && body.size() >= 32 ? body.size() - 32 : body.size();
        ByteReader in(std::span<const uint8_t>(body.data(), items_len));
        MetadataRevision revision;
        // An item needs 8 bytes of length and flags plus a key, so 8 or fewer bytes left cannot
        // hold one. This also stops a count larger than the data.
        for (uint32_t i = 0; i < count && in.remaining() > 8; ++i) {
            TRY(uint32_t value_len, in.read_u32le());
            TRY(uint32_t item_flags, in.read_u32le());
            auto rest = in.rest();
            const void* nul = std::memchr(rest.data(), 0, rest.size());
            // A key without its NUL ends the parse and keeps the earlier tags. A failed read
            // through TRY returns the error instead, and the earlier tags are lost with it.
            if (!nul) break;
            size_t key_len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - rest.data());
            std::string key(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(key_len));
            TRY_VOID(in.skip(key_len + 1));
            TRY(auto value, in.read_bytes(value_len));
            // Bits 1 and 2 of the flags give the kind of value; the two kinds not handled here are
            // passed over, their bytes already consumed.
            switch ((item_flags >> 1) & 3) {
                case 0: {  // UTF-8 text, several values separated by NUL
                    size_t start = 0;
                    // Runs one step past the last byte so that a final value without a NUL is
                    // stored too. "A", NUL, "B" gives two tags with the same key, and empty pieces
                    // give none.
                    for (size_t j = 0; j <= value.size(); ++j) {
                        if (j == value.size() || value[j] == 0) {
                            if (j > start) revision.tags.push_back({key, std::string(value.begin() + start, value.begin() + j)});
                            start = j + 1;
                        }
                    }
                    break;
                }
                case 1:  // binary: "Cover Art (...)" holds a file name, NUL, then the picture
                    if (key.rfind("Cover Art", 0) == 0) {
                        const void* sep = std::memchr(value.data(), 0, value.size());
                        if (!sep) break;
                        size_t skip = static_cast<size_t>(static_cast<const uint8_t*>(sep) - value.data()) + 1;
                        // skip is at most value.size(), so the subtraction cannot wrap. A picture
                        // over the limit is left out while the rest of the tag is still returned.
                        if (value.size() - skip <= settings_.max_visual_bytes)
                            revision.visuals.push_back({"", std::vector<uint8_t>(value.begin() + skip, value.end())});
                    }
                    break;
                default: break;
            }
        }
        return revision;
    }

private:
    SourcePtr source_;
    TagBlockSettings settings_;
    const ContainerInfo* info_ = nullptr;
};

class Id3v2SkipReader final : public TagBlockReader {
public:
    explicit Id3v2SkipReader(SourcePtr source) : source_(std::move(source)) {}
    const ContainerInfo& metadata_info() const override { return id3v2_container_info(); }
    SourcePtr into_source() override { return std::move(source_); }

    MediaResult<MetadataRevision> read_all() override {
        uint8_t header[10];
        TRY_VOID(source_->read_exact(header));
        // The size is stored as four 7-bit groups, high one first: 00 00 02 01 is 2 * 128 + 1 =
        // 257. It does not count the 10-byte header already read.
        uint64_t size = uint64_t(header[6] & 0x7f) << 21 | uint64_t(header[7] & 0x7f) << 14 |
                        uint64_t(header[8] & 0x7f) << 7 | uint64_t(header[9] & 0x7f);
        // From version 4 on, a flag announces a 10-byte footer that the size leaves out; without
        // this the source would stop ahead of it.
        if (header[3] >= 4 && (header[5] & 0x10)) size += 10;  // footer
        TRY_VOID(source_->ignore(size));
        return MetadataRevision{};
    }

private:
    SourcePtr source_;
};

// Reads past the 8-byte preamble to the version field, moving the reader 12 bytes on.
MediaResult<uint32_t> ape_version(ByteReader& reader) {
    TRY(auto bytes, reader.read_bytes(12));
    return load_u32le(bytes.data() + 8);
}

}  // namespace

// The info objects are function-local statics, so references and the pointer ApeTagReader keeps
// stay valid.
const ContainerInfo& id3v1_info() {
    static const ContainerInfo info{"id3v1", "ID3v1", 0x200};
    return info;
}
const ContainerInfo& apev1_info() {
    static const ContainerInfo info{"apev1", "APEv1", 0x202};
    return info;
}
const ContainerInfo& apev2_info() {
    static const ContainerInfo info{"apev2", "APEv2", 0x203};
    return info;
}

// Tests that a full 128-byte block is there, not what it holds.
MediaResult<ProbeScore> score_id3v1(ByteReader& reader) {
    TRY(auto bytes, reader.read_bytes(128));
    (void)bytes;
    return ProbeScore::with_confidence(255);
}

// Matches version 1000 exactly, as score_apev2 does 2000, so at most one of the two accepts a
// block.
MediaResult<ProbeScore> score_apev1(ByteReader& reader) {
    TRY(uint32_t version, ape_version(reader));
    return version == 1000 ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();
}

MediaResult<ProbeScore> score_apev2(ByteReader& reader) {
    TRY(uint32_t version, ape_version(reader));
    return version == 2000 ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();
}

MediaResult<std::unique_ptr<TagBlockReader>> make_id3v1_reader(SourcePtr source, TagBlockSettings) {
    return std::unique_ptr<TagBlockReader>(new Id3v1Reader(std::move(source)));
}

MediaResult<std::unique_ptr<TagBlockReader>> make_ape_tag_reader(SourcePtr source, TagBlockSettings settings) {
    return std::unique_ptr<TagBlockReader>(new ApeTagReader(std::move(source), settings));
}

MediaResult<std::unique_ptr<TagBlockReader>> make_id3v2_reader(SourcePtr source, TagBlockSettings) {
    return std::unique_ptr<TagBlockReader>(new Id3v2SkipReader(std::move(source)));
}

}  // namespace orrisong::audio_format::framework
