// The per-frame snapshot of the App that the player window's views draw from, and the rules that
// build it. A pure function of the App (and the clock for the status line): building it changes
// nothing, and every view of a frame sees the same values.
//
// GUI thread only (it reads the App); the engine's counters are read with plain atomic loads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "library/lyrics.h"
#include "library/track_meta.h"
#include "view_model/player_view.h"

namespace skiffdeck {

// The snapshot of `app` for a frame drawn at `now`. Its texts borrow the App's strings: it must not
// outlive the frame, nor any change to the App.
ui::PlayerView build_player_view(const App& app, shell::Instant now);

// The position shown, by playback state: 0 when Stopped, the duration (or 0) when Ended, else the
// engine's position (the start position while a newer track opens, 0 without an engine).
uint64_t shown_position_ms(const App& app);

// The technical labels of a track, in order: the format (the playing stream's description, else the
// tag facts' label), the bit rate ("320 kbps": live, else from the tags), the sample rate ("44.1 kHz",
// "2.8 MHz") and the bit depth ("24-bit", from 2 bits on). `meta` is null while the tags are unread.
std::vector<std::string> tech_tags(const std::optional<std::string>& source_info, std::optional<uint32_t> live_kbps,
                                   const library::TrackMeta* meta);

// The active synchronized-lyrics line at `position_ms` (none before the first line or on a line
// without text) and, while a later line follows, its timing.
void lyric_view(const Lyrics& lyrics, uint64_t position_ms, ui::PlayerView& view);

// A sample rate with one decimal: "44.1 kHz" below 1 MHz, "2.8 MHz" from it on.
std::string sample_rate_text(uint32_t hz);

}  // namespace skiffdeck
