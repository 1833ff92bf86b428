// A request to close the player window that comes from outside the window (a termination signal):
// any thread may make it, also before the App exists. The App attaches its repaint callback when it
// is created and, in its per-frame logic, closes the window as its own close button would (the
// settings are saved on the way out).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace skiffdeck {

class CloseRequest {
public:
    // Any thread: asks for the close and wakes the App when it is there.
    void request() {
        requested_.store(true);
        std::function<void()> repaint;
        {
            std::lock_guard lock(mutex_);
            repaint = repaint_;
        }
        if (repaint) repaint();
    }
    // The App, once: from now on request() wakes its GUI thread; a request made before is taken
    // by the App's first frame.
    void attach(std::function<void()> repaint) {
        std::lock_guard lock(mutex_);
        repaint_ = std::move(repaint);
    }
    bool requested() const { return requested_.load(); }

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::function<void()> repaint_;  // guarded by mutex_
};

}  // namespace skiffdeck
