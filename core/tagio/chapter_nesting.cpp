#include "tagio/chapter_nesting.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <limits>

#include "audio_format/byte_reader.h"
#include "common/log.h"
#include "common/saturating.h"

namespace orrisong::tagio {

using audio_format::BufferedSource;
using audio_format::FileSource;
using audio_format::IoErrorKind;
using audio_format::MediaError;
using audio_format::MediaResult;

namespace {

constexpr uint64_t kMaxOffset = std::numeric_limits<uint64_t>::max();

bool is_chapter_id(const uint8_t* p) {
    return std::memcmp(p, "CHAP", 4) == 0 || std::memcmp(p, "CTOC", 4) == 0;
}

bool is_frame_id_byte(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

uint8_t compression_mask(uint8_t version) { return version == 4 ? 0x08 : 0x80; }

// The sub-frame area of a chapter frame's body, or none when the body does not have the layout.
//   CHAP: element id, 0x00, start time, end time, start offset, end offset (4 bytes each), frames.
//   CTOC: element id, 0x00, flags, entry count, that many 0x00-terminated child ids, frames.
std::optional<std::span<const uint8_t>> chapter_sub_frames(std::span<const uint8_t> body, bool is_toc) {
    const uint8_t* terminator = static_cast<const uint8_t*>(std::memchr(body.data(), 0, body.size()));
    if (body.empty() || terminator == nullptr) return std::nullopt;
    size_t after_id = static_cast<size_t>(terminator - body.data()) + 1;
    if (!is_toc) {
        if (body.size() - after_id < 16) return std::nullopt;
        return body.subspan(after_id + 16);
    }
    if (body.size() - after_id < 2) return std::nullopt;
    size_t entries = body[after_id + 1];
    size_t at = after_id + 2;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(body.data() + at, 0, body.size() - at));
        if (end == nullptr) return std::nullopt;
        at = static_cast<size_t>(end - body.data()) + 1;
    }
    return body.subspan(at);
}

// A UTF-16 comment or lyrics frame that holds a second value after its description and text: the
// layouts tag parsers disagree on are looked at byte by byte instead.
bool utf16_text_has_second_value(std::span<const uint8_t> body) {
    if (body.empty() || body[0] != 1) return false;
    if (body.size() < 4 || body.size() - 4 < 2) return false;
    const size_t even_end = 4 + ((body.size() - 4) & ~size_t{1});
    auto find_nul_unit = [&](size_t from) -> std::optional<size_t> {
        for (size_t q = from; q + 2 <= even_end; q += 2) {
            if (body[q] == 0 && body[q + 1] == 0) return q;
        }
        return std::nullopt;
    };
    auto first = find_nul_unit(4);
    if (!first || body.size() - (*first + 2) < 2) return false;
    auto second = find_nul_unit(*first + 2);
    return second && *second + 2 < body.size();
}

// Ordinary frames whose layout some tag parsers read in ways of their own; once one is met, every
// frame that follows is searched byte by byte.
bool frame_ends_structured_walk(const uint8_t* id, std::span<const uint8_t> body) {
    static constexpr const char* kAlways[] = {"ETCO", "IPLS", "OWNE", "RVA2", "TIPL", "TMCL"};
    for (const char* always : kAlways) {
        if (std::memcmp(id, always, 4) == 0) return true;
    }
    if (std::memcmp(id, "COMM", 4) == 0 || std::memcmp(id, "USLT", 4) == 0) return utf16_text_has_second_value(body);
    if (id[0] == 'W' && std::memcmp(id, "WXXX", 4) != 0) {
        return !body.empty() && std::memchr(body.data(), 0, body.size() - 1) != nullptr;
    }
    return false;
}

}  // namespace

// ---- Tag check -------------------------------------------------------------------------------

