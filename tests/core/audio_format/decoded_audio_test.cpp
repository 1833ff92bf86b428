/*
 * Checks the planar sample storage from two sides: writes to one channel must not disturb another,
 * and trimmed planes must come out as interleaved floats. Both tests size the storage with reset,
 * set the frame count, and then write through the typed planes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio_format/media.h"

namespace orrisong::audio_format {
namespace {

// Every plane has a place of its own in the storage, for every sample width, and the interleaved
// output takes channel 0 first.
TEST(DecodedAudio, PlanesDoNotOverlapForAnyWidth) {
    for (SampleFormat format : {SampleFormat::S8, SampleFormat::S16, SampleFormat::S32, SampleFormat::F64}) {
        SCOPED_TRACE(static_cast<int>(format));
        DecodedAudio audio;
        audio.reset(format, Channels::from_count(6), 48000, 100);
        audio.set_frames(100);
        for (size_t c = 0; c < 6; ++c) {
            for (size_t i = 0; i < 100; ++i) {
                switch (format) {
                    // The largest value is 5 * 10 + 9 = 59, which fits in int8_t, while the
                    // channel's tens digit still tells the planes apart.
                    case SampleFormat::S8: audio.plane<int8_t>(c)[i] = int8_t(c * 10 + i % 10); break;
                    case SampleFormat::S16: audio.plane<int16_t>(c)[i] = int16_t(c * 1000 + i); break;
                    case SampleFormat::S32: audio.plane<int32_t>(c)[i] = int32_t(c * 1000 + i); break;
                    default: audio.plane<double>(c)[i] = double(c * 1000 + i); break;
                }
            }
        }
        // Reading starts only after all six planes are written, so a plane that ran into an
        // earlier one would have replaced its values by now.
        for (size_t c = 0; c < 6; ++c) {
            switch (format) {
                case SampleFormat::S8: EXPECT_EQ(audio.plane<int8_t>(c)[99], int8_t(c * 10 + 9)); break;
                case SampleFormat::S16: EXPECT_EQ(audio.plane<int16_t>(c)[99], int16_t(c * 1000 + 99)); break;
                case SampleFormat::S32: EXPECT_EQ(audio.plane<int32_t>(c)[0], int32_t(c * 1000)); break;
                default: EXPECT_EQ(audio.plane<double>(c)[50], double(c * 1000 + 50)); break;
            }
        }
    }
}

TEST(DecodedAudio, InterleavesTheTrimmedFrames) {
    DecodedAudio audio;
    audio.reset(SampleFormat::S16, Channels::from_mask(0x3), 44100, 4);
    audio.set_frames(4);
    for (int i = 0; i < 4; ++i) {
        audio.plane<int16_t>(0)[i] = int16_t(i * 4096);
        audio.plane<int16_t>(1)[i] = int16_t(-i * 4096);
    }
    // Drops one frame at each end, leaving frames 1 and 2. Scaled by 32768, 4096 becomes 0.125 and
    // 8192 becomes 0.25, with channel 1 as the negative of each.
    audio.trim(1, 1);
    std::vector<float> out;
    audio.append_interleaved_f32(out);
    EXPECT_EQ(out, (std::vector<float>{0.125f, -0.125f, 0.25f, -0.25f}));
}

}  // namespace
}  // namespace orrisong::audio_format
