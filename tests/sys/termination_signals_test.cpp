#include "sys/termination_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include "common/thread.h"

namespace skiffdeck::sys {
namespace {

// The disposition of a signal now.
void (*handler_of(int signal_number))(int) {
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler;
}

TEST(TerminationWatch, TheFirstSignalIsHandedToItsThreadAndTheNextOneWouldEndTheProcess) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        std::promise<std::pair<int, std::string>> seen;
        auto received = seen.get_future();
        {
            auto watch = TerminationWatch::start([&](int number) {
                seen.set_value({number, std::string(orrisong::current_thread_name())});
            });
            ASSERT_TRUE(watch) << watch.error().text();
            EXPECT_NE(handler_of(SIGTERM), SIG_DFL);
            EXPECT_NE(handler_of(SIGINT), SIG_DFL);
            EXPECT_NE(handler_of(SIGHUP), SIG_DFL);
            ASSERT_EQ(::raise(signal_number), 0);  // the process lives on
            ASSERT_EQ(received.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            const auto [number, thread] = received.get();
            EXPECT_EQ(number, signal_number);
            EXPECT_EQ(thread, "skiffdeck-signals");
            EXPECT_EQ(handler_of(signal_number), SIG_DFL);  // a second one takes the default action
        }
        // Gone: every default action is back.
        EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
        EXPECT_EQ(handler_of(SIGINT), SIG_DFL);
        EXPECT_EQ(handler_of(SIGHUP), SIG_DFL);
    }
}

// A launch under nohup: the hang-up stays ignored while the watch lives and after it, so the player
// outlives its terminal; the other signals are watched as ever.
TEST(TerminationWatch, AnIgnoredHangUpStaysIgnored) {
    ASSERT_NE(std::signal(SIGHUP, SIG_IGN), SIG_ERR);
    bool called = false;
    {
        auto watch = TerminationWatch::start([&](int) { called = true; });
        ASSERT_TRUE(watch) << watch.error().text();
        EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
        EXPECT_NE(handler_of(SIGTERM), SIG_DFL);
        ASSERT_EQ(::raise(SIGHUP), 0);
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

TEST(TerminationWatchDeathTest, AProcessThatDoesNotCloseInTimeEndsByTheSignalAfterAll) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto watch = TerminationWatch::start([](int) {}, std::chrono::milliseconds(100));
            if (!watch) std::_Exit(3);
            ::raise(SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(20));  // the close that never comes
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "");  // the WARN goes to standard output
}

TEST(TerminationWatch, AWatchThatSawNoSignalStopsAndCallsNothing) {
    bool called = false;
    {
        auto watch = TerminationWatch::start([&](int) { called = true; });
        ASSERT_TRUE(watch);
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
    EXPECT_EQ(signal_name(SIGINT), "SIGINT");
    EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
    EXPECT_EQ(signal_name(SIGUSR1), std::to_string(SIGUSR1));
}

}  // namespace
}  // namespace skiffdeck::sys
