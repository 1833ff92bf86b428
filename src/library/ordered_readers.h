// OrderedReaders: reads the facts of a batch of files on several threads at once and hands the
// answers back in the order the files were asked for, each as soon as it and every earlier one are
// read. Reading a file's tags is mostly parsing, so a long burst of requests (a playlist of
// thousands of tracks) is read several files at a time, while the App still gets its answers in
// request order.
//
// Threads: run() is called by one thread (the metadata worker), which reads files too; up to
// `helpers` more threads ("skiffdeck-metadata-2", ...) are started on the first batch of more than
// one file, wait for batches while there are none, and are joined by the destructor. A helper that
// cannot be started leaves the work to the others. `read` is called on all of them at once and must
// not throw; `deliver` is called on run()'s thread only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "library/library_event.h"
#include "library/track_meta.h"

namespace skiffdeck::library {

class OrderedReaders {
public:
    using Read = std::function<TrackMeta(const std::string& path)>;
    // Gets each answer with its index in the batch; false ends the batch at once (the App is gone).
    using Deliver = std::function<bool(size_t index, TrackMeta meta)>;

    OrderedReaders(size_t helpers, std::string helper_name, Read read);
    ~OrderedReaders();
    OrderedReaders(const OrderedReaders&) = delete;
    OrderedReaders& operator=(const OrderedReaders&) = delete;

    // Reads every request of `batch` and delivers the answers in batch order. Returns false when
    // `deliver` did (the answers not delivered yet are dropped). When it returns, no helper is
    // reading a file of the batch any more.
    bool run(std::span<const MetadataRequest> batch, const Deliver& deliver);

    // Helper threads running now (for tests).
    size_t helpers_running() const;

private:
    void start_helpers();
    void helper_loop();
    // With the lock held: the index of the next unread request, if any is left.
    std::optional<size_t> take_locked();

    const size_t helpers_wanted_;
    const std::string helper_name_;
    const Read read_;
    std::vector<std::thread> helpers_;  // run()'s thread only

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;  // helpers wait here for a batch
    std::condition_variable answer_ready_;  // run() waits here for the next answer in order
    // guarded by mutex_:
    std::span<const MetadataRequest> batch_;
    std::vector<std::optional<TrackMeta>> answers_;
    size_t next_ = 0;       // next request to hand out
    size_t reading_ = 0;    // requests being read by helpers now
    bool stopping_ = false;
};

// How many threads read at once: the worker and up to this many helpers, fewer on a machine with
// fewer cores.
size_t metadata_helper_count();

}  // namespace skiffdeck::library
