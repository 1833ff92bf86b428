#include "tagio/chapter_guard.h"

#include <algorithm>
#include <cstring>

#include "audio_format/byte_reader.h"
#include "audio_format/framework/framework.h"
#include "audio_format/registry.h"
#include "tagio/chapter_nesting.h"
#include "tagio/id3v2_revision.h"

namespace orrisong::tagio {

using audio_format::MediaError;
using audio_format::MediaResult;
using audio_format::SourcePtr;

namespace {

constexpr const char* kNestedChapters = "id3v2: nested chapter frames";
// Chunks the AIFF walk looks at before it gives up on finding COMM and SSND.
constexpr size_t kMaxAiffChunks = 65536;
// The COMM bytes kept: far more than any AIFF or AIFC common chunk holds.
constexpr uint32_t kMaxCommonBytes = 1024;

void append(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

void append_u32be(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

MediaResult<void> read_up_to(audio_format::BufferedSource& source, uint64_t count, std::vector<uint8_t>& out) {
    constexpr size_t kStep = 64 * 1024;
    while (count > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count, kStep));
        const size_t old = out.size();
        out.resize(old + chunk);
        auto n = source.read(std::span<uint8_t>(out.data() + old, chunk));
        if (!n) {
            out.resize(old);
            return std::move(n).take_failure();
        }
        out.resize(old + *n);
        if (*n == 0) break;
        count -= *n;
    }
    return {};
}

const audio_format::ContainerInfo& GuardedId3v2Reader::metadata_info() const {
    return audio_format::id3v2_container_info();
}

MediaResult<audio_format::MetadataRevision> GuardedId3v2Reader::read_all() {
    std::vector<uint8_t> tag(kTagHeaderLen);
    TRY_VOID(source_->read_exact(tag));
    const uint32_t size = syncsafe_u28(&tag[6]);
    TRY_VOID(read_up_to(*source_, size, tag));
    if (tag.size() < kTagHeaderLen + uint64_t{size}) return fail(MediaError::unexpected_eof());
    if (id3v2_chapters_nest(tag)) return fail(MediaError::decode(kNestedChapters));
    return parse_id3v2_revision(tag, settings_);
}

MediaResult<std::unique_ptr<SplicedSource>> rebuild_guarded_aiff(SourcePtr source) {
    if (!source->is_seekable()) return fail(MediaError::unsupported("aiff: a stream that cannot seek"));
    const uint64_t start = source->pos();
    // The scan moves the source back to `start` itself, and refuses when it cannot.
    if (tags_nest_chapters(*source)) return fail(MediaError::decode(kNestedChapters));

    uint8_t form[12];
    TRY_VOID(source->seek_to(start));
    TRY_VOID(source->read_exact(form));

    std::optional<std::vector<uint8_t>> common;
    std::optional<uint64_t> sound_offset;
    uint32_t sound_size = 0;
    uint64_t offset = start + sizeof form;
    for (size_t chunks = 0; chunks < kMaxAiffChunks; ++chunks) {
        TRY_VOID(source->seek_to(offset));
        uint8_t header[8];
        if (!source->read_exact(header)) break;  // the end of the file ends the walk
        const uint32_t size = audio_format::load_u32be(header + 4);
        if (!common && std::memcmp(header, "COMM", 4) == 0) {
            std::vector<uint8_t> bytes(std::min(size, kMaxCommonBytes));
            TRY_VOID(source->read_exact(bytes));
            common = std::move(bytes);
        } else if (!sound_offset && std::memcmp(header, "SSND", 4) == 0) {
            sound_offset = offset + 8;
            sound_size = size;
        }
        if (common && sound_offset) break;
        offset += 8 + uint64_t{size} + (size & 1);
    }
    if (!common) return fail(MediaError::decode("aiff: missing common element"));

    std::vector<uint8_t> head(form, form + sizeof form);
    std::vector<uint8_t> tail;
    if (sound_offset) {
        append(head, "SSND");
        append_u32be(head, sound_size);
        if (sound_size & 1) tail.push_back(0);
    }
    append(tail, "COMM");
    append_u32be(tail, static_cast<uint32_t>(common->size()));
    tail.insert(tail.end(), common->begin(), common->end());

    const uint64_t form_size = head.size() + tail.size() + uint64_t{sound_size} - 8;
    if (form_size > 0xFFFFFFFFu) return fail(MediaError::unsupported("aiff: larger than a form can declare"));
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(form_size >> (24 - 8 * i));

    return std::make_unique<SplicedSource>(std::move(head), std::move(source), sound_offset.value_or(0),
                                           sound_offset ? sound_size : 0, std::move(tail));
}

MediaResult<std::unique_ptr<audio_format::ContainerReader>> open_guarded_aiff(SourcePtr source,
                                                                            audio_format::ReaderSettings settings) {
    TRY(std::unique_ptr<SplicedSource> spliced, rebuild_guarded_aiff(std::move(source)));
    auto rebuilt = std::make_unique<audio_format::BufferedSource>(std::move(spliced),
                                                                  audio_format::BufferedSource::kDefaultBufferLen);
    return audio_format::open_framework_aiff_reader(std::move(rebuilt), std::move(settings));
}

}  // namespace orrisong::tagio

namespace orrisong::audio_format {

MediaResult<std::unique_ptr<ContainerReader>> make_guarded_aiff_reader(SourcePtr source, ReaderSettings settings) {
    return tagio::open_guarded_aiff(std::move(source), std::move(settings));
}

MediaResult<std::unique_ptr<TagBlockReader>> make_guarded_id3v2_reader(SourcePtr source, TagBlockSettings settings) {
    return std::unique_ptr<TagBlockReader>(new tagio::GuardedId3v2Reader(std::move(source), settings));
}

}  // namespace orrisong::audio_format
