// Opening paths and editing the queue from the App's side: every path the user opens becomes a scan
// job (folders are walked and playlists read on a scan thread, never here), and the found tracks are
// appended in the order the jobs were made.
#include "app/open_paths.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>

#include "app/app.h"
#include "common/log.h"
#include "library/scan.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;

namespace {

// Whether opening `path` means a walk or a playlist read, worth a "Scanning folders…" line. A path
// whose metadata cannot be read is judged by its name alone.
bool walks_or_reads(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) || library::is_playlist_path(path);
}

}  // namespace

void open_paths(App& app, const std::vector<std::string>& paths, bool play, std::optional<uint64_t> replace_group) {
    if (paths.empty()) return;
    const bool walks = std::any_of(paths.begin(), paths.end(), walks_or_reads);
    library::ScanJob job{paths, app.library.next_scan_id, app.scan_epoch, play};
    Library& lib = app.library;
    if (lib.scans_running >= kMaxScanThreads || !lib.scan_waiting.empty()) {
        lib.scan_order.push_back(job.id);
        lib.scan_waiting.push_back(std::move(job));
    } else {
        lib.scan_order.push_back(job.id);
        auto started = spawn_scan_thread(app, std::move(job));
        if (!started) {
            lib.scan_order.pop_back();
            log::warn(kAppTarget, "scan thread failed to start; scanning here", {{"err", started.error().text()}});
            library::ScanResult found = app.services.scan_paths(paths);
            std::optional<library::LibraryEvent::ScanDone> newer;
            if (replace_group && !found.items.empty()) newer = take_queue_over(app, *replace_group, lib.next_scan_id);
            if (!found.items.empty()) lib.appended_by.emplace_back(app.queue.next_id() + 1, lib.next_scan_id);
            append_tracks(app, std::move(found.items), true, play);
            if (newer) append_tracks(app, std::move(newer->items), false, false);
            report_entries_left_out(app, found.entries_left_out);
            return;
        }
    }
    if (replace_group) lib.replacing.emplace(lib.next_scan_id, *replace_group);
    ++lib.next_scan_id;
    if (walks) set_status(app, std::string(TEXTS[app.language].scanning_folders));
}

orrisong::Status spawn_scan_thread(App& app, library::ScanJob job) {
    Library& lib = app.library;
    const uint64_t id = job.id;
    auto started = app.services.spawn_thread(
        app.threads, "skiffdeck-scan", [body = app.services.scan_thread, job = std::move(job), events = lib.event_tx,
                           repaint = lib.repaint]() mutable {
            if (body) body(std::move(job), std::move(events), std::move(repaint));
        });
    if (!started) return started;
    ++lib.scans_running;
    if (!lib.scan_order.empty() && lib.scan_order.front() == id) lib.scan_head_since = app.ctx->now();
    return {};
}

void append_tracks(App& app, std::vector<std::string> items, bool report_empty, bool play) {
    if (items.empty()) {
        if (report_empty) set_status(app, std::string(TEXTS[app.language].no_supported_files));
        return;
    }
    const size_t first_new = app.queue.size();
    for (std::string& item : items) app.queue.append(std::move(item));
    ask_for_metadata(app);
    if (play && (app.state == audio::PlaybackState::Stopped || app.state == audio::PlaybackState::Ended))
        play_index(app, first_new, 0, true, false);
}

void ask_for_metadata(App& app) {
    Library& lib = app.library;
    const auto& entries = app.queue.entries();
    for (size_t i = app.queue.first_index_after(lib.metadata_asked_through);
         i < entries.size() && lib.metadata_in_flight < kMetadataRequestsInFlight; ++i) {
        lib.metadata_asked_through = entries[i].id;
        if (lib.metadata_tx.send(library::MetadataRequest{entries[i].id, entries[i].path})) ++lib.metadata_in_flight;
    }
}

void report_entries_left_out(App& app, uint64_t left_out) {
    if (left_out == 0) return;
    const Texts& texts = TEXTS[app.language];
    if (left_out == 1) {
        set_status(app, std::string(texts.playlist_cut_short_one));
        return;
    }
    set_status(app, fill_placeholders(texts.playlist_cut_short, {{"n", std::to_string(left_out)}}));
}

