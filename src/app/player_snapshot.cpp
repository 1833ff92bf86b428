/*
 * Copies the App's playback, queue, settings and track state into one view value, once per frame.
 * build_player_view fills what holds with or without a track first, then stops unless the queue
 * has a current entry; title, tags and lyrics come from that entry and the loaded track. The
 * position is worked out once, by playback state, and the lyrics are looked up at that same value,
 * so it must be set before lyric_view runs.
 */
#include "app/player_snapshot.h"

#include <algorithm>
#include <cstdio>

#include "text_encoding/utf8.h"
#include "texts/texts.h"

namespace skiffdeck {

namespace {


}  // namespace

void lyric_view(const Lyrics& lyrics, uint64_t position_ms, ui::PlayerView& view) {
    const std::optional<size_t> active = lyrics.line_at(position_ms);
    // On either early return the view's lyric fields stay as the caller passed them.
    if (!active) return;
    const LyricLine& line = lyrics.lines()[*active];
    if (!line.text || line.text->empty()) return;  // a bare time tag blanks the display
    view.lyric_line = ui::LyricLineView{*line.text, line.time_ms};
    if (const std::optional<uint64_t> later = lyrics.next_after(position_ms)) {
        // Both times count from the start of the active line: at 12,500 ms, with lines at 10,000
        // and 14,000, the timing is 2,500 of 4,000. The clamp to 0 keeps the unsigned subtraction
        // from wrapping.
        const auto since = [&](uint64_t t) { return t > line.time_ms ? t - line.time_ms : 0; };
        view.lyric_timing = ui::LyricTiming{since(position_ms), since(*later)};
    }
}

uint64_t shown_position_ms(const App& app) {
    switch (app.state) {
        case audio::PlaybackState::Stopped: return 0;
        case audio::PlaybackState::Ended: return app.track.duration_ms.value_or(0);
        default: return current_position_ms(app);
    }
}

std::string sample_rate_text(uint32_t hz) {
    // One decimal of the exact quotient: 44,100 → 44.1, 999,999 → 1000.0 kHz, 2,822,400 → 2.8 MHz.
    char text[32];
    // The largest uint32_t gives "4295.0 MHz", which fits the buffer with room to spare.
    if (hz > 999'999)
        std::snprintf(text, sizeof text, "%.1f MHz", static_cast<double>(hz) / 1'000'000.0);
    else
        std::snprintf(text, sizeof text, "%.1f kHz", static_cast<double>(hz) / 1'000.0);
    return text;
}

std::vector<std::string> tech_tags(const std::optional<std::string>& source_info, std::optional<uint32_t> live_kbps,
                                   const library::TrackMeta* meta) {
    std::vector<std::string> tags;
    if (source_info)
        tags.push_back(*source_info);
    else if (meta && meta->format)
        tags.push_back(*meta->format);

    std::optional<uint32_t> kbps = live_kbps;
    if (!kbps && meta) kbps = meta->bitrate_kbps;
    if (kbps) tags.push_back(std::to_string(*kbps) + " kbps");

    // A rate of 0 counts as unknown; it would otherwise read "0.0 kHz".
    if (meta && meta->sample_rate && *meta->sample_rate != 0) tags.push_back(sample_rate_text(*meta->sample_rate));
    if (meta && meta->bits_per_sample && *meta->bits_per_sample >= 2)
        tags.push_back(std::to_string(*meta->bits_per_sample) + "-bit");
    return tags;
}

ui::PlayerView build_player_view(const App& app, shell::Instant now) {
    ui::PlayerView view;
    const Queue& queue = app.queue;

    view.duration_ms = app.track.duration_ms;
    view.seek_preview = app.track.seek_preview;
    view.texts = &TEXTS[app.language];
    view.position_ms = shown_position_ms(app);
    if (app.settings.show_spectrum) view.spectrum.emplace(app.spectrum_shown.begin(), app.spectrum_shown.end());
    if (app.status && status_is_live(app.status->set_at, now)) view.status = app.status->text;
    view.volume = app.settings.volume;
    view.expanded = app.settings.expanded;
    view.show_playlist = app.settings.show_playlist;
    view.always_on_top = app.settings.always_on_top;
    view.can_previous = queue.previous().has_value();
    view.can_next = queue.has_next();  // the queue's own answer, without drawing
    view.main_app_usable = app.main_app && app.main_app->is_set() && app.main_app->exe().has_value();
    view.state = app.state;

    const std::optional<size_t> current = queue.current();
    // The index is checked against the size because it is used to reach into the entries just
    // below.
    view.loaded = current && *current < queue.size();
    const QueueEntry* entry = view.loaded ? &queue.entries()[*current] : nullptr;

    // The cover belongs to the loaded entry, or, with nothing loaded, to no entry.
    const bool cover_matches = entry ? app.cover_id == entry->id : !app.cover_id.has_value();
    // play_index leaves the previous track's cover in place while the new one is fetched;
    // comparing ids keeps that old picture from showing under the new title.
    if (app.cover && cover_matches)
        view.artwork = ui::ArtworkView{app.cover, app.cover_width_px, app.cover_height_px};

    if (!entry) return view;
    // Null until apply_metadata has stored the worker's answer, so each use below checks it first.
    const library::TrackMeta* meta = entry->meta ? &*entry->meta : nullptr;
    view.tech_tags = tech_tags(app.track.stream_format, app.track.kbps, meta);
    if (app.track.lyrics) lyric_view(*app.track.lyrics, view.position_ms, view);
    if (meta && meta->title)
        view.title = *meta->title;
    else
        view.title = title_from_path(entry->path);
    if (meta && meta->artist) view.artist = *meta->artist;
    if (meta && meta->album) view.album = *meta->album;
    return view;
}

}  // namespace skiffdeck
