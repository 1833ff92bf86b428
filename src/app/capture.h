// The screenshot capture: with SKIFFDECK_CAPTURE_DIR set, the player takes one screenshot of its own
// window a fixed time after start (SKIFFDECK_CAPTURE_AFTER_MS, 2000 ms by default) and writes it as
// "player.png" into that folder, then goes on as usual. Without the variable nothing here is active.
//
// GUI thread only: armed while the App is made, stepped by its per-frame logic; the folder creation
// and the PNG encoding block that frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/image.h"
#include "shell/ui_context.h"
#include "sys/environment.h"

namespace skiffdeck {

inline constexpr std::string_view kCaptureTarget = "orrisong_skiffdeck::capture";
inline constexpr std::chrono::milliseconds kDefaultCaptureDelay{2000};

struct CaptureState {
    std::filesystem::path dir;        // as given, also empty (then "player.png" is relative)
    std::chrono::nanoseconds delay{};
    shell::Instant armed_at;
    bool requested = false;           // the screenshot was asked of the window shell (once per run)
};

// The delay a SKIFFDECK_CAPTURE_AFTER_MS value names: an unsigned 64-bit decimal number of
// milliseconds, optionally after one "+"; anything else (empty, spaces, a sign "-", a point, an
// overflow) gives none. Values past what the clock holds are kept at its largest duration.
std::optional<std::chrono::nanoseconds> parse_capture_delay(std::string_view text);

// Reads the two variables; logs INFO "capture armed" (dir, after_ms) when the folder variable is set.
std::optional<CaptureState> arm_capture(shell::Instant now, const sys::EnvLookup& env = sys::process_environment());

// One frame of an armed capture: asks for the screenshot once the delay is over (else a repaint for
// when it will be), and writes every screenshot that arrived in this frame's input.
void capture_step(CaptureState& capture, shell::UiContext& ctx);

// Writes one screenshot as dir/"player.png" with its log line (exposed for tests).
void write_capture(const CaptureState& capture, const shell::RgbaImage& image);

}  // namespace skiffdeck
