/*
 * Checks the two names a thread carries: a short one for the operating system, which must stay
 * unique, and the full one used in logs. The second test reads both from inside a running thread,
 * then lets an exception escape to see which name the log record bears.
 */
#include "common/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <set>
#include <stdexcept>

#include "common/log.h"

namespace orrisong {
namespace {

TEST(ThreadNames, OsNamesFitFifteenBytesAndStayDistinct) {
    const char* names[] = {"skiffdeck-audio-decoder", "skiffdeck-audio-output", "skiffdeck-audio-open",
                           "skiffdeck-metadata",      "skiffdeck-artwork",      "skiffdeck-scan",
                           "skiffdeck-ipc",           "skiffdeck-ipc-client",   "skiffdeck-ipc-send",
                           "skiffdeck-ipc-probe",     "skiffdeck-com",          "skiffdeck-find-orrisong",
                           "os-read-ahead"};
    std::set<std::string> seen;
    for (const char* n : names) {
        std::string os = os_thread_name(n);
        // Linux takes at most 15 bytes for a thread name, plus the terminating zero.
        EXPECT_LE(os.size(), kMaxOsThreadName) << n;
        EXPECT_TRUE(seen.insert(os).second) << "duplicate OS name " << os;
    }
    // A name that already fits, 13 bytes here, is passed on unchanged.
    EXPECT_EQ(os_thread_name("os-read-ahead"), "os-read-ahead");
}

TEST(ThreadNames, OsSeesShortNameWhileLogsShowFullName) {
    log::Capture capture;
    std::string os_name, full_name;
    std::thread t = spawn_named("skiffdeck-audio-decoder", [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        os_name = buf;
        full_name = std::string(current_thread_name());
        // An exception leaving a bare std::thread would terminate the process; spawn_named has to
        // catch it and log it.
        throw std::runtime_error("boom");
    });
    t.join();
    // The full name has 23 bytes; the shortened one uses exactly 15. Reading the strings is sound
    // because the join has already happened.
    EXPECT_EQ(os_name, "sd-audio-decode");
    EXPECT_EQ(full_name, "skiffdeck-audio-decoder");
    auto records = capture.find("thread ended by an exception");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].field("thread"), "skiffdeck-audio-decoder");
    EXPECT_EQ(records[0].field("error"), "boom");
}

}  // namespace
}  // namespace orrisong
