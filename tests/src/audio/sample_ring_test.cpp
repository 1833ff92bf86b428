/*
 * Checks the sample ring's bookkeeping by writing known sequences at the producer end and
 * comparing what the consumer end hands back. The first two tests run on one thread, where the
 * counts of free and queued samples can be predicted exactly. The last gives each end its own
 * thread, so only the order and values of the samples are checked there. Both sides ask for the
 * available count before each transfer and move no more than that.
 */
#include "audio/sample_ring.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace skiffdeck::audio {
namespace {

TEST(SampleRing, FullAndEmptyAreToldApartAndPositionsWrap) {
    auto [producer, consumer] = make_sample_ring(kRingCapacity);
    EXPECT_EQ(producer.writable(), kRingCapacity);
    EXPECT_EQ(consumer.readable(), 0u);
    EXPECT_FALSE(consumer.pop().has_value());

    std::vector<float> block(kRingCapacity);
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(i);
    producer.write(block);
    EXPECT_EQ(producer.writable(), 0u);
    EXPECT_EQ(consumer.readable(), kRingCapacity);

    // Drain in uneven pieces, refill across the end of the buffer, until 192000 samples have passed.
    size_t expected = 0, written = kRingCapacity;
    while (expected < 2 * kRingCapacity) {
        size_t n = std::min<size_t>(consumer.readable(), 7001);
        // The running counter carries on between callback calls, so the check holds even if a read
        // arrives in several pieces.
        consumer.read(n, [&](const float* p, size_t count, size_t) {
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(p[i], float(expected++ % kRingCapacity));
        });
        // The second limit stops refilling at two capacities in total, so the last read leaves the
        // ring empty for the final checks.
        size_t room = std::min(producer.writable(), 2 * kRingCapacity - written);
        std::vector<float> more(room);
        for (size_t i = 0; i < room; ++i) more[i] = float((written + i) % kRingCapacity);
        producer.write(more);
        written += room;
    }
    EXPECT_EQ(consumer.readable(), 0u);
    EXPECT_EQ(producer.writable(), kRingCapacity);
}

TEST(SampleRing, EitherSideMayBeReleasedFirst) {
    for (bool producer_first : {true, false}) {
        auto [producer, consumer] = make_sample_ring(16);
        std::vector<float> four(4, 1.0f);
        producer.write(four);
        if (producer_first) {
            producer.release();
            EXPECT_EQ(consumer.readable(), 4u);  // the ring outlives the producer
            consumer.release();
        } else {
            consumer.release();
            // Releasing the consumer frees no room: the four unread samples still count, leaving
            // 16 - 4 = 12.
            EXPECT_EQ(producer.writable(), 12u);
            producer.release();
        }
    }
}

TEST(SampleRing, CarriesANumberedSequenceAcrossTwoThreadsIntact) {
    auto [producer, consumer] = make_sample_ring(kRingCapacity);
    constexpr uint64_t kTotal = 100'000'000;
    std::thread writer([p = std::move(producer)]() mutable {
        std::mt19937 rng(1);
        std::vector<float> chunk(5000);
        uint64_t next = 0;
        while (next < kTotal) {
            size_t want = std::min<uint64_t>(1 + rng() % chunk.size(), kTotal - next);
            // Only this thread adds samples, so the room can only grow between this check and the
            // write.
            size_t n = std::min(want, p.writable());
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            for (size_t i = 0; i < n; ++i) chunk[i] = float((next + i) & 0xFFFFFF);  // exact in a float
            p.write(std::span<const float>(chunk.data(), n));
            next += n;
        }
    });
    std::mt19937 rng(2);
    uint64_t seen = 0;
    // Mismatches are collected in a flag rather than ending the test, because the writer needs the
    // ring drained to finish and must be joined.
    bool intact = true;
    while (seen < kTotal) {
        size_t n = std::min<size_t>(consumer.readable(), 1 + rng() % 7000);
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        consumer.read(n, [&](const float* p, size_t count, size_t) {
            for (size_t i = 0; i < count; ++i) intact &= p[i] == float((seen + i) & 0xFFFFFF);
            seen += count;
        });
    }
    writer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(seen, kTotal);
}

}  // namespace
}  // namespace skiffdeck::audio
