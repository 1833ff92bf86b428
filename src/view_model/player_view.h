// PlayerView: the read-only snapshot of the App that the views of the player window draw from. The
// App builds one at the start of each frame and drops it at the end; text fields borrow the App's
// strings for that frame, only `tech_tags` owns its texts.
//
// format_clock writes every time text of the views.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/engine_messages.h"
#include "shell/image.h"
#include "texts/texts.h"

namespace skiffdeck::ui {

// The active synchronized-lyrics line and its timing.
struct LyricLineView {
    std::string_view text;
    uint64_t start_ms = 0;
};
struct LyricTiming {
    uint64_t elapsed_ms = 0;  // since the line began
    uint64_t line_ms = 0;     // until the next line begins
};

// The cover texture and its size in pixels.
struct ArtworkView {
    shell::TextureHandle texture;
    uint32_t width_px = 0;
    uint32_t height_px = 0;
};

struct PlayerView {
    std::optional<LyricTiming> lyric_timing;      // present only while a later line follows
    std::optional<uint64_t> duration_ms;
    std::vector<std::string> tech_tags;           // format, bit rate, sample rate, bit depth
    std::optional<float> seek_preview;            // fraction, while the seek slider is dragged
    std::string_view title;                       // empty when nothing is loaded
    const Texts* texts = &kEnglishTexts;          // the interface language's texts; never null
    std::optional<LyricLineView> lyric_line;
    std::optional<std::string_view> artist;
    std::optional<std::string_view> album;
    uint64_t position_ms = 0;
    std::optional<std::vector<float>> spectrum;   // bar levels 0..1, only while the spectrum is shown
    std::optional<ArtworkView> artwork;
    std::optional<std::string_view> status;
    float volume = 0;
    bool expanded = false;
    bool show_playlist = false;
    bool always_on_top = false;
    bool loaded = false;
    bool can_previous = false;
    bool can_next = false;
    bool main_app_usable = false;
    audio::PlaybackState state = audio::PlaybackState::Stopped;
};

// Milliseconds as a clock text, with truncating divisions: "m:ss" below an hour (0 → "0:00",
// 59,999 → "0:59"), "h:mm:ss" from an hour on (3,600,000 → "1:00:00").
std::string format_clock(uint64_t ms);

}  // namespace skiffdeck::ui
