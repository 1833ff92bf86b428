// A library worker on its real thread, driven through its channels: requests go in, answers of type
// Answer come out, and the repaint callback counts calls, checks the thread's name and, while held,
// waits before the worker may go on (so that requests can queue up behind a busy worker).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/channel.h"
#include "common/result.h"
#include "common/thread.h"
#include "library/library_event.h"

namespace skiffdeck::library {

template <class Answer>
struct WorkerHarness {
    using Spawn = orrisong::Result<std::thread> (*)(orrisong::Receiver<MetadataRequest>,
                                                    orrisong::Sender<LibraryEvent>, Repaint);

    std::pair<orrisong::Sender<MetadataRequest>, orrisong::Receiver<MetadataRequest>> requests =
        orrisong::unbounded<MetadataRequest>();
    std::pair<orrisong::Sender<LibraryEvent>, orrisong::Receiver<LibraryEvent>> events =
        orrisong::unbounded<LibraryEvent>();
    std::atomic<int> repaints{0};
    std::atomic<bool> named_thread{true};
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false;     // the next repaint waits until release()
    bool holding = false;  // a repaint is waiting
    int finished = 0;      // repaints that returned to the worker
    std::thread thread;

    void start(Spawn spawn, std::string_view thread_name) {
        auto spawned = spawn(std::move(requests.second), events.first, [this, thread_name] {
            if (orrisong::current_thread_name() != thread_name) named_thread = false;
            ++repaints;
            std::unique_lock lock(mutex);
            holding = hold;
            cv.notify_all();
            cv.wait(lock, [this] { return !hold; });
            holding = false;
            ++finished;
            cv.notify_all();
        });
        events.first = {};  // the worker holds the only sender
        ASSERT_TRUE(spawned);
        thread = std::move(*spawned);
    }
    ~WorkerHarness() {
        release();
        requests.first = {};
        if (thread.joinable()) thread.join();
    }
    // Waits until `count` repaints have returned: a hold set after that applies to the next answer.
    bool wait_for_repaints(int count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [this, count] { return finished >= count; });
    }
    void hold_next() {
        std::lock_guard lock(mutex);
        hold = true;
    }
    bool wait_until_holding() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [this] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }
    void ask(uint64_t id, const std::string& path) { ASSERT_TRUE(requests.first.send(MetadataRequest{id, path})); }
    Answer answer(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto event = events.second.recv_timeout(limit);
        if (!event) {
            ADD_FAILURE() << "no answer in time";
            return {};
        }
        const auto* answer = event->template as<Answer>();
        if (!answer) {
            ADD_FAILURE() << "an answer of another kind";
            return {};
        }
        return *answer;
    }
};

}  // namespace skiffdeck::library
