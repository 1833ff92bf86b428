#include "audio_format/ogg_chains.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "audio_format/byte_reader.h"

extern "C" {
#include <libavutil/crc.h>
}

namespace orrisong::audio_format {
namespace {

constexpr size_t kHeaderBytes = 27;
constexpr uint8_t kFlagContinued = 1;
constexpr uint8_t kFlagFirst = 2;
// Below this span the scan walks page by page instead of halving it.
constexpr uint64_t kLinearSpan = 64 * 1024;
// How far the scan walks from a chain's start before it halves what is left of the file.
constexpr uint64_t kFirstWalk = 16 * 1024;
// What a search for the next page reads at a time.
constexpr size_t kSearchChunk = 4096;
// The most frames a byte of a chain can carry: a packet of one byte and its one lacing value
// decodes to at most 120 ms of Opus at 48 kHz (5760 frames) or half a Vorbis long block (4096).
// A chain claiming more (a granule position far past its size) is taken at that bound.
constexpr uint64_t kMaxFramesPerByte = 5760 / 2;
// The windows at the end of the file searched, in turn, for its last page.
constexpr uint64_t kTailWindows[] = {8 * 1024, 2 * kOggMaxPageBytes};

class Reader {
public:
    Reader(const OggReadAt& read_at, uint64_t* budget) : read_at_(read_at), budget_(budget) {}
    bool exhausted() const { return *budget_ > kOggScanBudgetBytes; }

    std::optional<size_t> read(uint64_t offset, std::span<uint8_t> out) {
        *budget_ += out.size();
        if (exhausted()) return std::nullopt;
        return read_at_(offset, out);
    }

    // The page at exactly `pos`, if one whole page with the right checksum is there.
    std::optional<OggPage> page_at(uint64_t pos) {
        std::array<uint8_t, kHeaderBytes + 255> head{};
        auto got = read(pos, head);
        if (!got || *got < kHeaderBytes || std::memcmp(head.data(), "OggS", 4) != 0 || head[4] != 0) return std::nullopt;
        const size_t segments = head[26];
        if (*got < kHeaderBytes + segments) return std::nullopt;
        OggPage page;
        page.pos = pos;
        page.flags = head[5];
        page.granule = static_cast<int64_t>(load_u64le(head.data() + 6));
        page.serial = load_u32le(head.data() + 14);
        page.lacing.assign(head.begin() + kHeaderBytes, head.begin() + long(kHeaderBytes + segments));
        size_t body = 0;
        for (uint8_t l : page.lacing) body += l;
        page.size = kHeaderBytes + segments + body;

        std::vector<uint8_t> whole(page.size);
        got = read(pos, whole);
        if (!got || *got != whole.size()) return std::nullopt;
        // FFmpeg's table gives the checksum in the byte order opposite to the page's.
        const uint32_t stored = load_u32be(whole.data() + 22);
        std::memset(whole.data() + 22, 0, 4);
        const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, whole.data(), whole.size());
        if (crc != stored) return std::nullopt;
        page.body.assign(whole.begin() + long(kHeaderBytes + segments), whole.end());
        return page;
    }

    std::optional<OggPage> find(uint64_t from, uint64_t limit) {
        // A walk from page to page finds the next one right where the last one ends.
        if (from < limit) {
            if (auto page = page_at(from)) return page;
        }
        const uint64_t stop = std::min(limit, from + kOggMaxPageBytes);
        std::array<uint8_t, kSearchChunk> chunk{};
        for (uint64_t at = from; at < stop && !exhausted(); at += kSearchChunk - 3) {
            auto got = read(at, chunk);
            if (!got || *got < 4) return std::nullopt;
            for (size_t i = 0; i + 4 <= *got && at + i < stop; ++i) {
                if (std::memcmp(chunk.data() + i, "OggS", 4) != 0) continue;
                if (auto page = page_at(at + i)) return page;
                if (exhausted()) return std::nullopt;
            }
            if (*got < chunk.size()) break;
        }
        return std::nullopt;
    }

