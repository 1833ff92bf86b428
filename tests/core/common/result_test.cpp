/*
 * Checks that an error raised deep in a chain of calls reaches the outermost caller unchanged, and
 * that a result can hold a move-only value.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace orrisong {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return fail("digit: not a digit");
    return c - '0';
}

// Empty text is not an error: the loop does not run and the sum is 0.
Result<int> sum_digits(const char* text) {
    int total = 0;
    for (const char* p = text; *p; ++p) {
        // On failure TRY returns the error from this function at once, so "1x3" never gets to its
        // 3.
        TRY(int d, parse_digit(*p));
        total += d;
    }
    return total;
}

Status check_positive(int v) {
    if (v <= 0) return fail("check: not positive");
    return {};
}

Status check_sum(const char* text) {
    TRY(int total, sum_digits(text));
    TRY_VOID(check_positive(total));
    return {};
}

TEST(Result, TryPassesTheFirstErrorThroughUnchanged) {
    EXPECT_EQ(*sum_digits("123"), 6);
    auto bad = sum_digits("1x3");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "digit: not a digit");
    EXPECT_TRUE(check_sum("12"));
    // "00" parses and sums to 0, so the second step refuses it; "0a" already fails in the first.
    EXPECT_EQ(check_sum("00").error().message, "check: not positive");
    EXPECT_EQ(check_sum("0a").error().message, "digit: not a digit");
}

TEST(Result, HoldsMoveOnlyValues) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
    ASSERT_TRUE(r);
    // A unique_ptr cannot be copied, so the result is turned into an rvalue to move the pointer
    // out.
    std::unique_ptr<int> p = std::move(r).value();
    EXPECT_EQ(*p, 7);
}

}  // namespace
}  // namespace orrisong
