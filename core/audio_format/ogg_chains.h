// The chains of a chained Ogg file: logical streams one after another (as saved from an internet
// stream), each beginning with its own first page and headers, each counting its granule positions
// afresh. Neither FFmpeg nor the tag library sees past the first chain's rate and the last granule:
// the length of such a file, and where a time lies in it, come from this map.
//
// Errors: none; a file that cannot be mapped within the limits below gives no map, and its readers
// keep what a single stream would give.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orrisong::audio_format {

enum class OggChainCodec : uint8_t { Vorbis, Opus };

struct OggChain {
    uint64_t start = 0;  // byte offset of the page that begins it
    uint64_t end = 0;    // byte offset of the next chain's first page, or the end of the file
    uint32_t serial = 0;
    OggChainCodec codec = OggChainCodec::Vorbis;
    uint32_t sample_rate = 0;  // what its granule positions count (48 kHz for Opus)
    uint32_t channels = 0;
    uint32_t preskip = 0;       // Opus: frames at its start that are never played
    uint64_t last_granule = 0;  // the granule position of its last page that ends a packet (0: none)
    uint64_t last_page = 0;     // byte offset of its last page
    // The frames it plays: the last granule less the pre-skip, from a granule position of zero.
    uint64_t frames = 0;
};

// Reads up to out.size() bytes at `offset`; how many came, or none when the read failed.
using OggReadAt = std::function<std::optional<size_t>(uint64_t offset, std::span<uint8_t> out)>;

// A page's header: 27 bytes and up to 255 lacing values; its body: up to 255 x 255 bytes.
inline constexpr uint64_t kOggMaxPageBytes = 27 + 255 + 255 * 255;
// At most this many chains are mapped, and a scan reads at most this many bytes: a hostile file of
// thousands of tiny chains costs a bounded read, then plays as one stream.
inline constexpr size_t kOggMaxChains = 4096;
inline constexpr uint64_t kOggScanBudgetBytes = 16 * 1024 * 1024;

// Maps the file of `length` bytes whose first page is at `begin`: one entry when the file's last
// page belongs to the stream of its first (two small reads, the common case), else every chain,
// each found by bisection over pages by serial number. None when the file does not begin with a
// Vorbis or Opus stream, when a chain of another codec or a stream multiplexed with another
// follows, or when the limits are reached.
std::optional<std::vector<OggChain>> map_ogg_chains(uint64_t begin, uint64_t length, const OggReadAt& read_at);

// `frames` at `rate` Hz in nanoseconds, the largest value where it would not fit.
uint64_t ogg_frames_to_ns(uint64_t frames, uint32_t rate);
// What the chains play, one after another, in nanoseconds (saturating).
uint64_t ogg_chains_length_ns(const std::vector<OggChain>& chains);

// A chain's header packets, in order (the comment header cut to nothing when it passes
// kOggMaxCommentBytes: cover art can make it megabytes), and where its audio pages begin.
struct OggChainHeaders {
    std::vector<uint8_t> id;
    std::vector<uint8_t> comment;
    std::vector<uint8_t> setup;  // Vorbis only
    uint64_t audio_start = 0;
};
inline constexpr size_t kOggMaxCommentBytes = 1024 * 1024;

// Reads the headers of `chain` (three packets for Vorbis, two for Opus) from its first page on.
std::optional<OggChainHeaders> read_ogg_chain_headers(const OggChain& chain, const OggReadAt& read_at);

// Where to start reading `chain` to reach the granule position `target`: the last page of its audio
// (from `audio_start` on) that begins with a packet starting at or before `target`, and that
// packet's granule position (the granule of the page before, or `first_granule` for the first
// audio page). Bisection over pages, then a short walk. None when no page can be read there.
struct OggLanding {
    uint64_t pos = 0;
    uint64_t granule = 0;
};
std::optional<OggLanding> find_ogg_landing(const OggChain& chain, uint64_t audio_start, uint64_t first_granule,
                                           uint64_t target, const OggReadAt& read_at);

// A page read by find_ogg_page: where it lies and what its header says, with its lacing values.
struct OggPage {
    uint64_t pos = 0;
    uint64_t size = 0;  // header and body
    uint8_t flags = 0;  // 1: continues a packet, 2: first page of a stream, 4: last page
    int64_t granule = -1;
    uint32_t serial = 0;
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;
};

// The first whole page (its checksum right) that starts in [from, limit), searching at most one
// page's length past `from`. Counts what it reads into `*budget` and fails once that passes
// kOggScanBudgetBytes.
std::optional<OggPage> find_ogg_page(uint64_t from, uint64_t limit, const OggReadAt& read_at, uint64_t* budget);

}  // namespace orrisong::audio_format
