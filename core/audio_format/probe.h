// FormatProbe: finds the container reader for a byte stream. Entries are grouped in tiers 0, 1
// and 2; at each candidate position the tiers are consulted in that order and, within a tier, the
// entries in registration order. An entry is a candidate when one of its start markers equals the
// bytes at the position, and is taken when its score callback says supported. A tag-block entry
// that is taken reads its block, keeps the revision (a failed read costs only that revision) and
// probing goes on after the block; a container entry ends the probe with its reader.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_format/byte_reader.h"
#include "audio_format/interfaces.h"

namespace orrisong::audio_format {

struct ProbeScore {
    bool supported = false;
    uint8_t confidence = 0;

    static ProbeScore unsupported() { return {false, 0}; }
    static ProbeScore with_confidence(uint8_t c) { return {true, c}; }
};

// A score callback reads from the probe's buffered bytes, positioned at the matched marker. Running
// out of bytes (an unexpected-end-of-data error) means no match; any other error ends the probe.
using ScoreCallback = std::function<MediaResult<ProbeScore>(ByteReader&)>;

MediaResult<ProbeScore> score_always_supported(ByteReader&);

enum class ProbeEntryKind : uint8_t { Container, TagBlock };

struct ProbeEntry {
    ProbeEntryKind kind = ProbeEntryKind::Container;
    ContainerInfo info;
    ReaderFactory reader_factory;      // Container entries
    TagBlockFactory tag_block_factory; // TagBlock entries
    std::vector<std::string> extensions;
    std::vector<std::string> mime_types;
    std::vector<std::vector<uint8_t>> markers;  // each 2 to 16 bytes
    ScoreCallback score;
    // Bytes between the start of the container and its marker (a marker that is not the first
    // thing in the file, such as an MP4 "ftyp" after its box size).
    uint32_t marker_offset = 0;
};

struct Hint {
    std::optional<std::string> extension;  // lower case, without the dot
    std::optional<std::string> mime_type;
};

class FormatProbe {
public:
    static constexpr int kTiers = 3;
    // How far past its start the probe looks for a marker before giving up.
    static constexpr uint64_t kMaxScanBytes = 1 << 20;
    // Bytes past a candidate position that a score callback can see.
    static constexpr size_t kScoreWindow = 64 * 1024;

    // Aborts on a marker shorter than 2 or longer than 16 bytes, or a tier outside 0 to 2.
    void register_entry(ProbeEntry entry, int tier);

    // Probes from the source's current position and returns the reader of the entry that matched.
    // Refuses with Unsupported "no suitable format reader found" when none does.
    MediaResult<std::unique_ptr<ContainerReader>> format(const Hint& hint, SourcePtr source,
                                                         ReaderSettings reader_settings,
                                                         TagBlockSettings tag_settings) const;

    // Entries of a tier, in registration order.
    const std::vector<ProbeEntry>& entries(int tier) const { return tiers_.at(static_cast<size_t>(tier)); }

private:
    struct Match {
        const ProbeEntry* entry;
        uint64_t position;  // stream position of the marker
    };
    // Scans for the first taken entry at or after the source's position.
    MediaResult<std::optional<Match>> scan(BufferedSource& source) const;

    std::array<std::vector<ProbeEntry>, kTiers> tiers_;
    std::bitset<65536> prefix_filter_;  // first two bytes of every marker
};

}  // namespace orrisong::audio_format