bool find_chapter_frame_id(ChapterScanState& state, std::span<const uint8_t> data, size_t from, size_t to) {
    const size_t length = data.size();
    const size_t end = std::min(length, to);
    if (end < from) return false;
    const uint8_t mask = compression_mask(state.version);
    for (size_t p = from; p < end; ++p) {
        const void* next = std::memchr(data.data() + p, 'C', end - p);
        if (next == nullptr) break;
        p = static_cast<size_t>(static_cast<const uint8_t*>(next) - data.data());
        if (p + 4 > length || !is_chapter_id(data.data() + p)) continue;
        if (p + 10 <= length) {
            // A size or flags byte of 0xFF is no plausible frame header; parsers differ on it.
            for (size_t i = p + 4; i < p + 10; ++i) {
                if (data[i] == 0xFF) return true;
            }
            if (data[p + 9] & mask) {
                // A compressed chapter frame hidden inside another frame: refuse when what follows
                // could be a compressed stream a parser would inflate.
                const size_t rem = length - (p + 10);
                const uint8_t* after = data.data() + p + 10;
                if (rem > 0 && std::memchr(after, 0xFF, std::min<size_t>(rem, 16)) != nullptr) return true;
                if (rem >= 2) {
                    for (size_t k = 0; k <= std::min<size_t>(6, rem - 2); ++k) {
                        unsigned b0 = after[k], b1 = after[k + 1];
                        if ((b0 & 0x0F) == 8 && (b0 * 256 + b1) % 31 == 0) return true;
                    }
                }
            }
        }
        if (++state.embedded_count > kEmbeddedChapterLimit) return true;
    }
    return false;
}

bool scan_chapter_frames(ChapterScanState& state, std::span<const uint8_t> data, bool nested) {
    const uint8_t mask = compression_mask(state.version);
    const size_t length = data.size();
    size_t pos = 0;
    while (pos + kFrameHeaderLen <= length) {
        const uint8_t* header = data.data() + pos;
        if (!std::all_of(header, header + 4, is_frame_id_byte)) break;
        uint64_t size;
        if (state.version == 4) {
            if (!std::all_of(header + 4, header + 8, [](uint8_t b) { return b < 0x80; })) break;
            size = syncsafe_u28(header + 4);
        } else {
            size = audio_format::load_u32be(header + 4);
        }
        const uint64_t frame_end64 = saturating_add<uint64_t>(pos + kFrameHeaderLen, size);
        if (frame_end64 > length) break;
        const size_t frame_end = static_cast<size_t>(frame_end64);
        const uint8_t status = header[8];
        const uint8_t format = header[9];
        const auto body = data.subspan(pos + kFrameHeaderLen, frame_end - pos - kFrameHeaderLen);
        auto search_frame = [&] { return find_chapter_frame_id(state, data, pos + 1, frame_end); };

        if (is_chapter_id(header)) {
            const bool is_toc = header[1] == 'T';
            if (format & mask) return true;
            if (!nested && is_toc && ++state.toc_count > kTopLevelTocLimit) return true;
            std::optional<std::span<const uint8_t>> area;
            if (state.structured) area = chapter_sub_frames(body, is_toc);
            if (nested) {
                state.structured = false;
                if (++state.embedded_count > kEmbeddedChapterLimit) return true;
                if (search_frame()) return true;
            } else if (state.structured && status == 0 && format == 0 && area) {
                if (scan_chapter_frames(state, *area, true)) return true;
                if (!state.structured) {
                    // The sub-frame walk gave up: a header may straddle the end of this frame.
                    size_t from = std::max(frame_end >= 9 ? frame_end - 9 : 0, pos + kFrameHeaderLen);
                    if (find_chapter_frame_id(state, data, from, frame_end)) return true;
                }
            } else {
                state.structured = false;
                if (search_frame()) return true;
            }
        } else if (status != 0 || format != 0 || !state.structured) {
            state.structured = false;
            if (search_frame()) return true;
        } else if (frame_ends_structured_walk(header, body)) {
            state.structured = false;
            if (search_frame()) return true;
        }
        pos = frame_end;
    }
    if (nested && pos < length) state.structured = false;
    return find_chapter_frame_id(state, data, pos, length);
}

bool id3v2_chapters_nest(std::span<const uint8_t> tag) {
    if (tag.size() <= 9 || std::memcmp(tag.data(), "ID3", 3) != 0) return false;
    const uint8_t version = tag[3];
    if (version != 3 && version != 4) return false;
    const uint8_t flags = tag[5];
    const bool extended = flags & 0x40;
    const bool unsynchronised = flags & 0x80;

    std::span<const uint8_t> body;
    if (!extended) {
        const size_t end = static_cast<size_t>(std::min<uint64_t>(tag.size(), 10 + uint64_t{syncsafe_u28(&tag[6])}));
        body = tag.subspan(10, end - 10);
    } else {
        // The declared size is not trusted to count the extended header: look at everything read.
        body = tag.subspan(10);
    }

    std::vector<uint8_t> resynchronised;
    if (unsynchronised && version == 3) {
        resynchronised.reserve(body.size());
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == 0x00 && i > 0 && body[i - 1] == 0xFF) continue;
            resynchronised.push_back(body[i]);
        }
        body = resynchronised;
    }

    ChapterScanState state;
    state.version = version;
    state.structured = !extended && !(version == 4 && unsynchronised);

    size_t start = 0;
    if (extended && body.size() >= 4) {
        // 64-bit: a version 3 size of 0xFFFFFFFF plus its own 4 bytes must not wrap to 3.
        const uint64_t ext = version == 4 ? uint64_t{syncsafe_u28(body.data())}
                                          : uint64_t{audio_format::load_u32be(body.data())} + 4;
        start = ext <= body.size() ? static_cast<size_t>(ext) : 0;
    }
    if (find_chapter_frame_id(state, body, 0, start)) return true;
    return scan_chapter_frames(state, body.subspan(start), false);
}

