// Mapping chained Ogg files: the chains of real files, what a map costs, and damaged or hostile
// files (absurd granule positions, a cut last page, thousands of tiny chains), which stay bounded
// and keep a sane length through the engine as well.
#include "audio_format/ogg_chains.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_format/byte_reader.h"
#include "playback/stream/playback_stream.h"
#include "support/ogg_pages.h"
#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

std::vector<uint8_t> builtin(const std::string& name) { return test_support::read_file(test_support::fixture("builtin/" + name)); }

// Reads from memory and counts the bytes asked for.
struct CountingFile {
    std::vector<uint8_t> bytes;
    uint64_t asked = 0;
    // The returned function holds a pointer to this object, which must stay in place while it is
    // used. An offset past the end gives 0 bytes, not nullopt, so running off the file is the end
    // of the data and not a failed read.
    OggReadAt reader() {
        return [this](uint64_t offset, std::span<uint8_t> out) -> std::optional<size_t> {
            // Counts the full request even when fewer bytes come back. Nothing sets the total
            // back, so each measurement starts from a new CountingFile.
            asked += out.size();
            if (offset >= bytes.size()) return size_t(0);
            const size_t n = std::min<size_t>(out.size(), bytes.size() - offset);
            std::memcpy(out.data(), bytes.data() + offset, n);
            return n;
        };
    }
    std::optional<std::vector<OggChain>> map() { return map_ogg_chains(0, bytes.size(), reader()); }
};

using test_support::ogg_pages;
using test_support::ogg_page_size;
using test_support::reseal_ogg_page;

// Writes the granule position as 8 little-endian bytes at offset 6 of the page header; -7 becomes
// F9 followed by seven FF. The page checksum covers these bytes, so the page is resealed, or it
// would be refused as corrupt before its position mattered.
void set_granule(std::vector<uint8_t>& file, size_t pos, int64_t granule) {
    for (int i = 0; i < 8; ++i) file[pos + 6 + size_t(i)] = uint8_t(uint64_t(granule) >> (8 * i));
    reseal_ogg_page(file, pos);
}

int64_t granule_at(const std::vector<uint8_t>& file, size_t pos) { return int64_t(load_u64le(file.data() + pos + 6)); }

// `count` copies of `stream`, each with a serial number of its own, as a stream recorder saves them.
std::vector<uint8_t> chain_copies(const std::vector<uint8_t>& stream, uint32_t count) {
    std::vector<uint8_t> out;
    out.reserve(stream.size() * count);
    for (uint32_t n = 0; n < count; ++n) {
        std::vector<uint8_t> copy = stream;
        // Each page of a copy gets the same serial, as they belong to one logical stream. It sits
        // at byte 14 in little-endian order: copy 0 gets 1000, stored as E8 03 00 00. The checksum
        // is renewed after the change.
        for (size_t pos : ogg_pages(copy)) {
            for (int i = 0; i < 4; ++i) copy[pos + 14 + size_t(i)] = uint8_t((n + 1000) >> (8 * i));
            reseal_ogg_page(copy, pos);
        }
        out.insert(out.end(), copy.begin(), copy.end());
    }
    return out;
}

TEST(OggChains, FindsEveryChainOfARealFileAndReadsLittleOfAFileOfOne) {
    struct Case {
        const char* file;
        std::vector<const char*> alone;
    };
    // The chained files are the listed single files joined end to end, so each chain can be
    // checked against the file it came from.
    for (const Case& c : {Case{"chained_long.ogg", {"noise44.ogg", "sweep22.ogg", "noise48.ogg"}},
                          Case{"chained_long.opus", {"noise48.opus", "sweep22.opus"}},
                          Case{"noise44.ogg", {"noise44.ogg"}}}) {
        SCOPED_TRACE(c.file);
        CountingFile file{builtin(c.file)};
        auto chains = file.map();
        ASSERT_TRUE(chains);
        ASSERT_EQ(chains->size(), c.alone.size());
        uint64_t start = 0;
        for (size_t i = 0; i < c.alone.size(); ++i) {
            SCOPED_TRACE(c.alone[i]);
            const std::vector<uint8_t> own_file = builtin(c.alone[i]);
            const OggChain& chain = (*chains)[i];
            // Chains leave no gap and do not overlap: each starts at the summed size of the files
            // before it.
            EXPECT_EQ(chain.start, start);
            EXPECT_EQ(chain.end, start + own_file.size());
            CountingFile by_itself{own_file};
            auto own = by_itself.map();
            ASSERT_TRUE(own && own->size() == 1u);
            EXPECT_EQ(chain.sample_rate, own->front().sample_rate);
            EXPECT_EQ(chain.channels, own->front().channels);
            EXPECT_EQ(chain.preskip, own->front().preskip);
            // Read straight from the last page of the single file, so this check does not lean on
            // the mapping code.
            const int64_t last = granule_at(own_file, ogg_pages(own_file).back());
            EXPECT_EQ(chain.last_granule, uint64_t(last));
            // The pre-skip counts in the granule position but is not played: a last position of
            // 48312 with a pre-skip of 312 would leave 48000 frames.
            EXPECT_EQ(chain.frames, uint64_t(last) - chain.preskip);
            start += own_file.size();
        }
        // One stream: its first page and the file's last ones, whatever its size.
        if (c.alone.size() == 1) {
            EXPECT_LT(file.asked, 16u * 1024);
        }
    }
}

