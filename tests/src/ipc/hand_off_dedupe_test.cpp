/*
 * Checks how a hand-off sent twice is recognised. A fingerprint is made from a mode and its paths,
 * and HandOffDedupe keeps it together with a client number and a time, so that is_repeat can weigh
 * all three later. The tests pass in their own points in time, so nothing sleeps and the 60-second
 * edge is met to the millisecond.
 */
#include "ipc/hand_off_dedupe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skiffdeck::ipc {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

TEST(HandOffFingerprint, SpellingsOfOnePathAgreeAndDifferentMessagesDiffer) {
    struct Case {
        Paths a;
        Paths b;
        bool same;
    };
    const Case cases[] = {
        {{"/music/a.flac"}, {"/music/a.flac"}, true},
        {{"/music//a.flac"}, {"/music/a.flac"}, true},
        {{"/music/./a.flac"}, {"/music/a.flac"}, true},
        {{"/music/a.flac/"}, {"/music/a.flac"}, true},
        {{"/music/../a.flac"}, {"/a.flac"}, false},        // ".." is kept
        {{"/music\\a.flac"}, {"/music/a.flac"}, false},    // "\" is part of a Linux name
        {{"music/a.flac"}, {"/music/a.flac"}, false},      // the root counts
        {{"/a", "/b"}, {"/a/b"}, false},                    // where a path ends counts
        {{"/a", "/b"}, {"/b", "/a"}, false},                // order counts
        {{}, {"/"}, false},
        {{"/x"}, {"/y"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fingerprint(OpenMode::Play, c.a) == fingerprint(OpenMode::Play, c.b), c.same)
            << (c.a.empty() ? "" : c.a[0]) << " | " << (c.b.empty() ? "" : c.b[0]);
    }
    // The mode goes into the fingerprint: the same path to play and to enqueue makes two different
    // messages.
    EXPECT_NE(fingerprint(OpenMode::Play, Paths{"/a"}), fingerprint(OpenMode::Enqueue, Paths{"/a"}));
}

TEST(HandOffDedupe, ARepeatCountsOnlyFromTheSameClientWithinSixtySeconds) {
    HandOffDedupe dedupe;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    const MessageFingerprint message = fingerprint(OpenMode::Play, Paths{"/music/a.flac"});
    const MessageFingerprint other = fingerprint(OpenMode::Enqueue, Paths{"/music/a.flac"});

    EXPECT_FALSE(dedupe.is_repeat(42, message, t0));
    dedupe.record(42, message, t0);
    EXPECT_TRUE(dedupe.is_repeat(42, message, t0 + 59999ms));
    EXPECT_FALSE(dedupe.is_repeat(43, message, t0 + 1s));
    EXPECT_FALSE(dedupe.is_repeat(42, other, t0 + 1s));
    // At 60 s the entry is stale and goes.
    EXPECT_FALSE(dedupe.is_repeat(42, message, t0 + 60s));
    // The stale entry leaves although nothing new was recorded since, so old clients do not pile
    // up.
    EXPECT_EQ(dedupe.size(), 0u);

    // Recording again restarts the window.
    dedupe.record(42, message, t0 + 61s);
    dedupe.record(42, message, t0 + 100s);
    // 159 s is 98 s after the first recording at 61 s but only 59 s after the second at 100 s, so
    // a repeat here proves that the later time replaced the earlier one.
    EXPECT_TRUE(dedupe.is_repeat(42, message, t0 + 159s));
}

TEST(HandOffDedupe, AHashCollisionWithAnotherShapeIsNoRepeat) {
    HandOffDedupe dedupe;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    // The three fingerprints share the hash 0x1234. Changing only the second number (2 to 3) or
    // only the third (20 to 21) is enough to make another message.
    MessageFingerprint recorded{0x1234, 2, 20};
    dedupe.record(7, recorded, t0);
    EXPECT_TRUE(dedupe.is_repeat(7, recorded, t0));
    EXPECT_FALSE(dedupe.is_repeat(7, MessageFingerprint{0x1234, 3, 20}, t0));
    EXPECT_FALSE(dedupe.is_repeat(7, MessageFingerprint{0x1234, 2, 21}, t0));
}

}  // namespace
}  // namespace skiffdeck::ipc