namespace {

// The queue's entries and the loaded track go; playback stops.
void empty_queue_and_stop(App& app) {
    app.queue.clear();
    app.library.appending.clear();
    app.library.appended = 0;
    app.library.appended_by.clear();
    ++app.play_generation;
    app.selection.reset();
    app.current_id.reset();
    reset_track_state(app);
    app.state = audio::PlaybackState::Stopped;
    // Only a running engine is told; clearing never starts one.
    if (app.engine) app.engine->send(audio::EngineCommand::Stop{});
}

}  // namespace

void clear_queue(App& app) {
    ++app.scan_epoch;
    app.library.scan_order.clear();
    app.library.scan_results.clear();
    app.library.scan_waiting.clear();
    app.library.replacing.clear();
    empty_queue_and_stop(app);
}

std::optional<library::LibraryEvent::ScanDone> take_queue_over(App& app, uint64_t group, uint64_t job_id) {
    Library& lib = app.library;
    if (lib.replaced_by == group) return std::nullopt;
    lib.replaced_by = group;
    // Jobs are applied in id order: every job still waiting, running or unapplied is newer and
    // stays; older ones have had their turn, and what of them still arrives is dropped.
    lib.kept_from = job_id;
    // Except when this job outlasted the head wait: newer jobs then went ahead of it, and what they
    // added stays, in queue order, followed by what of them is still to be appended.
    library::LibraryEvent::ScanDone newer{{}, std::numeric_limits<uint64_t>::max(), app.scan_epoch, false, 0};
    const auto& runs = lib.appended_by;
    for (const QueueEntry& entry : app.queue.entries()) {
        const auto run = std::upper_bound(runs.begin(), runs.end(), entry.id,
                                          [](uint64_t id, const auto& r) { return id < r.first; });
        if (run == runs.begin() || std::prev(run)->second <= job_id) continue;
        newer.items.push_back(entry.path);
        newer.id = std::min(newer.id, std::prev(run)->second);
    }
    for (size_t i = 0; i < lib.appending.size(); ++i) {
        library::LibraryEvent::ScanDone& result = lib.appending[i];
        if (result.epoch != app.scan_epoch || result.id <= job_id) continue;
        const size_t from = i == 0 ? lib.appended : 0;
        const auto first = result.items.begin() + static_cast<std::ptrdiff_t>(from);
        newer.items.insert(newer.items.end(), std::make_move_iterator(first),
                           std::make_move_iterator(result.items.end()));
        newer.id = std::min(newer.id, result.id);
    }
    empty_queue_and_stop(app);
    if (newer.items.empty()) return std::nullopt;
    return newer;
}

void remove_entry(App& app, size_t index) {
    const Removed removed = app.queue.remove(index);
    if (removed == Removed::CurrentEntry) {
        // The loaded track is gone: it stops, and its late events are ignored.
        if (app.current_id) {
            if (audio::CommandSink* engine = ensure_engine(app)) engine->send(audio::EngineCommand::Stop{});
            ++app.play_generation;
            app.current_id.reset();
            app.state = audio::PlaybackState::Stopped;
        }
        reset_track_state(app);
    }
    // The selection follows its row; the removed row's selection passes to the row now in its place.
    if (app.selection) {
        const size_t s = *app.selection;
        if (s == index) {
            if (index >= app.queue.size()) app.selection.reset();
        } else if (s > index) {
            app.selection = s - 1;
        }
    }
}

std::vector<std::string> queue_paths(const App& app) {
    std::vector<std::string> paths;
    paths.reserve(app.queue.size());
    for (const QueueEntry& entry : app.queue.entries()) {
        std::error_code ec;
        std::filesystem::path absolute =
            entry.path.empty() ? std::filesystem::path() : std::filesystem::absolute(entry.path, ec);
        paths.push_back(entry.path.empty() || ec ? entry.path : absolute.string());
    }
    return paths;
}

void reset_track_state(App& app) {
    app.track = LoadedTrack{};
    release_cover(app);
    app.cover_id.reset();
}

void release_cover(App& app) {
    if (app.cover) app.ctx->free_texture(app.cover);
    app.cover = shell::TextureHandle{};
    app.cover_width_px = 0;
    app.cover_height_px = 0;
}

}  // namespace skiffdeck
