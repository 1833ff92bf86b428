/*
 * Turns two environment variables into one timed picture of the window. arm_capture fixes the
 * folder, the delay and the start time in a CaptureState, and capture_step compares that start
 * with each frame's clock, asks the shell for a screenshot once, and hands a picture found in the
 * frame's input to write_capture. Failures to write end in a warning and a return, with no retry,
 * since requested stays set.
 */
#include "app/capture.h"

#include <limits>
#include <system_error>

#include <stb_image_write.h>

#include "common/log.h"

namespace skiffdeck {
namespace log = orrisong::log;

namespace {

constexpr const char* kCaptureFileName = "player.png";

uint64_t whole_ms(std::chrono::nanoseconds delay) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
}

}  // namespace

std::optional<std::chrono::nanoseconds> parse_capture_delay(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t ms = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap unnoticed. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and
        // passes; a 6 lowers the limit to ...160 and is refused.
        if (ms > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        ms = ms * 10 + digit;
    }
    // A delay longer than the clock can count (about 292 years) is the longest it can.
    constexpr uint64_t kLongestMs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1'000'000);
    if (ms > kLongestMs) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<int64_t>(ms) * 1'000'000);
}

std::optional<CaptureState> arm_capture(shell::Instant now, const sys::EnvLookup& env) {
    const std::optional<std::string> dir = env("SKIFFDECK_CAPTURE_DIR");
    if (!dir) return std::nullopt;
    std::chrono::nanoseconds delay = kDefaultCaptureDelay;
    // An unreadable delay leaves the default in place and the capture still armed.
    if (const auto text = env("SKIFFDECK_CAPTURE_AFTER_MS"))
        if (const auto parsed = parse_capture_delay(*text)) delay = *parsed;
    CaptureState capture;
    capture.dir = *dir;
    capture.delay = delay;
    log::info(kCaptureTarget, "capture armed", {{"dir", capture.dir.string()}, {"after_ms", whole_ms(delay)}});
    capture.armed_at = now;
    return capture;
}

void write_capture(const CaptureState& capture, const shell::RgbaImage& image) {
    const std::filesystem::path path = capture.dir / kCaptureFileName;
    const uint64_t w = image.width, h = image.height;
    // w and h are 32-bit, so w × h × 4 always fits in 64 bits; it must not exceed the pixels given.
    const uint64_t bytes = w * h * 4;
    if (bytes > image.pixels.size()) {
        log::warn(kCaptureTarget, "capture: unexpected buffer size", {{"w", w}, {"h", h}});
        return;
    }
    // An empty folder skips this step, as there is nothing to create and the file name alone is a
    // valid relative path.
    if (!capture.dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(capture.dir, ec);
        if (ec || !std::filesystem::is_directory(capture.dir)) {
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            log::warn(kCaptureTarget, "capture: no directory", {{"dir", capture.dir.string()}, {"error", ec.message()}});
            return;
        }
    }
    // The PNG writer counts in int: a picture past that is refused rather than written wrong.
    constexpr uint64_t kIntMax = static_cast<uint64_t>(std::numeric_limits<int>::max());
    // The row stride w * 4 is passed as an int too, so it is the width's real limit: 536,870,911
    // pixels at most.
    const bool too_large = w == 0 || h == 0 || w * 4 > kIntMax || h > kIntMax;
    if (too_large || stbi_write_png(path.c_str(), static_cast<int>(w), static_cast<int>(h), 4, image.pixels.data(),
                                    static_cast<int>(w * 4)) == 0) {
        log::warn(kCaptureTarget, "capture failed",
                  {{"path", path.string()}, {"error", too_large ? "image has no usable size" : "cannot write the PNG file"}});
        return;
    }
    log::info(kCaptureTarget, "capture written", {{"path", path.string()}, {"w", w}, {"h", h}});
}

void capture_step(CaptureState& capture, shell::UiContext& ctx) {
    if (!capture.requested) {
        const shell::Instant now = ctx.now();
        const std::chrono::nanoseconds elapsed =
            now > capture.armed_at ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - capture.armed_at)
                                   : std::chrono::nanoseconds::zero();
        if (elapsed >= capture.delay) {
            ctx.send_viewport_cmd_to(shell::ViewportId::root(), shell::command::Screenshot{});
            capture.requested = true;
        } else {
            // An idle window may draw no further frame, so the delay could pass unnoticed. After
            // 500 ms of 2000 this asks for a frame in 1500 ms.
            ctx.request_repaint_after(capture.delay - elapsed);
        }
    }
    // Stands outside the branch above, as the picture can come in with a later frame, when
    // requested is already true.
    if (ctx.input().screenshot) write_capture(capture, *ctx.input().screenshot);
}

}  // namespace skiffdeck