TEST(OggChains, HostileFilesStayBoundedAndGiveASaneLength) {
    const std::vector<uint8_t> source = builtin("chained_long.ogg");
    CountingFile reference{source};
    const auto truth = reference.map();
    ASSERT_TRUE(truth && truth->size() == 3u);
    const OggChain& middle = (*truth)[1];
    // The middle chain's last page, and the one before it.
    size_t last_of_middle = 0, before_last = 0;
    // Walks the pages in file order, keeping the latest and the one before it. The strict
    // comparison with the start leaves out the chain's first page.
    for (size_t pos : ogg_pages(source))
        if (pos > middle.start && pos < middle.end) {
            before_last = last_of_middle;
            last_of_middle = pos;
        }
    ASSERT_GT(before_last, middle.start);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t middle_least, middle_most;  // frames the middle chain may then be given
        uint64_t last_least, last_most;
    };
    std::vector<Case> cases;
    // The most frames a chain may claim grows with its size in bytes: a chain of 1000 bytes gets
    // at most 2,880,000.
    const uint64_t bound = (middle.end - middle.start) * 2880;
    {
        // Least and most are equal, so the middle chain must be held at exactly the bound, and the
        // last chain must keep its true length.
        Case c{"a granule position past all reason", source, bound, bound, truth->back().frames, truth->back().frames};
        set_granule(c.bytes, last_of_middle, INT64_MAX);
        cases.push_back(std::move(c));
    }
    {
        // With the last page's position unusable, the length is expected from the page before it.
        const uint64_t before = uint64_t(granule_at(source, before_last));
        Case c{"a negative granule position", source, before, before, truth->back().frames, truth->back().frames};
        set_granule(c.bytes, last_of_middle, -7);
        cases.push_back(std::move(c));
    }
    {
        // Losing 100 bytes leaves the last page incomplete, so the last chain must come out
        // shorter than before but not empty. The middle chain is untouched.
        Case c{"a cut last page", source, middle.frames, middle.frames, 1, truth->back().frames - 1};
        c.bytes.resize(c.bytes.size() - 100);
        cases.push_back(std::move(c));
    }
    test_support::TempDir dir;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingFile file{c.bytes};
        auto chains = file.map();
        ASSERT_TRUE(chains);
        ASSERT_EQ(chains->size(), 3u);
        EXPECT_EQ((*chains)[0].frames, truth->front().frames);
        EXPECT_GE((*chains)[1].frames, c.middle_least);
        EXPECT_LE((*chains)[1].frames, c.middle_most);
        EXPECT_GE((*chains)[2].frames, c.last_least);
        EXPECT_LE((*chains)[2].frames, c.last_most);

        // The engine opens it, gives it the same length, and seeks to its end without a fault.
        const std::string path = dir.file("hostile.ogg");
        test_support::write_file(path, c.bytes);
        auto stream = playback::PlaybackStream::open(path);
        ASSERT_TRUE(stream) << stream.error().text();
        ASSERT_TRUE(stream->duration_ms);
        uint64_t ns = 0;
        // Each chain is turned into time at its own sample rate, since frame counts of different
        // rates can't be added. The product fits 64 bits up to about 18 billion frames in a chain.
        for (const OggChain& chain : *chains) ns += chain.frames * 1'000'000'000 / chain.sample_rate;
        EXPECT_NEAR(double(*stream->duration_ms), double(ns / 1'000'000), 3.0);
        stream->seek(*stream->duration_ms - 200);
        stream->reset();
    }

    // Thousands of tiny chains: mapped while within the limits; past them no map, at a bounded cost.
    const std::vector<uint8_t> blip = builtin("blip.opus");
    CountingFile one{blip};
    const auto blip_chain = one.map();
    ASSERT_TRUE(blip_chain && blip_chain->size() == 1u);
    // One count lies within the chain limit and one 500 past it; the bound on bytes asked for
    // holds for both.
    for (uint32_t count : {3000u, uint32_t(kOggMaxChains) + 500}) {
        SCOPED_TRACE(count);
        CountingFile file{chain_copies(blip, count)};
        auto chains = file.map();
        // The budget may be overrun by the reads under way when it runs out, here by up to two
        // pages of the largest size.
        EXPECT_LE(file.asked, kOggScanBudgetBytes + 2 * kOggMaxPageBytes);
        const std::string path = dir.file("tiny.opus");
        test_support::write_file(path, file.bytes);
        auto stream = playback::PlaybackStream::open(path);
        ASSERT_TRUE(stream && stream->duration_ms);
        if (count <= kOggMaxChains) {
            ASSERT_TRUE(chains);
            ASSERT_EQ(chains->size(), count);
            EXPECT_EQ((*chains)[count - 1].frames, blip_chain->front().frames);
            // Each copy plays 20 ms, so 3000 of them must give 60000 ms.
            EXPECT_EQ(*stream->duration_ms, count * 20u);
        } else {
            EXPECT_FALSE(chains);
            // Without a map the file still opens, but its length may then fall short of the sum of
            // the copies. It must not exceed it.
            EXPECT_LE(*stream->duration_ms, count * 20u) << "as one stream";
        }
    }
}

}  // namespace
}  // namespace orrisong::audio_format
