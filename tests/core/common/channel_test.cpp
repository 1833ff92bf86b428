/*
 * Checks when each end of a channel learns that the other is gone, and how one wait covers several
 * receivers. Senders are counted handles: the receiver sees the disconnect once the last one is
 * destroyed or replaced, after the queued values are drained. To drop an end early, a test moves
 * it into a local of a short block, because a structured binding otherwise lives until its scope
 * ends. Calls that must block run on a second thread, joined before the closing checks.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace orrisong {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ReceiverDrainsThenSeesDisconnectWhenSendersGo) {
    auto [tx, rx] = unbounded<int>();
    {
        // The copy's end at the closing brace must not disconnect the channel, because tx still
        // holds it.
        Sender<int> second = tx;
        EXPECT_TRUE(second.send(1));
    }
    EXPECT_TRUE(tx.send(2));
    { auto gone = std::move(tx); }
    // Both values were queued before the last sender went, so they come out in sending order
    // before the receiver reports the disconnect.
    EXPECT_EQ(*rx.recv(), 1);
    EXPECT_EQ(*rx.try_recv(), 2);
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv_timeout(10ms).error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = unbounded<std::string>();
    EXPECT_TRUE(tx.is_connected());
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("x"));
    EXPECT_FALSE(tx.is_connected());
    EXPECT_EQ(tx.try_send("y"), TrySendResult::Disconnected);
}

enum class Assign { Empty, Copy, Move };

// Assigns in a function template, as the worker test harness does: the assignment `sender = {}` must
// let go of the old sender there as well.
template <class Unused>
void assign(Sender<int>& target, Sender<int>& source, Assign how) {
    switch (how) {
        case Assign::Empty: target = {}; break;
        case Assign::Copy: target = source; break;
        case Assign::Move: target = std::move(source); break;
    }
}

TEST(Channel, AssigningToASenderLetsGoOfTheChannelItHeld) {
    for (const auto how : {Assign::Empty, Assign::Copy, Assign::Move}) {
        SCOPED_TRACE(int(how));
        auto [tx_a, rx_a] = unbounded<int>();
        auto [tx_b, rx_b] = unbounded<int>();
        // In the Move case tx_b is left without a channel, so dropping it below takes no sender
        // away.
        assign<void>(tx_a, tx_b, how);
        EXPECT_TRUE(rx_a.is_disconnected());  // its only sender was replaced
        EXPECT_EQ(bool(tx_a), how != Assign::Empty);
        if (how != Assign::Empty) {
            EXPECT_TRUE(tx_a.send(1));
            EXPECT_EQ(*rx_b.try_recv(), 1);
        }
        // A copy counts as one more sender, a moved sender as the same one.
        { auto gone = std::move(tx_b); }
        // After Empty, tx_b was the last sender of channel b. After Copy or Move, tx_a still holds
        // that channel.
        EXPECT_EQ(rx_b.is_disconnected(), how == Assign::Empty);
        { auto gone = std::move(tx_a); }
        EXPECT_TRUE(rx_b.is_disconnected());
    }
    // Assigning a sender to itself keeps it, counted once.
    for (const auto how : {Assign::Copy, Assign::Move}) {
        auto [tx, rx] = unbounded<int>();
        // Source and target are one object here. Letting go of the old channel first would lose
        // it, and counting it twice would keep rx connected after tx is gone.
        assign<void>(tx, tx, how);
        EXPECT_TRUE(tx.send(2));
        EXPECT_EQ(*rx.try_recv(), 2);
        { auto gone = std::move(tx); }
        EXPECT_TRUE(rx.is_disconnected());
    }
}

TEST(Channel, ReceiveWithDeadlineTimesOut) {
    auto [tx, rx] = unbounded<int>();
    auto before = Clock::now();
    EXPECT_EQ(rx.recv_until(before + 20ms).error(), RecvError::Timeout);
    EXPECT_GE(Clock::now() - before, 20ms);
    // Empty, not Disconnected, because tx is still alive.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(Channel, BoundedSenderBlocksWhenFullAndWakesWhenReceiverGoes) {
    auto [tx, rx] = bounded<int>(1);
    EXPECT_EQ(tx.try_send(1), TrySendResult::Sent);
    EXPECT_EQ(tx.try_send(2), TrySendResult::Full);
    EXPECT_EQ(tx.send_until(2, Clock::now() + 10ms), TrySendResult::Full);

    std::atomic<bool> returned{false};
    // Starts as true so that the false checked below must come from send. It is a plain bool
    // because it is read only after the join, while returned is read as the thread runs.
    bool sent = true;
    std::thread blocked([&, tx = tx] {
        sent = tx.send(3);
        returned = true;
    });
    // Wait until the sender is counted as blocked. If the receiver went earlier, send could fail
    // without ever having waited.
    ASSERT_TRUE(test_support::wait_until([&tx = tx] { return tx.blocked_senders() == 1; }, 10s));
    EXPECT_FALSE(returned);
    { auto gone = std::move(rx); }
    blocked.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(sent);
}

TEST(Channel, BoundedChannelCarriesASequenceAcrossThreadsInOrder) {
    auto [tx, rx] = bounded<int>(4);
    constexpr int kCount = 20000;
    // The closure owns the only sender, so the channel disconnects when the thread is done with
    // it. With room for 4 values, the producer cannot run far ahead of the receiver.
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < kCount; ++i) ASSERT_TRUE(tx.send(i));
    });
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(*rx.recv(), i);
    producer.join();
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Select, ReportsTheReadyReceiverOrTheDeadline) {
    auto [tx_a, rx_a] = unbounded<int>();
    auto [tx_b, rx_b] = unbounded<std::string>();
    Select select;
    size_t a = select.add(rx_a);
    size_t b = select.add(rx_b);

    EXPECT_FALSE(select.ready_until(Clock::now() + 10ms).has_value());

    std::thread later([tx = tx_b] {
        std::this_thread::sleep_for(20ms);
        tx.send("hello");
    });
    auto ready = select.ready_until(Clock::now() + 5s);
    later.join();
    ASSERT_TRUE(ready.has_value());
    // The selection only names the ready receiver by the index add gave it; the value stays queued
    // until try_recv takes it.
    EXPECT_EQ(*ready, b);
    EXPECT_EQ(*rx_b.try_recv(), "hello");

    { auto gone = std::move(tx_a); }
    // A disconnect also makes a receiver ready. Channel b is drained but still has tx_b, so only a
    // can be reported.
    ready = select.ready_until(Clock::now() + 5s);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(*ready, a);
    EXPECT_EQ(rx_a.try_recv().error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace orrisong
