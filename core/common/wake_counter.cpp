/*
 * A waiter loads the counter, checks its own condition, then sleeps on the value it loaded. The
 * kernel compares the word with that value before sleeping, so a bump made in between is not lost.
 */
#include "common/wake_counter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace orrisong {
namespace {

// The futex word: std::atomic<uint32_t> holds exactly one 32-bit integer.
uint32_t* word(const std::atomic<uint32_t>& value) {
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&value));
}

}  // namespace

void WakeCounter::bump() {
    // The release pairs with the acquire in load: a thread that sees the new count also sees what
    // the bumper wrote before it.
    value_.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, word(value_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool WakeCounter::wait_while(uint32_t seen, std::chrono::steady_clock::time_point deadline) const {
    // The steady clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET takes as an absolute deadline.
    const auto since_epoch = deadline.time_since_epoch();
    // A deadline already passed gives false even if the counter has changed.
    if (since_epoch <= std::chrono::steady_clock::now().time_since_epoch()) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    const long rc = syscall(SYS_futex, word(value_), FUTEX_WAIT_BITSET_PRIVATE, seen, &at, nullptr,
                            FUTEX_BITSET_MATCH_ANY);
    // A value that had already changed (EAGAIN) or a signal (EINTR) counts as woken.
    return !(rc == -1 && errno == ETIMEDOUT);
}

}  // namespace orrisong
