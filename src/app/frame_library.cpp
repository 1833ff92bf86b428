// App::logic's library steps: the workers' answers and the scan pipeline. Scan results are applied
// in the order the jobs were made; a head job still unfinished two seconds after it became head no
// longer holds back the finished jobs behind it. Answers are matched to queue entries by id.
#include <algorithm>
#include <utility>
#include <vector>

#include "app/app.h"
#include "common/log.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;
using library::LibraryEvent;

namespace {

// The time since `since`, zero when the clock went backwards.
std::chrono::nanoseconds elapsed_since(shell::Instant since, shell::Instant now) {
    return now > since ? now - since : std::chrono::nanoseconds::zero();
}

// Whether the frame's library work has used its time; looked at every few items only.
bool out_of_time(const App& app, size_t done, shell::Instant deadline) {
    return done % 64 == 63 && app.ctx->now() >= deadline;
}

// Step 4: sorts what the workers sent. Scan results of jobs still in order wait in scan_results;
// everything else is applied this frame, in arrival order.
void take_library_events(App& app, std::vector<LibraryEvent>& deferred, shell::Instant deadline) {
    Library& lib = app.library;
    for (size_t taken = 0;; ++taken) {
        if (taken == kLibraryEventsPerFrame || (out_of_time(app, taken, deadline) && lib.event_rx.size() > 0)) {
            app.ctx->request_repaint();  // the rest next frame
            break;
        }
        auto event = lib.event_rx.try_recv();
        if (!event) break;
        if (auto* done = std::get_if<LibraryEvent::ScanDone>(&event->value)) {
            if (lib.scans_running > 0) --lib.scans_running;
            // Ids enter the order rising and leave it from the front: it stays sorted.
            if (std::binary_search(lib.scan_order.begin(), lib.scan_order.end(), done->id)) {
                const uint64_t id = done->id;
                lib.scan_results.insert_or_assign(id, std::move(*done));
                continue;
            }
        }
        deferred.push_back(std::move(*event));
    }
}

// Step 5: starts waiting jobs while threads are free; a job whose thread cannot start is scanned
// here and its result kept under its id, so that it still takes its turn.
void start_waiting_scans(App& app) {
    Library& lib = app.library;
    while (lib.scans_running < kMaxScanThreads && !lib.scan_waiting.empty()) {
        library::ScanJob job = std::move(lib.scan_waiting.front());
        lib.scan_waiting.pop_front();
        const std::vector<std::string> paths = job.paths;
        const uint64_t id = job.id, epoch = job.epoch;
        const bool play = job.play;
        auto started = spawn_scan_thread(app, std::move(job));
        if (started) continue;
        log::warn(library::kLibraryTarget, "scan thread failed to start; scanning here", {{"err", started.error().text()}});
        library::ScanResult found = app.services.scan_paths(paths);
        lib.scan_results.insert_or_assign(
            id, LibraryEvent::ScanDone{std::move(found.items), id, epoch, play, found.entries_left_out});
    }
}

// Step 6: moves finished jobs, in request order, to the end of `deferred`.
void release_scans_in_order(App& app, std::vector<LibraryEvent>& deferred) {
    Library& lib = app.library;
    const shell::Instant now = app.ctx->now();
    while (!lib.scan_order.empty()) {
        const uint64_t head = lib.scan_order.front();
        if (auto found = lib.scan_results.find(head); found != lib.scan_results.end()) {
            deferred.push_back(std::move(found->second));
            lib.scan_results.erase(found);
            lib.scan_order.pop_front();
            lib.scan_head_since = now;
            continue;
        }
        if (lib.scan_results.empty()) break;
        // Later jobs are done but the head is not: it holds them back for two seconds at most.
        if (now < lib.scan_head_since || now - lib.scan_head_since < kScanHeadWait) break;
        lib.scan_order.pop_front();
        lib.scan_head_since = now;
    }
    if (!lib.scan_results.empty()) {
        const auto waited = elapsed_since(lib.scan_head_since, now);
        app.ctx->request_repaint_after(waited >= kScanHeadWait ? std::chrono::nanoseconds::zero()
                                                               : kScanHeadWait - waited);
    }
}

void apply_metadata(App& app, LibraryEvent::Metadata& answer) {
    if (app.library.metadata_in_flight > 0) --app.library.metadata_in_flight;
    if (app.current_id == answer.id && !app.track.duration_ms) app.track.duration_ms = answer.meta.duration_ms;
    app.queue.set_meta(answer.id, std::move(answer.meta));  // dropped when the entry has gone
}

void apply_artwork(App& app, LibraryEvent::Artwork& answer) {
    if (app.cover_request_id == answer.id) app.cover_request_id.reset();
    const std::optional<size_t> current = app.queue.current();
    const bool is_current = current && *current < app.queue.size() && app.queue.entries()[*current].id == answer.id;
    if (app.current_id != answer.id && !is_current) return;

    shell::RgbaImage image;
    if (answer.cover) {
        image.width = answer.cover->width;
        image.height = answer.cover->height;
        image.pixels = std::move(answer.cover->pixels);
        if (!image.is_valid()) {
            log::warn(kAppTarget, "cover picture does not match its size, ignored",
                      {{"width", image.width}, {"height", image.height}, {"bytes", image.pixels.size()}});
            return;
        }
    }
    app.cover_id = answer.id;
    release_cover(app);
    if (answer.cover) {
        app.cover = app.ctx->upload_texture("skiffdeck-cover", image,
                                            {shell::TextureFilter::Linear, shell::TextureFilter::Linear});
        if (app.cover) {
            app.cover_width_px = image.width;
            app.cover_height_px = image.height;
        }
    }
}

void apply_scan(App& app, LibraryEvent::ScanDone& done) {
    Library& lib = app.library;
    std::optional<uint64_t> replace_group;
    if (auto found = lib.replacing.find(done.id); found != lib.replacing.end()) {
        replace_group = found->second;
        lib.replacing.erase(found);
    }
    // The queue was cleared, or taken over by a hand-off, since the job was made.
    if (done.epoch != app.scan_epoch || done.id < lib.kept_from) return;
    if (app.status && app.status->text == TEXTS[app.language].scanning_folders) app.status.reset();
    const uint64_t left_out = done.entries_left_out;
    if (done.items.empty())
        append_tracks(app, {}, true, done.play);  // says that nothing was found; the queue stays
    else {
        std::optional<LibraryEvent::ScanDone> newer;
        if (replace_group) newer = take_queue_over(app, *replace_group, done.id);
        // Room for the whole result, and for what still waits ahead of it, while none of it is in
        // the queue yet.
        size_t waiting = done.items.size() + (newer ? newer->items.size() : 0);
        for (const auto& result : app.library.appending) waiting += result.items.size();
        app.queue.reserve_more(waiting - app.library.appended);
        app.library.appending.push_back(std::move(done));
        if (newer) app.library.appending.push_back(std::move(*newer));
    }
    report_entries_left_out(app, left_out);
}

// Appends the next share of the scan results whose turn has come. A result's first share starts its
// first track when asked to (and nothing is playing); the shares of one result follow each other,
// and results follow in the order they were released.
void continue_appending(App& app, shell::Instant deadline) {
    Library& lib = app.library;
    size_t budget = kAppendsPerFrame;
    while (budget > 0 && !lib.appending.empty()) {
        if (kAppendsPerFrame - budget >= kAppendsAtLeast && app.ctx->now() >= deadline) break;
        LibraryEvent::ScanDone& head = lib.appending.front();
        if (head.epoch != app.scan_epoch) {  // cleared meanwhile
            lib.appending.pop_front();
            lib.appended = 0;
            continue;
        }
        // Shares of at most kAppendsAtLeast, so that the time is looked at between them.
        const size_t count = std::min({budget, head.items.size() - lib.appended, kAppendsAtLeast});
        const auto from = head.items.begin() + static_cast<std::ptrdiff_t>(lib.appended);
        std::vector<std::string> share(std::make_move_iterator(from),
                                       std::make_move_iterator(from + static_cast<std::ptrdiff_t>(count)));
        const bool play = lib.appended == 0 && head.play;
        if (lib.appended_by.empty() || lib.appended_by.back().second != head.id)
            lib.appended_by.emplace_back(app.queue.next_id() + 1, head.id);
        lib.appended += count;
        budget -= count;
        if (lib.appended == head.items.size()) {
            lib.appending.pop_front();
            lib.appended = 0;
        }
        append_tracks(app, std::move(share), false, play);
    }
    if (!lib.appending.empty()) app.ctx->request_repaint();
}

}  // namespace

void drain_library_events(App& app) {
    const shell::Instant deadline = app.ctx->now() + kLibraryWorkPerFrame;
    std::vector<LibraryEvent> deferred;
    take_library_events(app, deferred, deadline);
    start_waiting_scans(app);
    release_scans_in_order(app, deferred);
    for (LibraryEvent& event : deferred) {
        if (auto* metadata = std::get_if<LibraryEvent::Metadata>(&event.value))
            apply_metadata(app, *metadata);
        else if (auto* artwork = std::get_if<LibraryEvent::Artwork>(&event.value))
            apply_artwork(app, *artwork);
        else if (auto* done = std::get_if<LibraryEvent::ScanDone>(&event.value))
            apply_scan(app, *done);
    }
    continue_appending(app, deadline);
    ask_for_metadata(app);
}

}  // namespace skiffdeck
