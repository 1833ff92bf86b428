// Random numbers from the system's random source, for values that must differ from run to run
// (a shuffle seed, the random part of a private file name).
#pragma once

#include <cstdint>

namespace orrisong {

// 64 bits from the system's random source (getrandom through std::random_device). Where that
// source cannot be opened, the monotonic clock scrambled, so the value still differs between calls
// and runs.
uint64_t system_random_u64();

}  // namespace orrisong
