/*
 * Checks an incremental SipHash-1-3 against fixed values, then checks that neither the way input
 * is cut into writes nor the integer shortcut changes the result.
 */
#include "common/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace orrisong {
namespace {

// Reference values: CPython 3.11's bytes hash (SipHash-1-3) with PYTHONHASHSEED=0, which keys it
// with zeros.
TEST(SipHash13, MatchesReferenceValuesWhateverTheSplit) {
    struct Case {
        std::string input;
        uint64_t hash;
    };
    const Case cases[] = {
        {"a", 4644417185603328019ULL},
        {"abcdefgh", 4574395652268504554ULL},
        {"abcdefghijklmnopq", 7044894726457044172ULL},
    };
    // The inputs are 1, 8 and 17 bytes long: less than one 8-byte block, exactly one, and two
    // blocks with a byte over.
    for (const auto& c : cases) {
        SipHasher13 whole;
        whole.write(c.input);
        EXPECT_EQ(whole.finish(), c.hash) << c.input;
        // Both ends are included, so an empty first or last write must leave the hash unchanged.
        for (size_t split = 0; split <= c.input.size(); ++split) {
            SipHasher13 pieces;
            pieces.write(std::string_view(c.input).substr(0, split));
            pieces.write(std::string_view(c.input).substr(split));
            EXPECT_EQ(pieces.finish(), c.hash) << c.input << " split at " << split;
        }
    }
}

TEST(SipHash13, IntegersAreFedLittleEndian) {
    SipHasher13 number, bytes;
    // The lowest byte, 0x01, must be hashed first, whatever the machine's own byte order.
    number.write_u64_le(0x0807060504030201ULL);
    bytes.write(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(number.finish(), bytes.finish());
}

}  // namespace
}  // namespace orrisong
