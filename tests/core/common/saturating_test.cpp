/*
 * Checks arithmetic and conversions that stop at the limits of the integer type instead of
 * wrapping or being undefined. The cases sit on both sides of each limit, where an error of one
 * would show.
 */
#include "common/saturating.h"

#include <gtest/gtest.h>

namespace orrisong {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

TEST(Saturating, SumsAndProductsStopAtTheLimits) {
    // This sum lands exactly on the maximum; the next one would pass it by one and is held there.
    EXPECT_EQ(saturating_add<uint64_t>(kU64Max - 1, 1), kU64Max);
    EXPECT_EQ(saturating_add<uint64_t>(kU64Max - 1, 2), kU64Max);
    EXPECT_EQ(saturating_add<int64_t>(kI64Max, 1), kI64Max);
    EXPECT_EQ(saturating_add<int64_t>(kI64Min, -1), kI64Min);
    EXPECT_EQ(saturating_add<int64_t>(-5, 3), -2);
    // The quotient is 18446744073709551. Times 1000 it still fits, while one more gives
    // 18446744073709552000, which is above the maximum.
    EXPECT_EQ(saturating_mul<uint64_t>(kU64Max / 1000 + 1, 1000), kU64Max);
    EXPECT_EQ(saturating_mul<uint64_t>(kU64Max / 1000, 1000), kU64Max / 1000 * 1000);
    // The cast comes before the addition, so the sum is 2^64 in 128 bits and does not wrap to 0.
    EXPECT_EQ(saturate_to_u64((unsigned __int128)kU64Max + 1), kU64Max);
    EXPECT_EQ(saturate_to_u64(12345), 12345u);
}

// A plain cast of NaN or of an out-of-range value is undefined in C++. Here NaN gives 0 and the
// rest stop at the nearer limit.
TEST(Saturating, FloatToIntegerIsDefinedForEveryValue) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(saturating_trunc<int32_t>(nan), 0);
    EXPECT_EQ(saturating_trunc<int32_t>(2147483648.0f), 2147483647);
    // -2^31 fits exactly. The expected value is written as a subtraction because 2147483648 is too
    // large for an int literal.
    EXPECT_EQ(saturating_trunc<int32_t>(-2147483648.0f), -2147483647 - 1);
    EXPECT_EQ(saturating_trunc<int32_t>(-inf), -2147483647 - 1);
    EXPECT_EQ(saturating_trunc<int32_t>(2147483520.0f), 2147483520);  // the largest float below 2^31
    // The fraction is dropped toward zero; rounding down would give -2.
    EXPECT_EQ(saturating_trunc<int32_t>(-1.9f), -1);
    EXPECT_EQ(saturating_trunc<uint64_t>(nan), 0u);
    EXPECT_EQ(saturating_trunc<uint64_t>(-0.5f), 0u);
    EXPECT_EQ(saturating_trunc<uint64_t>(inf), kU64Max);
    EXPECT_EQ(saturating_trunc<uint64_t>(18446744073709551616.0), kU64Max);
    EXPECT_EQ(saturating_trunc<uint64_t>(18446744073709549568.0), 18446744073709549568u);  // largest double below 2^64
    // Above the maximum only by its fraction, so truncation alone brings it into range.
    EXPECT_EQ(saturating_trunc<uint32_t>(4294967295.5), 4294967295u);
    EXPECT_EQ(saturating_trunc<int64_t>(9223372036854775808.0f), kI64Max);
    EXPECT_EQ(saturating_trunc<int8_t>(200.0), 127);
}

}  // namespace
}  // namespace orrisong
