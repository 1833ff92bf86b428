// Comparing two lists of samples in a test: EXPECT_TRUE(a == b) says nothing about where they part,
// and EXPECT_EQ prints both lists whole, thousands of values. same_samples names the index of the
// first sample that differs and both its values, and the lengths when they differ.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <limits>
#include <span>
#include <sstream>
#include <type_traits>
#include <vector>

namespace test_support {

// Whether `actual` holds the same values as `expected`, in order. `values_per_frame` (for example
// the bytes of one PCM frame, or the channels of interleaved floats) adds the frame of the first
// difference and its place in that frame to the message.
template <class T>
testing::AssertionResult same_samples(std::span<const T> actual, std::span<const T> expected,
                                      size_t values_per_frame = 1) {
    // Bytes print as numbers, not as characters.
    auto shown = [](T value) {
        if constexpr (std::is_integral_v<T>) return +value;
        else return value;
    };
    const size_t common = std::min(actual.size(), expected.size());
    size_t at = 0;
    while (at < common && actual[at] == expected[at]) ++at;
    if (at == common && actual.size() == expected.size()) return testing::AssertionSuccess();

    testing::AssertionResult result = testing::AssertionFailure();
    if (actual.size() != expected.size())
        result << actual.size() << " values where " << expected.size() << " were expected; ";
    if (at == common) return result << "the first " << common << " are the same";
    result << "they differ first at index " << at;
    if (values_per_frame > 1) result << " (frame " << at / values_per_frame << ", value " << at % values_per_frame << ")";
    std::ostringstream values;
    values << std::setprecision(std::numeric_limits<T>::max_digits10) << shown(actual[at]) << " where "
           << shown(expected[at]);
    return result << ": " << values.str() << " was expected";
}

template <class T>
testing::AssertionResult same_samples(const std::vector<T>& actual, const std::vector<T>& expected,
                                      size_t values_per_frame = 1) {
    return same_samples(std::span<const T>(actual), std::span<const T>(expected), values_per_frame);
}

}  // namespace test_support