// ---- Bounded reads ---------------------------------------------------------------------------

MediaResult<size_t> BoundedReader::read_some(std::span<uint8_t> out) {
    if (budget_ == 0) {
        failed_ = true;
        return fail(MediaError::io(IoErrorKind::Other, "read budget exhausted"));
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), budget_));
    while (true) {
        auto n = input_.read(out.first(want));
        if (!n) {
            if (n.error().kind() == audio_format::MediaErrorKind::Io &&
                n.error().io_kind() == IoErrorKind::Interrupted)
                continue;
            failed_ = true;
            return std::move(n).take_failure();
        }
        budget_ -= std::min<uint64_t>(*n, budget_);
        return *n;
    }
}

MediaResult<void> BoundedReader::seek(uint64_t offset) {
    auto r = input_.seek(offset);
    if (!r) failed_ = true;
    return r;
}

MediaResult<uint64_t> BoundedReader::length() {
    auto r = input_.length();
    if (!r) failed_ = true;
    return r;
}

MediaResult<size_t> BoundedReader::read_window(uint64_t offset, std::span<uint8_t> window) {
    TRY_VOID(seek(offset));
    size_t filled = 0;
    while (filled < window.size()) {
        TRY(size_t n, read_some(window.subspan(filled)));
        if (n == 0) break;
        filled += n;
    }
    return filled;
}

MediaResult<void> BoundedReader::read_exact(std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        TRY(size_t n, read_some(out.subspan(filled)));
        if (n == 0) return fail(MediaError::unexpected_eof());
        filled += n;
    }
    return {};
}

MediaResult<std::vector<uint8_t>> BoundedReader::read_tag(uint64_t offset) {
    // Asked before the seek, as it may move the position; an input that cannot tell is no failure.
    const MediaResult<uint64_t> input_length = input_.length();
    TRY_VOID(seek(offset));
    std::vector<uint8_t> tag(kTagHeaderLen);
    TRY_VOID(read_exact(tag));
    uint64_t limit = syncsafe_u28(&tag[6]);
    if (tag[5] & 0x40) limit += kExtendedHeaderAllowance;
    // Grows with what really arrives: the declared size alone never decides an allocation. What the
    // input holds of the tag is taken at once: grown step by step, a tag of large pictures would
    // double the vector's room and be copied on the way, three times its size at the last step.
    const uint64_t body_offset = saturating_add<uint64_t>(offset, kTagHeaderLen);
    if (input_length && *input_length > body_offset)
        tag.reserve(kTagHeaderLen + static_cast<size_t>(std::min(limit, *input_length - body_offset)));
    uint64_t got = 0;
    while (got < limit) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(limit - got, kWindowLen));
        const size_t old = tag.size();
        tag.resize(old + chunk);
        TRY(size_t n, read_some(std::span<uint8_t>(tag.data() + old, chunk)));
        tag.resize(old + n);
        if (n == 0) break;
        got += n;
    }
    return tag;
}

// ---- Chunk walk ------------------------------------------------------------------------------

bool push_visited_offset(std::vector<uint64_t>& pending, size_t visited_count, uint64_t offset) {
    const size_t total = visited_count + pending.size();
    if (total <= kVisitedPendingCap) pending.push_back(offset);
    return total >= kVisitedPendingCap + 1;
}

