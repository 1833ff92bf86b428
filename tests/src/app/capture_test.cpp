// The screenshot capture: the delay variable, the one request after the delay (with the repaint
// that makes an idle window take it on time), and the PNG written from the window's pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "app/capture.h"
#include "common/log.h"
#include "shell/testing/fake_ui_context.h"
#include "support/fake_environment.h"
#include "support/test_support.h"

namespace skiffdeck {
namespace {

using namespace std::chrono_literals;

TEST(CaptureDelay, OnlyAPlainUnsignedNumberOfMillisecondsCounts) {
    struct Case {
        const char* text;
        std::optional<std::chrono::nanoseconds> delay;
    };
    // One leading plus is accepted. 18446744073709551615 is the largest unsigned 64-bit number, so
    // it parses, but that many milliseconds do not fit in the nanosecond count and the delay is
    // capped at its maximum. One more, ending in 616, no longer parses and gives no delay.
    const Case cases[] = {
        {"0", 0ns}, {"1500", 1500ms}, {"+1500", 1500ms}, {"18446744073709551615", std::chrono::nanoseconds::max()},
        {"", std::nullopt}, {" 1500", std::nullopt}, {"-5", std::nullopt}, {"1.5", std::nullopt},
        {"+", std::nullopt}, {"++1", std::nullopt}, {"18446744073709551616", std::nullopt}, {"12a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_capture_delay(c.text), c.delay);
    }
}

TEST(CaptureArming, TheFolderVariableArmsItAndABadDelayFallsBackToTwoSeconds) {
    orrisong::log::Capture log;
    const shell::Instant now{std::chrono::seconds(50)};
    // A delay without the folder variable arms nothing and logs nothing.
    EXPECT_FALSE(arm_capture(now, test_support::fake_environment({{"SKIFFDECK_CAPTURE_AFTER_MS", "5"}})));
    EXPECT_EQ(log.count("capture armed"), 0u);

    auto armed = arm_capture(now, test_support::fake_environment({{"SKIFFDECK_CAPTURE_DIR", ""},
                                                                  {"SKIFFDECK_CAPTURE_AFTER_MS", "-1"}}));
    ASSERT_TRUE(armed);
    EXPECT_EQ(armed->dir, "");
    // The delay of -1 is refused by parse_capture_delay, which costs only the delay: the capture
    // is still armed, with 2000 ms.
    EXPECT_EQ(armed->delay, 2000ms);
    EXPECT_FALSE(armed->requested);
    auto events = log.find("capture armed", kCaptureTarget);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("after_ms"), "2000");
}

// Makes an opaque picture whose red byte is the pixel's index modulo 256, so pixel 300 gets 44.
// The cast comes first so that the size is multiplied as size_t, not in 32 bits: 40 by 20 gives
// 3200 bytes.
shell::RgbaImage picture(uint32_t w, uint32_t h) {
    shell::RgbaImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0)};
    for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = uint8_t(i / 4), image.pixels[i + 3] = 255;
    return image;
}

TEST(CaptureStep, TheScreenshotIsRequestedOnceAfterTheDelayAndWrittenWhenItArrives) {
    orrisong::log::Capture log;
    test_support::TempDir out;
    shell::testing::FakeUiContext ctx;
    // Neither of the two folders exists yet, so writing the picture has to create both.
    CaptureState capture{out.path() / "new" / "folder", 500ms, ctx.now(), false};
    const auto root = shell::ViewportId::root();

    ctx.advance(200ms);
    capture_step(capture, ctx);
    EXPECT_TRUE(ctx.commands_to(root).empty());
    EXPECT_EQ(ctx.repaints().earliest(), ctx.now() + 300ms);  // an idle window still wakes on time

    // 200 ms and 300 ms make exactly the 500 ms delay, so reaching the delay is enough; it need
    // not be exceeded.
    ctx.advance(300ms);
    capture_step(capture, ctx);
    ASSERT_EQ(ctx.commands_to(root).size(), 1u);
    EXPECT_TRUE(std::holds_alternative<shell::command::Screenshot>(ctx.commands_to(root)[0]));
    EXPECT_TRUE(capture.requested);

    ctx.end_frame();
    // The picture arrives as input of a later frame, and the same capture_step that requested it
    // now writes it.
    ctx.input().screenshot = picture(40, 20);
    capture_step(capture, ctx);
    EXPECT_EQ(ctx.commands_to(root).size(), 1u);  // requested exactly once
    const auto png = out.path() / "new" / "folder" / "player.png";
    ASSERT_TRUE(std::filesystem::is_regular_file(png));
    std::ifstream in(png, std::ios::binary);
    // A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte
    // type. Width therefore fills bytes 16 to 19 and height 20 to 23, and sizes below 256 show in
    // the last byte of each.
    std::string header(24, '\0');
    in.read(header.data(), 24);
    EXPECT_EQ(header.substr(1, 3), "PNG");
    EXPECT_EQ(uint8_t(header[19]), 40);  // width, big-endian
    EXPECT_EQ(uint8_t(header[23]), 20);  // height
    auto written = log.find("capture written", kCaptureTarget);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].field("path"), png.string());
    EXPECT_EQ(written[0].field("w"), "40");
}

TEST(CaptureStep, AHugeDelayNeverOverflowsTheClock) {
    shell::testing::FakeUiContext ctx;
    // The delay is the longest the type can hold, so adding it to a later clock time would
    // overflow. A deadline wrapped into the past would request the screenshot at once.
    CaptureState capture{"unused", *parse_capture_delay("18446744073709551615"), ctx.now(), false};
    capture_step(capture, ctx);
    EXPECT_FALSE(capture.requested);
    ASSERT_TRUE(ctx.repaints().earliest());
    EXPECT_GT(*ctx.repaints().earliest(), ctx.now());
}

TEST(CaptureWrite, BadPicturesAndFoldersAreLoggedAndNothingIsWritten) {
    orrisong::log::Capture log;
    test_support::TempDir out;
    // A regular file stands where the folder should be, so the folder cannot be created.
    std::ofstream(out.path() / "file") << "x";
    write_capture(CaptureState{out.path() / "file", 0ns, {}, true}, picture(4, 4));
    auto no_dir = log.find("capture: no directory", kCaptureTarget);
    ASSERT_EQ(no_dir.size(), 1u);
    EXPECT_FALSE(no_dir[0].field("error").empty());

    shell::RgbaImage short_one = picture(4, 4);
    // The buffer still holds 4 x 4 x 4 = 64 bytes, while the picture now claims 80.
    short_one.height = 5;
    write_capture(CaptureState{out.path(), 0ns, {}, true}, short_one);
    // These sides claim nearly 2^66 bytes, more than a 64-bit size can hold, so the size check has
    // to cope with a product that overflows.
    shell::RgbaImage huge{std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max(), {}};
    write_capture(CaptureState{out.path(), 0ns, {}, true}, huge);
    EXPECT_EQ(log.count("capture: unexpected buffer size", kCaptureTarget), 2u);
    EXPECT_FALSE(std::filesystem::exists(out.path() / "player.png"));

    // Zero width needs zero bytes, so the empty buffer passes the size check and the failure comes
    // at a later step, under another message.
    write_capture(CaptureState{out.path() / "none" / "here", 0ns, {}, true}, shell::RgbaImage{0, 7, {}});
    EXPECT_EQ(log.count("capture failed", kCaptureTarget), 1u);
}

}  // namespace
}  // namespace skiffdeck
