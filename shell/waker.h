// Repaint requests from any thread. A Waker is a small copyable handle on the window loop: calling
// it asks for a frame now or after a delay. Several requests leave the earliest in force. Once the
// window has closed every request is a no-op, so workers that outlive the window may keep calling.
#pragma once

#include <chrono>
#include <memory>

namespace skiffdeck::shell {

using Instant = std::chrono::steady_clock::time_point;

// The receiving side: the shell's loop, or a fake that records the requests.
class RepaintTarget {
public:
    virtual ~RepaintTarget() = default;
    // Any thread. Asks for a frame at `deadline` (at once when it has passed).
    virtual void request_repaint_at(Instant deadline) = 0;
    virtual Instant now() const { return std::chrono::steady_clock::now(); }
};

class Waker {
public:
    Waker() = default;  // wakes nothing
    explicit Waker(std::shared_ptr<RepaintTarget> target) : target_(std::move(target)) {}

    void request_repaint() const { request_repaint_after(std::chrono::nanoseconds::zero()); }
    // A negative delay counts as zero; a delay too large for the clock saturates at the latest
    // instant it can hold.
    void request_repaint_after(std::chrono::nanoseconds delay) const;

    explicit operator bool() const { return target_ != nullptr; }

private:
    std::shared_ptr<RepaintTarget> target_;
};

// now + delay without overflow: a negative delay gives now, a huge one the clock's maximum.
Instant saturating_deadline(Instant now, std::chrono::nanoseconds delay);

}  // namespace skiffdeck::shell