bool walk_riff_aiff_chunks(BoundedReader& reader, uint64_t offset, bool is_aiff, VisitedSet& visited) {
    auto file_length = reader.length();
    if (!file_length || !reader.seek(offset)) return false;
    uint8_t form[12];
    if (!reader.read_exact(form)) return false;
    const uint8_t* type = form + 8;
    const bool walkable = is_aiff ? std::memcmp(type, "AIFF", 4) == 0 || std::memcmp(type, "AIFC", 4) == 0
                                  : std::memcmp(type, "WAVE", 4) == 0;
    if (!walkable) return false;

    std::vector<uint8_t> window(kWindowLen);
    std::vector<uint64_t> pending{saturating_add<uint64_t>(offset, 12)};
    while (!pending.empty()) {
        const uint64_t d = pending.back();
        pending.pop_back();
        if (!visited.insert({d, is_aiff}).second) continue;
        if (visited.size() > kVisitedCap) return true;
        if (!reader.seek(d)) continue;
        uint8_t chunk[8];
        if (!reader.read_exact(chunk)) continue;

        if (std::all_of(chunk, chunk + 8, [](uint8_t b) { return b == 0; })) {
            // Zero padding between chunks: resume at the first non-zero byte, on the 8-byte grid.
            uint64_t w = d;
            while (true) {
                auto n = reader.read_window(w, window);
                if (!n || *n == 0) break;
                const auto* first = std::find_if(window.data(), window.data() + *n, [](uint8_t b) { return b != 0; });
                if (first != window.data() + *n) {
                    const uint64_t at = w + static_cast<uint64_t>(first - window.data());
                    if (push_visited_offset(pending, visited.size(), d + ((at - d) & ~uint64_t{7}))) return true;
                    break;
                }
                w += *n;
            }
            continue;
        }

        const uint32_t size = is_aiff ? audio_format::load_u32be(chunk + 4) : audio_format::load_u32le(chunk + 4);
        if (std::memcmp(chunk, "id3 ", 4) == 0 || std::memcmp(chunk, "ID3 ", 4) == 0) {
            auto tag = reader.read_tag(d + 8);
            if (tag && id3v2_chapters_nest(*tag)) return true;
        }
        const uint64_t next = saturating_add<uint64_t>(d, 8 + uint64_t{size});
        if (next < *file_length) {
            if (visited.size() + pending.size() > kVisitedPendingCap) return true;
            pending.push_back(next);
            // Writers disagree on the pad byte after an odd-sized chunk: try both, padded first.
            if ((size & 1) && push_visited_offset(pending, visited.size(), next + 1)) return true;
        }
    }
    return false;
}

// ---- Head scan -------------------------------------------------------------------------------

namespace {

// The magic starting at `p`, when one does; at least 8 bytes follow `p`.
std::optional<TagMagic> magic_at(const uint8_t* p) {
    switch (p[0]) {
        case 'A': if (std::memcmp(p, "APETAGEX", 8) == 0) return TagMagic::ApeTag; break;
        case 'F': if (std::memcmp(p, "FORM", 4) == 0) return TagMagic::Form; break;
        case 'I': if (p[1] == 'D' && p[2] == '3' && p[3] >= 2 && p[3] <= 4) return TagMagic::Id3v2; break;
        case 'R': if (std::memcmp(p, "RIFF", 4) == 0) return TagMagic::Riff; break;
        default: break;
    }
    return std::nullopt;
}

#if defined(__SSE2__)
// One bit for each of the 16 positions from `p` where the first two bytes of a magic stand ("AP",
// "FO", "ID", "RI"); 17 bytes from `p` are read. In sound data that is rare, so nearly every block
// of a window is passed over at once.
unsigned magic_starts(const uint8_t* p) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const auto pair = [&](char a, char b) {
        return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(a)), _mm_cmpeq_epi8(second, _mm_set1_epi8(b)));
    };
    const __m128i hits = _mm_or_si128(_mm_or_si128(pair('A', 'P'), pair('F', 'O')), _mm_or_si128(pair('I', 'D'), pair('R', 'I')));
    return unsigned(_mm_movemask_epi8(hits));
}
#endif

}  // namespace

std::optional<MagicMatch> find_tag_magic(std::span<const uint8_t> window) {
    if (window.size() < 8) return std::nullopt;
    const size_t last = window.size() - 8;  // the last position a magic may start at
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 17 <= window.size() && i <= last; i += 16) {
        for (unsigned starts = magic_starts(window.data() + i); starts != 0; starts &= starts - 1) {
            const size_t at = i + size_t(__builtin_ctz(starts));
            if (at > last) break;
            if (auto kind = magic_at(window.data() + at)) return MagicMatch{at, *kind};
        }
    }
