/*
 * Checks that a launch plan survives the trip through bytes and that damaged bytes are refused.
 * `full_plan` builds a plan with awkward values; one test encodes and decodes it, another cuts,
 * extends and patches the encoded bytes. The last test calls `take_player_launch` with hand-made
 * argument lists and expects an error for each.
 */
#include "launch/player_process.h"

#include <gtest/gtest.h>

namespace skiffdeck {
namespace {

LaunchPlan full_plan() {
    LaunchPlan plan;
    plan.paths = {"/m/a.flac", "not-utf8-\xFF\xFE", "", "line\nbreak"};
    plan.resume = Resume{{"/r/1.flac", "/r/2.flac"}, 1, 61000, true, false};
    // The length is passed because the name starts with a NUL byte, which would otherwise end the
    // string at once: 1 NUL plus 25 characters gives 26.
    plan.socket = ClaimedSocket{sys::LocalListener{}, std::string("\0orrisong-skiffdeck-0.sock", 26)};
    plan.restart_lost = true;
    plan.start_instant = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(123456789012345));
    return plan;
}

TEST(LaunchPlanTransfer, EveryFieldArrivesAsItWasSent) {
    const LaunchPlan sent = full_plan();
    auto received = decode_launch_plan(encode_launch_plan(sent, "/usr/bin/orrisong-skiffdeck"));
    ASSERT_TRUE(received) << received.error().text();
    const LaunchPlan& plan = received->plan;
    EXPECT_EQ(plan.paths, sent.paths);
    EXPECT_EQ(plan.resume, sent.resume);
    ASSERT_TRUE(plan.socket);
    EXPECT_EQ(plan.socket->name, sent.socket->name);
    EXPECT_TRUE(plan.restart_lost);
    EXPECT_EQ(plan.start_instant, sent.start_instant);
    EXPECT_EQ(received->program_path, "/usr/bin/orrisong-skiffdeck");

    LaunchPlan bare;
    // A resume that is present but empty must come back as such, distinct from no resume at all;
    // likewise a missing index must not turn into index 0.
    bare.resume = Resume{{}, std::nullopt, 0, false, false};
    auto plain = decode_launch_plan(encode_launch_plan(bare, ""));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->plan.paths.empty());
    EXPECT_EQ(plain->plan.resume, bare.resume);
    EXPECT_FALSE(plain->plan.socket);
    EXPECT_FALSE(plain->plan.restart_lost);
    EXPECT_EQ(plain->program_path, "");
}

TEST(LaunchPlanTransfer, BytesThatAreNoPlanAreRefusedWithoutReadingPastThem) {
    const std::string bytes = encode_launch_plan(full_plan(), "/p");
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(decode_launch_plan(bytes.substr(0, cut))) << "cut at " << cut;
    EXPECT_FALSE(decode_launch_plan(bytes + "x"));
    std::string huge_count = bytes;
    // The path count, right after the magic line, the start instant and the flag.
    const size_t count_at = std::string("skiffdeck launch plan 1\n").size() + 8 + 1;
    // Eight 0xFF bytes make the count 2^64 - 1 in either byte order, so a decoder that reserved
    // room for it before checking how many bytes are left would fail here.
    huge_count.replace(count_at, 8, std::string(8, '\xFF'));
    EXPECT_FALSE(decode_launch_plan(huge_count));
    std::string bad_flag = bytes;
    // The magic line has 24 bytes, so the count starts at offset 33 and the flag sits at 32; 7 is
    // neither of the two values of a bool.
    bad_flag[count_at - 1] = '\x07';
    EXPECT_FALSE(decode_launch_plan(bad_flag));
    EXPECT_EQ(decode_launch_plan("hello").error().text(), "not a launch plan");
}

TEST(LaunchPlanTransfer, ThePlayerStartedByHandSaysWhoStartsIt) {
    char name[] = "orrisong-skiffdeck-player";
    char option[] = "--plan-fd";
    char three[] = "3";
    char other[] = "song.flac";
    char* alone[] = {name, nullptr};
    char* wrong[] = {name, other, nullptr};
    char* both[] = {name, option, other, nullptr};
    EXPECT_EQ(take_player_launch(1, alone).error().text(), "orrisong-skiffdeck-player is started by orrisong-skiffdeck");
    EXPECT_FALSE(take_player_launch(2, wrong));
    EXPECT_FALSE(take_player_launch(3, both));
    (void)three;
}

}  // namespace
}  // namespace skiffdeck
