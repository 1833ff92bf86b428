/*
 * Takes the oldest matching press out of the queue, leaving the rest in typed order.
 */
#include "shell/input.h"

#include <algorithm>

namespace skiffdeck::shell {

std::optional<KeyPress> KeyQueue::consume(Key key, const std::function<bool(const Modifiers&)>& accept) {
    auto it = std::find_if(presses_.begin(), presses_.end(),
                           [&](const KeyPress& p) { return p.key == key && accept(p.modifiers); });
    if (it == presses_.end()) return std::nullopt;
    // Copied first, since erase invalidates the iterator.
    KeyPress taken = *it;
    presses_.erase(it);
    return taken;
}

// All four flags must match: Ctrl+Shift+S does not satisfy a request for Ctrl+S.
bool KeyQueue::consume_exact(Key key, Modifiers modifiers) {
    return consume(key, [&](const Modifiers& m) { return m == modifiers; }).has_value();
}

}  // namespace skiffdeck::shell
