/*
 * Checks parsing, printing and ordering of semantic versions. Valid texts are parsed and printed
 * back unchanged, and malformed ones must give an error. The order is tested with one ascending
 * list in which every pair is compared both ways, and a last test covers numbers too long for 64
 * bits.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace skiffdeck::update {
namespace {

TEST(SemVer, ParsesAndNormalisesValidTexts) {
    // The fields pre and build are counts of dot-separated identifiers. "1.7.0-x-y-z.--" has two,
    // since a hyphen after the first one is part of an identifier.
    struct Case { const char* text; uint64_t major, minor, patch; size_t pre, build; };
    const Case cases[] = {
        {"1.6.0", 1, 6, 0, 0, 0},
        {"0.0.0", 0, 0, 0, 0, 0},
        {"10.20.30", 10, 20, 30, 0, 0},
        {"1.7.0-beta.1", 1, 7, 0, 2, 0},
        {"1.7.0-0.3.7", 1, 7, 0, 3, 0},
        {"1.7.0-x-y-z.--", 1, 7, 0, 2, 0},
        {"1.7.0+20240101", 1, 7, 0, 0, 1},
        {"1.7.0+001.exp-sha.5114f85", 1, 7, 0, 0, 3},  // build identifiers may have leading zeros
        {"1.7.0-rc.1+build.5", 1, 7, 0, 2, 2},
        {"18446744073709551615.0.0", UINT64_MAX, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre_release.size(), c.pre) << c.text;
        EXPECT_EQ(v->build.size(), c.build) << c.text;
        EXPECT_EQ(to_string(*v), c.text);
    }
}

TEST(SemVer, RefusesMalformedTexts) {
    // 18446744073709551616 is one more than a 64-bit number can hold and is refused, not wrapped
    // to 0. Leading zeros are refused in the three main numbers and in numeric pre-release
    // identifiers, as in "1.7.0-01", though build metadata may have them.
    const char* cases[] = {
        "",          "v1.7.0",     "1.7",        "1.7.0.1",  "01.7.0",     "1.07.0",   "1.7.00",
        "1.7.0-",    "1.7.0+",     "1.7.0-01",   "1.7.0-a..b", "1.7.0-a_b", "1.7.0+a b", " 1.7.0",
        "1.7.0 ",    "1.7.0\n",    "-1.7.0",     "1..0",     "18446744073709551616.0.0", "1.7.0-é",
    };
    for (const char* text : cases) {
        auto v = parse_semver(text);
        EXPECT_FALSE(v) << "accepted \"" << text << "\" as " << (v ? to_string(*v) : "");
        if (!v) {
            EXPECT_TRUE(v.error().text().starts_with("version: ")) << v.error().text();
        }
    }
}

TEST(SemVer, OrdersReleasesPreReleasesAndBuildMetadata) {
    // Strictly ascending; every pair must compare as its positions do.
    const char* ascending[] = {
        "1.5.99",
        "1.6.0-1",
        "1.6.0-2",
        "1.6.0-10",           // numeric identifiers by value
        "1.6.0-alpha",        // numeric below non-numeric
        "1.6.0-alpha.1",      // more identifiers above fewer
        "1.6.0-alpha.beta",
        "1.6.0-beta",
        "1.6.0-rc.1",
        "1.6.0-rc.1+5",       // build metadata after the pre-release
        "1.6.0",              // a release above its pre-releases
        "1.6.0+5",            // build metadata: none ranks below any
        "1.6.0+5.1",
        "1.6.0+exp",
        "1.6.1-beta.1",
        "1.6.1",
        "1.10.0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    const size_t n = std::size(ascending);
    // The loops cover both orders of a pair and each version against itself, so a comparison that
    // is not symmetric or not reflexive fails too.
    for (size_t i = 0; i < n; ++i) {
        auto a = parse_semver(ascending[i]);
        ASSERT_TRUE(a) << ascending[i];
        for (size_t j = 0; j < n; ++j) {
            auto b = parse_semver(ascending[j]);
            ASSERT_TRUE(b);
            // Comparing the indexes gives the expected result directly: less for i before j, equal
            // for i == j.
            EXPECT_EQ(compare(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(SemVer, LongNumericIdentifiersCompareByValueWithoutOverflow) {
    // Neither number fits in 64 bits. The smaller one starts with 9 and the larger with 1, so a
    // plain text comparison would put them the wrong way round.
    auto small = parse_semver("1.0.0-99999999999999999999999");
    auto large = parse_semver("1.0.0-100000000000000000000000");
    ASSERT_TRUE(small);
    ASSERT_TRUE(large);
    EXPECT_LT(*small, *large);
}

}  // namespace
}  // namespace skiffdeck::update
