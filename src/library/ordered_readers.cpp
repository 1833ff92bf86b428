/*
 * Reads a batch of files on several threads but delivers the answers in batch order on the thread
 * that calls run. That thread and the helpers take indices from one counter and store results in a
 * slot per index, so a slow file delays delivery without stopping other reads. The mutex guards
 * the batch, slots, counters and stop flag, and is released during reads and deliveries.
 */
#include "library/ordered_readers.h"

#include <algorithm>
#include <system_error>

#include "common/log.h"
#include "common/thread.h"

namespace skiffdeck::library {

namespace {
// Four readers in all saturate the gain on a desktop machine: beyond them the App's share of each
// answer and the file system's locks dominate.
constexpr size_t kMaxHelpers = 3;
}  // namespace

size_t metadata_helper_count() {
    const size_t cores = std::thread::hardware_concurrency();
    // One core is left to the calling thread, which reads too: 2 cores give 1 helper, 8 give 3. An
    // unknown core count is reported as 0 and gives none.
    return cores <= 1 ? 0 : std::min(kMaxHelpers, cores - 1);
}

OrderedReaders::OrderedReaders(size_t helpers, std::string helper_name, Read read)
    : helpers_wanted_(helpers), helper_name_(std::move(helper_name)), read_(std::move(read)) {}

OrderedReaders::~OrderedReaders() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a helper between its check and its wait cannot miss the
        // wake-up.
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

size_t OrderedReaders::helpers_running() const { return helpers_.size(); }

void OrderedReaders::start_helpers() {
    while (helpers_.size() < helpers_wanted_) {
        try {
            // Numbering starts at 2, the calling thread being the first reader. After a failed
            // start the batch runs with fewer helpers, and the next batch of several requests
            // tries again.
            helpers_.push_back(orrisong::spawn_named(helper_name_ + "-" + std::to_string(helpers_.size() + 2),
                                                     [this] { helper_loop(); }));
        } catch (const std::system_error& e) {
            orrisong::log::debug(kLibraryTarget, "metadata helper thread not started", {{"err", e.what()}});
            break;
        }
    }
}

// The caller must hold the mutex, or two threads could take the same index.
std::optional<size_t> OrderedReaders::take_locked() {
    if (next_ >= batch_.size()) return std::nullopt;
    return next_++;
}

void OrderedReaders::helper_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        work_ready_.wait(lock, [this] { return stopping_ || next_ < batch_.size(); });
        if (stopping_) return;
        const size_t index = *take_locked();
        // Counted before unlocking, so run cannot return while `path` still refers to the caller's
        // batch.
        ++reading_;
        const std::string& path = batch_[index].path;
        lock.unlock();
        // The read function must not throw here: an exception leaving a thread ends the process.
        TrackMeta meta = read_(path);
        lock.lock();
        --reading_;
        answers_[index] = std::move(meta);
        answer_ready_.notify_one();
    }
}

bool OrderedReaders::run(std::span<const MetadataRequest> batch, const Deliver& deliver) {
    if (batch.size() > 1) start_helpers();
    std::unique_lock lock(mutex_);
    batch_ = batch;
    answers_.assign(batch.size(), std::nullopt);
    next_ = 0;
    if (!helpers_.empty()) work_ready_.notify_all();

    size_t delivered = 0;
    bool going_on = true;
    while (going_on && delivered < batch.size()) {
        if (answers_[delivered]) {
            TrackMeta meta = std::move(*answers_[delivered]);
            answers_[delivered].reset();
            // Unlocked so that helpers can store answers and take work while deliver runs.
            lock.unlock();
            going_on = deliver(delivered, std::move(meta));
            lock.lock();
            ++delivered;
        } else if (auto index = take_locked()) {
            // This thread reads too while the next answer in order is not there yet.
            const std::string& path = batch_[*index].path;
            lock.unlock();
            TrackMeta meta = read_(path);
            lock.lock();
            answers_[*index] = std::move(meta);
        } else {
            // Every request is taken by now, so the awaited answer is with a helper, which signals
            // once it is stored.
            answer_ready_.wait(lock, [&] { return answers_[delivered].has_value(); });
        }
    }
    // Nothing more is handed out; the batch's requests must outlive the reads still running.
    next_ = batch_.size();
    answer_ready_.wait(lock, [this] { return reading_ == 0; });
    batch_ = {};
    answers_.clear();
    next_ = 0;
    return going_on;
}

}  // namespace skiffdeck::library
