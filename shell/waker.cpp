/*
 * Turns a repaint delay into an instant on the target's own clock, clamped at both ends.
 */
#include "shell/waker.h"

namespace skiffdeck::shell {

Instant saturating_deadline(Instant now, std::chrono::nanoseconds delay) {
    if (delay <= std::chrono::nanoseconds::zero()) return now;
    const auto room = Instant::max() - now;
    // Compared before the addition, which could otherwise overflow.
    if (delay >= room) return Instant::max();
    return now + std::chrono::duration_cast<Instant::duration>(delay);
}

void Waker::request_repaint_after(std::chrono::nanoseconds delay) const {
    if (!target_) return;
    target_->request_repaint_at(saturating_deadline(target_->now(), delay));
}

}  // namespace skiffdeck::shell
