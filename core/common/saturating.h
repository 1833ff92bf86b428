// Saturating arithmetic: sums, products and conversions that stop at the limits of their type
// instead of wrapping, and float-to-integer conversions that are defined for every input (a NaN
// gives 0, values beyond the type give its minimum or maximum), where a plain cast would be
// undefined behaviour.
//
// Pure functions; any thread may call them.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace orrisong {

template <std::integral T>
constexpr T saturating_add(T a, T b) {
    T sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    if constexpr (std::is_signed_v<T>) return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    else return std::numeric_limits<T>::max();
}

template <std::unsigned_integral T>
constexpr T saturating_mul(T a, T b) {
    T product;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<T>::max() : product;
}

// A 128-bit intermediate brought back to 64 bits.
constexpr uint64_t saturate_to_u64(unsigned __int128 value) {
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
    return value > kMost ? kMost : static_cast<uint64_t>(value);
}

// Truncation toward zero into T. The bounds compared against are powers of two, exact in every
// floating-point type, so every value that passes them converts without undefined behaviour.
template <std::integral T, std::floating_point F>
constexpr T saturating_trunc(F value) {
    if (std::isnan(value)) return 0;
    constexpr F kLimit = F(2) * static_cast<F>(T(1) << (std::numeric_limits<T>::digits - 1));  // max + 1
    if (value >= kLimit) return std::numeric_limits<T>::max();
    if constexpr (std::is_signed_v<T>) {
        if (value <= -kLimit) return std::numeric_limits<T>::min();
    } else {
        if (value <= F(0)) return 0;
    }
    return static_cast<T>(value);
}

}  // namespace orrisong