#endif
    for (; i <= last; ++i)
        if (auto kind = magic_at(window.data() + i)) return MagicMatch{i, *kind};
    return std::nullopt;
}

bool head_scan_nests_chapters(ScanInput& input, ScanLimits limits) {
    auto start_position = input.position();
    if (!start_position) return true;
    const uint64_t start = *start_position;

    BoundedReader reader(input, limits.budget);
    std::vector<uint8_t> window(kWindowLen);
    VisitedSet visited;
    uint64_t pos = start;
    uint64_t window_end = saturating_add<uint64_t>(start, kHeadWindowLen);
    bool skipping_zeros = true;
    bool after_ape = false;
    bool answer = false;

    while (pos < window_end) {
        auto read = reader.read_window(pos, window);
        if (!read || *read < 9) break;
        const std::span<const uint8_t> bytes(window.data(), *read);

        if (skipping_zeros) {
            const auto first = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
            if (first != bytes.end()) {
                skipping_zeros = false;
                pos += static_cast<uint64_t>(first - bytes.begin());
            } else {
                pos += bytes.size();
            }
            window_end = saturating_add<uint64_t>(pos, kHeadWindowLen);
            continue;
        }

        const auto match = find_tag_magic(bytes);
        if (!match) {
            pos += bytes.size() - 8;  // a magic cut by the window's end is found in the next one
            continue;
        }
        const uint64_t m = pos + match->offset;
        switch (match->kind) {
            case TagMagic::Id3v2: {
                auto tag = reader.read_tag(m);
                if (!tag || std::memcmp(tag->data(), "ID3", 3) != 0 || (*tag)[3] < 2 || (*tag)[3] > 4) {
                    pos = m + 1;
                    break;
                }
                if (id3v2_chapters_nest(*tag)) {
                    answer = true;
                    break;
                }
                if (after_ape) {
                    pos = m + 1;  // the tag's body is searched for further magics too
                } else {
                    pos = saturating_add<uint64_t>(m, kTagHeaderLen + uint64_t{syncsafe_u28(&(*tag)[6])});
                    window_end = saturating_add<uint64_t>(pos, kHeadWindowLen);
                }
                break;
            }
            case TagMagic::ApeTag:
                // Tags may follow an APE tag anywhere: look through the rest of the file.
                pos = m + 1;
                after_ape = true;
                window_end = kMaxOffset;
                break;
            case TagMagic::Riff:
            case TagMagic::Form:
                if (walk_riff_aiff_chunks(reader, m, match->kind == TagMagic::Form, visited)) answer = true;
                pos = m + 1;
                break;
        }
        if (answer) break;
    }

    const bool failed = reader.failed();
    if (!input.seek(start)) {
        log::warn(kChapterNestingTarget, "could not rewind after looking at a file's tags");
        return true;
    }
    return answer || failed;
}

namespace {

class SourceInput final : public ScanInput {
public:
    explicit SourceInput(BufferedSource& source) : source_(source) {}
    MediaResult<uint64_t> position() override { return source_.pos(); }
    MediaResult<void> seek(uint64_t offset) override {
        TRY_VOID(source_.seek_to(offset));
        return {};
    }
    MediaResult<size_t> read(std::span<uint8_t> out) override { return source_.read(out); }
    MediaResult<uint64_t> length() override {
        auto len = source_.byte_len();
        if (!len) return fail(MediaError::seek(audio_format::SeekErrorKind::Unseekable));
        return *len;
    }

private:
    BufferedSource& source_;
};

class FileInput final : public ScanInput {
public:
    explicit FileInput(FileSource& file) : file_(file) {}
    MediaResult<uint64_t> position() override { return position_; }
    MediaResult<void> seek(uint64_t offset) override {
        TRY(position_, file_.seek(offset));
        return {};
    }
    MediaResult<size_t> read(std::span<uint8_t> out) override {
        TRY(size_t n, file_.read(out));
        position_ += n;
        return n;
    }
    MediaResult<uint64_t> length() override { return *file_.byte_len(); }

private:
    FileSource& file_;
    uint64_t position_ = 0;
};

}  // namespace

bool tags_nest_chapters(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return false;
    FileInput input(**file);
    return head_scan_nests_chapters(input);
}

bool tags_nest_chapters(BufferedSource& source, ScanLimits limits) {
    SourceInput input(source);
    return head_scan_nests_chapters(input, limits);
}

}  // namespace orrisong::tagio