    // The last whole page in the file's last bytes.
    std::optional<OggPage> last(uint64_t begin, uint64_t length) {
        for (uint64_t window : kTailWindows) {
            const uint64_t start = length - std::min(length - begin, window);
            std::vector<uint8_t> tail(static_cast<size_t>(length - start));
            auto got = read(start, tail);
            if (!got) return std::nullopt;
            for (size_t i = std::min(*got, tail.size()); i-- > 0;) {
                if (i + 4 > *got || std::memcmp(tail.data() + i, "OggS", 4) != 0) continue;
                if (auto page = page_at(start + i)) return page;
                if (exhausted()) return std::nullopt;
            }
            if (start == begin) break;
        }
        return std::nullopt;
    }

private:
    const OggReadAt& read_at_;
    uint64_t* budget_;
};

// The chain a first page begins, from the identification header it holds.
std::optional<OggChain> chain_from(const OggPage& page) {
    if (!(page.flags & kFlagFirst) || page.lacing.empty()) return std::nullopt;
    size_t first = 0;
    for (uint8_t l : page.lacing) {
        first += l;
        if (l < 255) break;
    }
    const std::span<const uint8_t> id(page.body.data(), std::min(first, page.body.size()));
    OggChain chain;
    chain.start = page.pos;
    chain.last_page = page.pos;
    chain.serial = page.serial;
    if (id.size() >= 30 && id[0] == 1 && std::memcmp(id.data() + 1, "vorbis", 6) == 0) {
        chain.codec = OggChainCodec::Vorbis;
        chain.channels = id[11];
        chain.sample_rate = load_u32le(id.data() + 12);
    } else if (id.size() >= 19 && std::memcmp(id.data(), "OpusHead", 8) == 0) {
        chain.codec = OggChainCodec::Opus;
        chain.channels = id[9];
        chain.sample_rate = 48000;
        chain.preskip = load_u16le(id.data() + 10);
    } else {
        return std::nullopt;
    }
    if (chain.channels == 0 || chain.sample_rate == 0 || chain.sample_rate > uint32_t(INT32_MAX)) return std::nullopt;
    return chain;
}

void note_granule(OggChain& chain, const OggPage& page) {
    chain.last_page = std::max(chain.last_page, page.pos);
    // -1 marks a page on which no packet ends; other negative values are damage.
    if (page.granule > 0) chain.last_granule = std::max(chain.last_granule, uint64_t(page.granule));
}

void settle_frames(OggChain& chain) {
    const uint64_t played = chain.last_granule > chain.preskip ? chain.last_granule - chain.preskip : 0;
    const uint64_t bytes = chain.end > chain.start ? chain.end - chain.start : 0;
    const uint64_t bound = bytes > UINT64_MAX / kMaxFramesPerByte ? UINT64_MAX : bytes * kMaxFramesPerByte;
    chain.frames = std::min(played, bound);
}

// Walks the pages of `chain` from `*lo` while they start before `until`: Ended once its end is
// found (the first page of another stream, or another first page, left in `*next`; none at the end
// of the file), Short when the walk stopped before it (`*lo` then ends the last page walked).
enum class Walk : uint8_t { Ended, Short, Exhausted };
Walk walk_chain(Reader& in, OggChain& chain, uint64_t* lo, uint64_t until, uint64_t length, std::optional<OggPage>* next) {
    while (*lo < until) {
        auto page = in.find(*lo, length);
        if (in.exhausted()) return Walk::Exhausted;
        if (!page) {
            chain.end = length;
            next->reset();
            return Walk::Ended;
        }
        if (page->serial != chain.serial || (page->flags & kFlagFirst)) {
            chain.end = page->pos;
            *next = std::move(page);
            return Walk::Ended;
        }
        note_granule(chain, *page);
        *lo = page->pos + page->size;
    }
    return Walk::Short;
}

// Where the chain that `chain` starts ends, found by halving the span while it is long and walking
// pages once it is short. False when the scan's budget ran out.
bool find_chain_end(Reader& in, OggChain& chain, uint64_t lo, uint64_t length, std::optional<OggPage>* next) {
    // A short walk first: a file of many short chains is then read once, page by page, instead of
    // halving the rest of the file for each of them.
    Walk walked = walk_chain(in, chain, &lo, lo + kFirstWalk, length, next);
    if (walked != Walk::Short) return walked == Walk::Ended;
    uint64_t hi = length;
    while (hi > lo && hi - lo > kLinearSpan) {
        const uint64_t mid = lo + (hi - lo) / 2;
        auto page = in.find(mid, hi);
        if (in.exhausted()) return false;
        if (!page) {
            hi = mid;
            continue;
        }
        // A page of this stream whose granule runs backwards belongs to a later chain that took
        // the same serial number.
        const bool ours = page->serial == chain.serial && !(page->flags & kFlagFirst) &&
                          (page->granule < 0 || uint64_t(page->granule) >= chain.last_granule);
        if (ours) {
            note_granule(chain, *page);
            lo = page->pos + page->size;
        } else {
            hi = page->pos;
        }
    }
    walked = walk_chain(in, chain, &lo, UINT64_MAX, length, next);
    return walked == Walk::Ended;
}

}  // namespace

std::optional<OggChainHeaders> read_ogg_chain_headers(const OggChain& chain, const OggReadAt& read_at) {
    uint64_t budget = 0;
    Reader in(read_at, &budget);
    const size_t wanted = chain.codec == OggChainCodec::Vorbis ? 3 : 2;
    OggChainHeaders headers;
    std::vector<uint8_t> packet;
    size_t done = 0;
    bool cut = false;
    for (uint64_t pos = chain.start; done < wanted;) {
        auto page = in.page_at(pos);
        if (!page || page->serial != chain.serial) return std::nullopt;
        size_t at = 0;
        for (uint8_t l : page->lacing) {
            if (done == wanted) break;  // audio on the last header page: not where a chain's headers end
            if (at + l > page->body.size()) return std::nullopt;
            if (packet.size() + l <= kOggMaxCommentBytes) packet.insert(packet.end(), page->body.begin() + long(at), page->body.begin() + long(at + l));
            else cut = true;
            at += l;
            if (l == 255) continue;
            std::vector<uint8_t>& slot = done == 0 ? headers.id : done == 1 ? headers.comment : headers.setup;
            if (cut && done != 1) return std::nullopt;
            if (!cut) slot = std::move(packet);
            packet.clear();
            cut = false;
            ++done;
        }
        pos = page->pos + page->size;
        headers.audio_start = pos;
    }
    return headers;
}

