/*
 * Checks that OrderedReaders hands out answers in request order although several threads read the
 * files. Each test supplies a read function that records or delays its calls, and a deliver
 * callback that notes the index it gets and returns whether to go on. What the threads share in
 * the tests is guarded by a mutex or atomic, except where a single thread is expected to read.
 */
#include "library/ordered_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

namespace skiffdeck::library {
namespace {

std::vector<MetadataRequest> requests(size_t count) {
    std::vector<MetadataRequest> batch;
    for (size_t i = 0; i < count; ++i) batch.push_back(MetadataRequest{100 + i, "/music/" + std::to_string(i) + ".flac"});
    return batch;
}

// Puts the path in the title, so an answer shows which file it was read from.
TrackMeta meta_of(const std::string& path) {
    TrackMeta meta;
    meta.title = path;
    return meta;
}

TEST(OrderedReaders, AnswersComeInRequestOrderWhenLaterFilesAreReadFirst) {
    // The first file is read only once the next three are: its answer is the last to be ready.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> read;
    std::vector<std::string> finished;
    std::set<std::thread::id> threads;
    const auto batch = requests(40);
    OrderedReaders readers(3, "test-reader", [&](const std::string& path) {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        if (path == batch[0].path) {
            // The wait releases the mutex, letting the other threads record their reads; the 20
            // seconds turn a missing thread into a failure instead of a hang.
            const bool others = changed.wait_for(lock, std::chrono::seconds(20), [&] {
                return read.count(batch[1].path) && read.count(batch[2].path) && read.count(batch[3].path);
            });
            EXPECT_TRUE(others);
        }
        read.insert(path);
        finished.push_back(path);
        changed.notify_all();
        return meta_of(path);
    });
    std::vector<size_t> delivered;
    // The index refers to the batch, and returning true asks for the next answer.
    EXPECT_TRUE(readers.run(batch, [&](size_t index, TrackMeta meta) {
        EXPECT_EQ(meta, meta_of(batch[index].path));
        delivered.push_back(index);
        return true;
    }));
    std::vector<size_t> in_order(batch.size());
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(delivered, in_order);
    // Proves that the reads really finished out of order, without which the order check above
    // would show little.
    EXPECT_NE(finished.front(), batch[0].path);
    EXPECT_EQ(readers.helpers_running(), 3u);
    EXPECT_GT(threads.size(), 1u);

    // The next batch is read by the same helpers, in order again.
    delivered.clear();
    // These paths repeat the first five of the earlier batch. Files 1 to 3 are already in the read
    // set, so the first read finds its condition met and does not wait.
    const auto second = requests(5);
    EXPECT_TRUE(readers.run(second, [&](size_t index, TrackMeta meta) {
        EXPECT_EQ(meta, meta_of(second[index].path));
        delivered.push_back(index);
        return true;
    }));
    EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(readers.helpers_running(), 3u);
}

TEST(OrderedReaders, ARefusedAnswerEndsTheBatchOnceTheReadsUnderWayAreDone) {
    std::atomic<int> reading{0};
    const auto batch = requests(200);
    OrderedReaders readers(3, "test-reader", [&](const std::string& path) {
        ++reading;
        std::this_thread::yield();
        --reading;
        return meta_of(path);
    });
    size_t delivered = 0;
    // Indexes 0 and 1 are accepted and 2 is refused, hence three deliveries out of 200 requests.
    EXPECT_FALSE(readers.run(batch, [&](size_t index, TrackMeta) {
        ++delivered;
        return index < 2;
    }));
    EXPECT_EQ(delivered, 3u);
    EXPECT_EQ(reading.load(), 0);  // no helper still reads a file of the ended batch
}

TEST(OrderedReaders, ASingleFileIsReadWithoutHelpers) {
    std::set<std::thread::id> threads;
    OrderedReaders readers(3, "test-reader", [&](const std::string& path) {
        // No lock: one file is expected to be read on the calling thread, as checked below.
        threads.insert(std::this_thread::get_id());
        return meta_of(path);
    });
    const auto batch = requests(1);
    EXPECT_TRUE(readers.run(batch, [](size_t, TrackMeta) { return true; }));
    EXPECT_EQ(readers.helpers_running(), 0u);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});

    // Without helpers at all, a batch is read here in order.
    OrderedReaders alone(0, "test-reader", meta_of);
    const auto many = requests(10);
    size_t next = 0;
    // A wrong index returns false, which ends the batch and makes run fail.
    EXPECT_TRUE(alone.run(many, [&](size_t index, TrackMeta) { return index == next++; }));
    EXPECT_EQ(next, many.size());
}

}  // namespace
}  // namespace skiffdeck::library
