// The App's side of the library workers: the request channels of the metadata and artwork workers,
// the library event channel that every worker and scan thread answers on, and the bookkeeping that
// puts scan results back in request order.
//
// Thread: the GUI thread only (the App's). The channels' other ends belong to the workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/app_services.h"
#include "common/channel.h"
#include "library/library_event.h"
#include "library/scan_job.h"
#include "shell/waker.h"

namespace skiffdeck {

// At most this many scan threads run at once; later jobs wait in order.
inline constexpr size_t kMaxScanThreads = 8;
// A head job still unfinished this long after it became head (or started) no longer holds back
// the results behind it.
inline constexpr std::chrono::seconds kScanHeadWait{2};
// What one frame takes on, so that no frame stalls however much arrives at once: library events are
// taken from the channel, and scanned tracks appended to the queue, until the frame has spent
// kLibraryWorkPerFrame on them (a quarter of a frame at 60 Hz), and never more than these counts.
// The rest waits for the next frame, which is asked for at once. Frames come at most at the
// display's rate, so a burst of answers is taken in by the time, not by the frames it brings.
inline constexpr std::chrono::milliseconds kLibraryWorkPerFrame{4};
inline constexpr size_t kLibraryEventsPerFrame = 16384;
inline constexpr size_t kAppendsPerFrame = 16384;
// Appends each frame makes however long the events took, so that answers never hold them back.
inline constexpr size_t kAppendsAtLeast = 256;
// Metadata requests sent and not answered yet are at most this many; the next entries are asked
// about as answers come in. 4096 files keep the worker busy for several frames (it reads a few
// tens of thousands a second), while a large opening never holds a request and an answer for each
// of its 100,000 entries at once.
inline constexpr size_t kMetadataRequestsInFlight = 4096;

struct Library {
    orrisong::Sender<library::MetadataRequest> metadata_tx;  // to "skiffdeck-metadata"
    orrisong::Sender<library::MetadataRequest> artwork_tx;   // to "skiffdeck-artwork"
    orrisong::Sender<library::LibraryEvent> event_tx;        // cloned for every scan thread
    orrisong::Receiver<library::LibraryEvent> event_rx;      // drained by App::logic
    std::deque<uint64_t> scan_order;                          // ids of unapplied jobs, request order
    std::deque<library::ScanJob> scan_waiting;                // jobs not started yet, oldest first
    shell::Instant scan_head_since{};                         // when the head last changed or started
    RepaintCallback repaint;                                  // the library workers' repaint callback
    std::unordered_map<uint64_t, library::LibraryEvent::ScanDone> scan_results;  // finished, unapplied
    uint64_t next_scan_id = 0;
    size_t scans_running = 0;
    // Scan results whose turn has come, being appended a frame's share at a time, oldest first;
    // `appended` counts the items of the front one already in the queue.
    std::deque<library::LibraryEvent::ScanDone> appending;
    size_t appended = 0;
    // Which job appended the queue's entries: (id of the first entry of a run, the job's id), in
    // queue order, one per run of entries from the same job since the queue was last emptied. A
    // replacing job that ends after later jobs went ahead of it keeps their entries.
    std::vector<std::pair<uint64_t, uint64_t>> appended_by;
    // Jobs of "play" hand-offs, whose tracks take the queue's place: job id -> the hand-off's group
    // (the id of its first job; hand-offs that follow each other quickly share one). The first job
    // of a group that finds a track empties the queue before its tracks go in; a group that finds
    // nothing leaves the queue as it was.
    std::unordered_map<uint64_t, uint64_t> replacing;
    std::optional<uint64_t> replaced_by;  // the group that emptied the queue last
    uint64_t kept_from = 0;               // results of jobs below this id were made before: dropped
    // Queue entries are asked about in id order: every entry up to this id has been.
    uint64_t metadata_asked_through = 0;
    size_t metadata_in_flight = 0;  // requests sent and not answered yet
};

}  // namespace skiffdeck
