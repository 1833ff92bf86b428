// The framework-backed frame decoder on its own, fed frames of a real file cut out by hand.
#include "audio_format/ape/ape_frame_decoder.h"

#include <gtest/gtest.h>

#include "ape_test_files.h"
#include "support/same_samples.h"
#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

// Keeps a whole file in memory beside its parsed header and cuts compressed frames out of it, so
// the frame decoder can be tested without the reader.
struct FileFrames {
    ApeHeader header;
    std::vector<uint8_t> file;

    // Frame n as the reader sends it: from the word boundary before it to 4 bytes past its end.
    std::vector<uint8_t> frame(uint32_t n, uint32_t* skip) const {
        // Alignment counts from frame 0, not from the start of the file: a frame 102 bytes past
        // frame 0 gets a skip of 2 and is copied from byte 100. The decoder needs the skip to find
        // where the frame begins.
        uint64_t start = header.frame_offset(n);
        *skip = static_cast<uint32_t>((start - header.frame_offset(0)) % 4);
        // The last frame has no successor to mark its end, so it runs to the file size. The 4
        // extra bytes are then clamped to what is held, or the copy would run past the vector.
        uint64_t end = n + 1 < header.total_frames ? header.frame_offset(n + 1) : header.file_size;
        end = std::min<uint64_t>(end + 4, file.size());
        return {file.begin() + static_cast<std::ptrdiff_t>(start - *skip), file.begin() + static_cast<std::ptrdiff_t>(end)};
    }
    // The last frame has a block count of its own; the frames before it are full.
    uint64_t blocks(uint32_t n) const {
        return n + 1 == header.total_frames ? header.final_frame_blocks : header.blocks_per_frame;
    }
    ApeStreamParams params() const {
        return {header.version, header.channels, header.bits_per_sample, header.compression_level,
                header.format_flags, header.sample_rate};
    }
};

FileFrames load(const std::string& name) {
    FileFrames f;
    f.file = test_support::read_file(test_support::fixture(name));
    auto source = BufferedSource::from_bytes(f.file);
    auto header = parse_ape_header(*source);
    EXPECT_TRUE(header);
    // After a failed parse the header keeps its defaults, so callers check total_frames before
    // cutting frames.
    if (header) f.header = *header;
    return f;
}

std::vector<uint8_t> source_frame(const std::vector<uint8_t>& wav, const ApeHeader& h, uint32_t n, uint64_t blocks) {
    // Frames before n are full, so the start uses blocks_per_frame and only the length uses the
    // frame's own count. With 73728 blocks of 4 bytes, frame 2 starts at byte 589824.
    size_t begin = size_t{n} * h.blocks_per_frame * h.block_align;
    return {wav.begin() + static_cast<std::ptrdiff_t>(begin),
            wav.begin() + static_cast<std::ptrdiff_t>(begin + blocks * h.block_align)};
}

TEST(ApeFrameDecoder, DecodesARunFromAnyFrameAndRecoversAfterABadOne) {
    const FileFrames f = load("ape/2_16_c2.ape");
    ASSERT_EQ(f.header.total_frames, 3u);
    const std::vector<uint8_t> wav = ape_test::wav_samples(test_support::fixture("ape/src_2_16.wav"));

    // A run that starts at the second frame.
    auto run = create_ape_frame_decoder(f.params());
    ASSERT_TRUE(run);
    // This instance never sees frame 0, as after a seek. Frame 2 then follows on the same
    // instance, so what frame 1 leaves behind must not disturb it.
    for (uint32_t n : {1u, 2u}) {
        uint32_t skip = 0;
        auto bytes = f.frame(n, &skip);
        auto pcm = run->decode(bytes, skip, f.blocks(n));
        ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(pcm)) << std::get<std::string>(pcm);
        EXPECT_TRUE(test_support::same_samples(std::get<std::vector<uint8_t>>(pcm),
                                               source_frame(wav, f.header, n, f.blocks(n)), f.header.block_align))
            << "frame " << n;
    }

    // A damaged frame is refused with a reason; the same instance then decodes the next one.
    auto damaged_run = create_ape_frame_decoder(f.params());
    uint32_t skip = 0;
    auto damaged = f.frame(1, &skip);
    // XOR with a non-zero value changes each byte in the range. The first 100 bytes stay intact,
    // so the damage lies inside the frame and not at its start.
    for (size_t i = 100; i < 3000; ++i) damaged[i] ^= 0xA5;
    // decode answers with either samples or a reason as text, so the alternative held tells
    // success from refusal.
    auto refused = damaged_run->decode(damaged, skip, f.blocks(1));
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_FALSE(std::get<std::string>(refused).empty());
    auto next = f.frame(2, &skip);
    auto pcm = damaged_run->decode(next, skip, f.blocks(2));
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(pcm)) << std::get<std::string>(pcm);
    EXPECT_TRUE(test_support::same_samples(std::get<std::vector<uint8_t>>(pcm),
                                           source_frame(wav, f.header, 2, f.blocks(2)), f.header.block_align));

    // Nothing to decode at all.
    EXPECT_TRUE(std::holds_alternative<std::string>(damaged_run->decode({}, 0, f.blocks(0))));
}

TEST(ApeFrameDecoder, CreatesOnlyStreamsItPlays) {
    struct Case {
        uint16_t channels, bits;
        bool plays;
    } cases[] = {
        {1, 8, true},   {2, 8, true},    {1, 16, true},  {2, 16, true}, {1, 24, true}, {2, 24, true},
        {0, 16, false}, {3, 16, false},  {6, 16, false}, {1, 32, false}, {2, 12, false},
    };
    // Support is settled at creation: a combination that can't be played gives a null pointer, not
    // a decoder that fails on its first frame.
    for (const Case& c : cases) {
        ApeStreamParams p{3990, c.channels, c.bits, 2000, 0, 44100};
        EXPECT_EQ(create_ape_frame_decoder(p) != nullptr, c.plays) << c.channels << " channels, " << c.bits << " bits";
    }
    EXPECT_EQ(create_ape_frame_decoder({3990, 2, 16, 2500, 0, 44100}), nullptr);  // not a compression level
}

}  // namespace
}  // namespace orrisong::audio_format
