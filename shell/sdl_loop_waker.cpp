/*
 * Holds the earliest frame time asked for, under one mutex: the loop reads deadline() before it
 * sleeps, reports each wake-up event with woke(), and clears a time that has come with take_due().
 */
#include "shell/sdl_loop_waker.h"

namespace skiffdeck::shell {

void LoopWaker::request_repaint_at(Instant deadline) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // An earlier deadline already covers a later one: with 50 ms set, a request for 80 changes
    // nothing.
    if (deadline_ && *deadline_ <= deadline) return;
    deadline_ = deadline;
    if (std::this_thread::get_id() == gui_thread_ || wake_pending_) return;
    wake_pending_ = true;
    // Pushed under the lock: close() cannot complete (and SDL cannot shut down) meanwhile.
    SDL_Event event{};
    event.type = wake_event_;
    SDL_PushEvent(&event);
}

void LoopWaker::woke() {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
}

std::optional<Instant> LoopWaker::deadline() const {
    std::lock_guard lock(mutex_);
    return deadline_;
}

bool LoopWaker::take_due(Instant now) {
    std::lock_guard lock(mutex_);
    if (!deadline_ || *deadline_ > now) return false;
    deadline_.reset();
    return true;
}

void LoopWaker::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    deadline_.reset();
}

}  // namespace skiffdeck::shell
