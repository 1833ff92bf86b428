#include "sys/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

// AddressSanitizer's allocator replaces glibc's (and keeps freed blocks in quarantine): there is
// nothing of glibc's heap to test.
#if defined(__SANITIZE_ADDRESS__)
#define SKIFFDECK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIFFDECK_TEST_ASAN 1
#endif
#endif

namespace skiffdeck::sys {
namespace {

// The process's resident anonymous memory in kB ("RssAnon" of /proc/self/status); -1 when unreadable.
long resident_anonymous_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = -1;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> kb;
            return kb;
        }
        status.ignore(1 << 10, '\n');
    }
    return kb;
}

// Called through volatile pointers, so that the compiler cannot drop allocations nobody reads.
void* (*volatile allocate)(size_t) = std::malloc;
void* (*volatile reallocate)(void*, size_t) = std::realloc;

// What a worker does with a large picture, on `threads` threads at once (so each in an arena of its
// own): a buffer grown by doubling to 48 MiB as a reader fills it, freed; then a 20 MiB block, with a
// small allocation made after it that outlives it (as the reader's result does), freed. Gives the
// small allocations, still held.
std::vector<void*> read_large_pictures(int threads) {
    std::vector<void*> kept(size_t(threads), nullptr);
    std::latch all_running(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&kept, &all_running, t] {
            all_running.arrive_and_wait();  // all at once: each thread takes an arena of its own
            size_t size = 4096;
            void* buffer = allocate(size);
            while (size < (size_t(48) << 20)) {
                size *= 2;
                void* grown = reallocate(buffer, size);
                if (grown == nullptr) std::abort();
                buffer = grown;
                std::memset(buffer, 0x5a, size);
            }
            std::free(buffer);
            void* block = allocate(size_t(20) << 20);
            if (block == nullptr) std::abort();
            std::memset(block, 0x5a, size_t(20) << 20);
            kept[size_t(t)] = allocate(100);
            std::free(block);
        });
    }
    for (std::thread& worker : workers) worker.join();
    return kept;
}

TEST(Heap, LargeBlocksFreedOnWorkerThreadsLeaveTheResidentSet) {
#if defined(SKIFFDECK_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer's allocator in place of glibc's";
#endif
    // With the threshold raised by the first large free, four such threads kept about 60 MiB.
    constexpr long kSlackKb = 8 << 10;
    const int code = test_support::exit_code_in_child([] {
        if (!return_large_blocks_when_freed()) return 1;
        const long before = resident_anonymous_kb();
        const std::vector<void*> kept = read_large_pictures(4);
        const long after = resident_anonymous_kb();
        for (void* small : kept) std::free(small);
        if (before < 0 || after < 0) return 2;
        return after - before < kSlackKb ? 0 : 3;
    });
    EXPECT_EQ(code, 0) << "1: the setting was refused, 2: no RssAnon, 3: the freed blocks stayed resident";
}

}  // namespace
}  // namespace skiffdeck::sys
