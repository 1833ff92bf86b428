// The window loop's side of repaint requests. Other threads push one wake-up event into SDL's queue
// when they bring the deadline forward; the GUI thread only moves the deadline, since the loop reads
// it before it sleeps. After close() every request is dropped, so that no event is pushed into a
// closed SDL.
#pragma once

#include <SDL.h>

#include <mutex>
#include <optional>
#include <thread>

#include "shell/waker.h"

namespace skiffdeck::shell {

class LoopWaker final : public RepaintTarget {
public:
    // `wake_event`: the SDL event type registered for wake-ups; `gui_thread`: the loop's thread.
    LoopWaker(Uint32 wake_event, std::thread::id gui_thread) : wake_event_(wake_event), gui_thread_(gui_thread) {}

    // Any thread.
    void request_repaint_at(Instant deadline) override;

    // GUI thread: the wake-up event has been taken from the queue.
    void woke();
    std::optional<Instant> deadline() const;
    // Clears the deadline when it has come.
    bool take_due(Instant now);
    void close();

private:
    const Uint32 wake_event_;
    const std::thread::id gui_thread_;
    mutable std::mutex mutex_;
    std::optional<Instant> deadline_;  // guarded by mutex_
    bool wake_pending_ = false;        // guarded by mutex_
    bool closed_ = false;              // guarded by mutex_
};

}  // namespace skiffdeck::shell
