/*
 * Tests a group that owns named threads: it starts them, joins those that have ended, and settles
 * what happens to the rest when it is dropped. A group made without a bound waits for its threads
 * in its destructor, while one made with a bound hands the late ones to a process-wide group of
 * lingering threads. The tests hold threads back with promises or channels and release them
 * explicitly, so the outcomes rest on order and not on timing.
 */
#include "common/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "common/channel.h"
#include "common/log.h"
#include "common/thread.h"
#include "support/test_support.h"

namespace orrisong {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;  // generous: only a fault makes a wait reach it

TEST(ThreadGroup, StartingAThreadJoinsThoseThatEnded) {
    ThreadGroup group;
    auto [done_tx, done_rx] = unbounded<int>();
    for (int i = 0; i < 20; ++i) {
        // Odd rounds use a name and even ones an empty name, so both kinds of start are covered.
        ASSERT_TRUE(group.spawn(i % 2 ? "skiffdeck-scan" : "", [tx = done_tx, i] { (void)tx.send(i); }));
        ASSERT_TRUE(done_rx.recv_until(ThreadGroup::Clock::now() + kPatience));
        // The thread has sent; it ends at once, and the next start joins it.
        ASSERT_TRUE(group.join_until(ThreadGroup::Clock::now() + kPatience));
    }
    EXPECT_EQ(group.size(), 0u);
}

TEST(ThreadGroup, JoinUntilWaitsOnlyUntilItsDeadlineForAThreadStillRunning) {
    ThreadGroup group;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(group.spawn("skiffdeck-metadata", [released] { released.wait(); }));
    // The thread cannot end before release is set, so this wait must run out and leave the thread
    // in the group.
    EXPECT_FALSE(group.join_until(ThreadGroup::Clock::now() + 20ms));
    EXPECT_EQ(group.size(), 1u);
    release.set_value();
    EXPECT_TRUE(group.join_until(ThreadGroup::Clock::now() + kPatience));
    EXPECT_EQ(group.size(), 0u);
}

TEST(ThreadGroup, AThreadEndedByAnExceptionIsLoggedAndJoined) {
    log::Capture capture;
    ThreadGroup group;
    ASSERT_TRUE(group.spawn("skiffdeck-artwork", [] { throw std::runtime_error("boom"); }));
    // An int is no std::exception, yet it must be caught and logged as well, or the process would
    // terminate.
    ASSERT_TRUE(group.spawn("", [] { throw 7; }));
    EXPECT_TRUE(group.join_until(ThreadGroup::Clock::now() + kPatience));
    const auto records = capture.find("thread ended by an exception");
    ASSERT_EQ(records.size(), 2u);
    // The two threads may log in either order, so the record is picked by its thread name.
    EXPECT_EQ(records[0].field("thread") == "skiffdeck-artwork" ? records[0].field("error")
                                                               : records[1].field("error"),
              "boom");
}

TEST(ThreadGroup, DroppingTheGroupWaitsForItsThreads) {
    // Declared outside the group's block, because the thread writes to it while the group is being
    // destroyed.
    std::atomic<bool> finished{false};
    auto [go_tx, go_rx] = bounded<int>(1);
    // The thread is let go from outside while the group below is being dropped.
    std::thread releaser([tx = std::move(go_tx)] {
        std::this_thread::sleep_for(20ms);  // makes the drop really wait; the result does not depend on it
        (void)tx.send(1);
    });
    {
        ThreadGroup group;
        ASSERT_TRUE(group.spawn("skiffdeck-find-orrisong", [rx = std::move(go_rx), &finished]() mutable {
            (void)rx.recv();
            finished = true;
        }));
    }
    EXPECT_TRUE(finished);
    releaser.join();
}

TEST(ThreadGroup, ABoundedGroupHandsAThreadStillRunningToTheLingeringThreads) {
    log::Capture capture;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The lingering group is shared by the whole process, so other tests may have left threads in
    // it; sizes are compared with this starting value.
    const size_t lingering_before = lingering_threads().size();
    const auto start = ThreadGroup::Clock::now();
    {
        ThreadGroup group(std::chrono::milliseconds(30));
        ASSERT_TRUE(group.spawn("skiffdeck-audio-open", [released] { released.wait(); }));
        // This thread ends at once and so must not be handed over with the blocked one.
        ASSERT_TRUE(group.spawn("skiffdeck-audio-open", [] {}));
    }
    EXPECT_GE(ThreadGroup::Clock::now() - start, 30ms);  // it did wait its bound
    EXPECT_EQ(lingering_threads().size(), lingering_before + 1);  // the ended one was joined
    EXPECT_EQ(capture.count("threads still running at their owner's end; joined once they end"), 1u);
    // Without this the handed-over thread would never end, and the wait below would run to its
    // limit.
    release.set_value();
    EXPECT_TRUE(test_support::wait_until([&] {
        lingering_threads().join_until(ThreadGroup::Clock::now() + 10ms);
        // At most, not equal: threads left from earlier may end and be joined in the same rounds.
        return lingering_threads().size() <= lingering_before;
    }, kPatience));
}

}  // namespace
}  // namespace orrisong
