/*
 * Makes 64 random bits, falling back on the clock when the random source throws.
 */
#include "common/random.h"

#include <chrono>
#include <exception>
#include <random>

namespace orrisong {

uint64_t system_random_u64() {
    try {
        std::random_device device;
        // Each 32-bit draw is widened first, since shifting a 32-bit value by 32 is undefined.
        return (uint64_t(device()) << 32) ^ uint64_t(device());
    } catch (const std::exception&) {
        constexpr uint64_t kXorshiftMultiplier = 0x2545F4914F6CDD1DULL;
        return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * kXorshiftMultiplier;
    }
}

}  // namespace orrisong
