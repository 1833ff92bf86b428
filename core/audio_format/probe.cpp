/*
 * Identifies a byte stream by sliding over it one byte at a time and asking the registered entries
 * about each position. Registration fills the tier lists and a table of two-byte prefixes; the
 * scan checks that table before it compares whole markers and runs score callbacks. format()
 * repeats the scan after each tag block, gathering metadata, until a container entry takes over
 * the source. Registration must be finished before probing, since a match points into the tier
 * lists.
 */
#include "audio_format/probe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orrisong::audio_format {

MediaResult<ProbeScore> score_always_supported(ByteReader&) { return ProbeScore::with_confidence(255); }

void FormatProbe::register_entry(ProbeEntry entry, int tier) {
    if (tier < 0 || tier >= kTiers) std::abort();
    for (const auto& marker : entry.markers) {
        if (marker.size() < 2 || marker.size() > 16) std::abort();
        // The first byte is the high half of a 16-bit index: "wvpk" sets bit 0x7776. The length
        // check above is what makes marker[1] valid.
        prefix_filter_.set(size_t(marker[0]) << 8 | marker[1]);
    }
    tiers_[static_cast<size_t>(tier)].push_back(std::move(entry));
}

MediaResult<std::optional<FormatProbe::Match>> FormatProbe::scan(BufferedSource& source) const {
    const uint64_t start = source.pos();
    // window holds the stream bytes [window_pos, window_pos + window.size())
    // Room for the two score windows read ahead, once: grown in chunks instead, the first chunk was
    // copied into a second, fresh buffer on every open.
    std::vector<uint8_t> window;
    window.reserve(2 * kScoreWindow);
    uint64_t window_pos = start;
    bool at_end = false;
    const size_t chunk = kScoreWindow;

    auto top_up = [&](size_t need_end) -> MediaResult<void> {
        // A read may deliver less than a chunk, so this loops until need_end is reached; only a
        // read of 0 bytes counts as the end. Trimming to old + n keeps the unfilled zeros from
        // being probed as data.
        while (!at_end && window.size() < need_end) {
            size_t old = window.size();
            window.resize(old + chunk);
            TRY(size_t n, source.read(std::span<uint8_t>(window.data() + old, chunk)));
            window.resize(old + n);
            if (n == 0) at_end = true;
        }
        return {};
    };

    for (uint64_t offset = 0; offset < kMaxScanBytes; ++offset) {
        uint64_t position = start + offset;
        size_t local = static_cast<size_t>(position - window_pos);
        // Keep a full score window ahead of the candidate; drop what lies far behind.
        if (local + kScoreWindow > window.size() && !at_end) {
            // With 131072 bytes held, the refill first fires at local 65537: that many bytes go,
            // 65535 stay, and the candidate becomes index 0.
            if (local > kScoreWindow) {
                window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(local));
                window_pos = position;
                local = 0;
            }
            TRY_VOID(top_up(local + 2 * kScoreWindow));
        }
        if (local + 2 > window.size()) break;
        // A set bit only means that some marker starts with this pair; the full comparison
        // follows. A clear bit rules out every entry.
        if (!prefix_filter_.test(size_t(window[local]) << 8 | window[local + 1])) continue;

        std::span<const uint8_t> here(window.data() + local, window.size() - local);
        for (const auto& tier : tiers_) {
            for (const ProbeEntry& entry : tier) {
                // Such a container would begin before the scan did. Skipping it also keeps the
                // subtraction in format() from wrapping below zero.
                if (entry.marker_offset > offset) continue;
                bool marked = std::any_of(entry.markers.begin(), entry.markers.end(), [&](const auto& m) {
                    return m.size() <= here.size() && std::memcmp(m.data(), here.data(), m.size()) == 0;
                });
                if (!marked) continue;
                // A fresh reader for each entry, so bytes one callback consumed are there again
                // for the next.
                ByteReader reader(here);
                auto score = entry.score ? entry.score(reader) : score_always_supported(reader);
                if (!score) {
                    if (score.error().is_unexpected_eof()) continue;
                    return std::move(score).take_failure();
                }
                if (score->supported) return std::optional<Match>(Match{&entry, position});
            }
        }
    }
    return std::optional<Match>();
}

MediaResult<std::unique_ptr<ContainerReader>> FormatProbe::format(const Hint&, SourcePtr source,
                                                                  ReaderSettings reader_settings,
                                                                  TagBlockSettings tag_settings) const {
    while (true) {
        TRY(std::optional<Match> match, scan(*source));
        if (!match) return fail(MediaError::unsupported("no suitable format reader found"));
        const ProbeEntry& entry = *match->entry;

        if (entry.kind == ProbeEntryKind::Container) {
            // The scan has read ahead, so the source must be moved back. A marker found at 4 with
            // marker_offset 4 gives a container start of 0.
            TRY_VOID(source->seek_to(match->position - entry.marker_offset));
            return entry.reader_factory(std::move(source), std::move(reader_settings));
        }

        TRY_VOID(source->seek_to(match->position));
        TRY(std::unique_ptr<TagBlockReader> tag_reader, entry.tag_block_factory(std::move(source), tag_settings));
        // The tag reader owns the source during the read; it is taken back below even when the
        // read failed, so probing can go on.
        auto revision = tag_reader->read_all();
        if (revision) reader_settings.metadata.push_back(std::move(*revision));
        source = tag_reader->into_source();
        // A reader that did not move past its marker must not be matched again.
        if (source->pos() <= match->position) TRY_VOID(source->seek_to(match->position + 1));
    }
}

}  // namespace orrisong::audio_format
