// A counter that one thread bumps and another waits on until it changes, with a deadline. The bump
// never blocks, takes no lock and allocates nothing (an atomic add and a futex wake), so a device
// callback may make it; the waiter sleeps in the kernel instead of polling.
//
// Threads: any number of bumpers and waiters.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orrisong {

class WakeCounter {
public:
    uint32_t load() const { return value_.load(std::memory_order_acquire); }

    // Adds one (wrapping) and wakes every waiter.
    void bump();

    // Sleeps while the counter still holds `seen`, until `deadline` (on the steady clock). Returns
    // false at the deadline; true when woken, which may be early or spurious: callers check their
    // condition again.
    bool wait_while(uint32_t seen, std::chrono::steady_clock::time_point deadline) const;

private:
    std::atomic<uint32_t> value_{0};
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
};

}  // namespace orrisong