std::optional<OggLanding> find_ogg_landing(const OggChain& chain, uint64_t audio_start, uint64_t first_granule,
                                           uint64_t target, const OggReadAt& read_at) {
    uint64_t budget = 0;
    Reader in(read_at, &budget);
    const auto in_chain = [&](const std::optional<OggPage>& page) {
        return page && page->serial == chain.serial && !(page->flags & kFlagFirst);
    };
    // Halve the span while it is long: `lo` ends a page whose granule is at or before the target.
    uint64_t lo = audio_start;
    uint64_t hi = chain.end;
    uint64_t before = first_granule;  // the granule of the page that ends at `lo`
    while (hi - lo > kLinearSpan) {
        const uint64_t mid = lo + (hi - lo) / 2;
        auto page = in.find(mid, hi);
        if (in.exhausted()) return std::nullopt;
        if (!in_chain(page)) {
            hi = page ? page->pos : mid;
        } else if (page->granule >= 0 && uint64_t(page->granule) <= target) {
            before = uint64_t(page->granule);
            lo = page->pos + page->size;
        } else {
            hi = page->pos;  // after the target, or no packet ends on it: land earlier
        }
    }
    // Walk on to the last page that begins with a whole packet starting at or before the target.
    OggLanding landing{audio_start, first_granule};
    bool found = lo == audio_start;
    for (uint64_t pos = lo; before <= target;) {
        auto page = in.find(pos, chain.end);
        if (in.exhausted()) return std::nullopt;
        if (!in_chain(page)) break;
        if (!(page->flags & kFlagContinued)) {
            landing = OggLanding{page->pos, before};
            found = true;
        }
        if (page->granule >= 0) before = uint64_t(page->granule);
        pos = page->pos + page->size;
    }
    // Every page after the bisection's point continues a packet: start from the first audio page.
    if (!found) landing = OggLanding{audio_start, first_granule};
    return landing;
}

std::optional<OggPage> find_ogg_page(uint64_t from, uint64_t limit, const OggReadAt& read_at, uint64_t* budget) {
    Reader in(read_at, budget);
    return in.find(from, limit);
}

std::optional<std::vector<OggChain>> map_ogg_chains(uint64_t begin, uint64_t length, const OggReadAt& read_at) {
    if (begin >= length) return std::nullopt;
    uint64_t budget = 0;
    Reader in(read_at, &budget);
    auto first = in.page_at(begin);
    if (!first) return std::nullopt;
    auto chain = chain_from(*first);
    if (!chain) return std::nullopt;
    auto tail = in.last(begin, length);
    if (!tail) return std::nullopt;
    std::vector<OggChain> chains;
    if (tail->serial == chain->serial) {
        note_granule(*chain, *tail);
        chain->end = length;
        settle_frames(*chain);
        chains.push_back(*chain);
        return chains;
    }

    std::optional<OggPage> next;
    for (uint64_t lo = first->pos + first->size;;) {
        if (!find_chain_end(in, *chain, lo, length, &next)) return std::nullopt;
        settle_frames(*chain);
        const OggChainCodec codec = chain->codec;
        chains.push_back(*chain);
        if (!next) break;
        // A stream with no audio before the next one begins sits beside it (a multiplexed file).
        if (chains.back().last_granule == 0 || chains.size() >= kOggMaxChains) return std::nullopt;
        chain = chain_from(*next);
        // Another codec, or a stream beside the one before (a multiplexed file): not a chain.
        if (!chain || chain->codec != codec) return std::nullopt;
        lo = next->pos + next->size;
    }
    return chains;
}

uint64_t ogg_frames_to_ns(uint64_t frames, uint32_t rate) {
    if (rate == 0) return 0;
    const unsigned __int128 ns = (unsigned __int128)frames * 1'000'000'000 / rate;
    return ns > UINT64_MAX ? UINT64_MAX : uint64_t(ns);
}

uint64_t ogg_chains_length_ns(const std::vector<OggChain>& chains) {
    uint64_t ns = 0;
    for (const OggChain& chain : chains) {
        const uint64_t add = ogg_frames_to_ns(chain.frames, chain.sample_rate);
        ns = add > UINT64_MAX - ns ? UINT64_MAX : ns + add;
    }
    return ns;
}

}  // namespace orrisong::audio_format
