// The owner of threads that end by themselves (a worker whose channel closes, a one-off job, a
// helper its starter stopped waiting for): it keeps each thread's handle and joins it, so that no
// thread outlives what it uses. Starting a thread first joins those that have ended, so a group that
// starts many short threads holds only the ones still running.
//
// An owner whose threads may block on I/O it cannot interrupt (a file on a stalled network share, a
// peer that does not answer) gives the group a bounded wait: when the group is dropped it waits that
// long, then hands the threads still running to lingering_threads(), which joins each as it ends.
//
// Any thread may call a group's functions. A thread of the group must not drop its own group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/thread.h"

namespace orrisong {

class ThreadGroup {
public:
    using Clock = std::chrono::steady_clock;

    // Dropping the group joins every thread, waiting for each.
    ThreadGroup() = default;
    // Dropping the group waits at most `exit_wait` for its threads, then hands the rest over.
    explicit ThreadGroup(std::chrono::milliseconds exit_wait) : exit_wait_(exit_wait) {}
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Joins the threads that have ended, then starts `body` (any callable, move-only ones too) on a
    // thread named `full_name` (see spawn_named; an empty name starts an unnamed thread). An
    // exception escaping `body` is logged and ends the thread. Fails with the system's error when no
    // thread can be started (its message is the system's error text); `body` is then dropped.
    template <class F>
    Result<void, std::error_code> spawn(std::string full_name, F body) {
        join_ended();
        auto end = std::make_shared<EndSignal>();
        // The end is reported however the body ends, an exception included.
        auto run = [end, body = std::move(body)]() mutable {
            EndReport report{*end};
            body();
        };
        try {
            std::lock_guard lock(mutex_);
            members_.reserve(members_.size() + 1);  // no allocation between the start and the keeping
            members_.push_back(Member{full_name.empty() ? spawn_unnamed(std::move(run))
                                                        : spawn_named(std::move(full_name), std::move(run)),
                                      std::move(end)});
        } catch (const std::system_error& e) {
            return fail(e.code());
        } catch (const std::bad_alloc&) {
            return fail(std::make_error_code(std::errc::not_enough_memory));
        }
        return {};
    }

    // Waits until every thread has ended or `deadline` has passed, and joins those that ended.
    // Returns whether none is left.
    bool join_until(Clock::time_point deadline);
    // Joins every thread, waiting for each.
    void join_all();
    // Joins the threads that have ended and hands the others to `heir`, which then owns them.
    void hand_over_to(ThreadGroup& heir);

    // Threads started and not joined yet (some may have ended).
    size_t size() const;

private:
    struct EndSignal {
        std::mutex mutex;
        std::condition_variable signal;
        bool ended = false;  // guarded by mutex: the body has returned
    };
    struct EndReport {
        EndSignal& end;
        ~EndReport() {
            {
                std::lock_guard lock(end.mutex);
                end.ended = true;
            }
            end.signal.notify_all();
        }
    };
    struct Member {
        std::thread thread;
        std::shared_ptr<EndSignal> end;
        bool ended() const {
            std::lock_guard lock(end->mutex);
            return end->ended;
        }
    };
    // Takes the members that have ended (all of them with `all`) out of the group.
    std::vector<Member> take(bool all);
    void join_ended();

    const std::optional<std::chrono::milliseconds> exit_wait_;  // none: wait for every thread
    mutable std::mutex mutex_;
    std::vector<Member> members_;  // guarded by mutex_
};

// The owner of last resort: the threads whose owners stopped waiting for them. Each is joined once
// it has ended, when a later thread is handed over; the process may end with some still running,
// so the group is never dropped.
ThreadGroup& lingering_threads();

}  // namespace orrisong
