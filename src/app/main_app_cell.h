// The main-application lookup's result: a write-once cell shared by the lookup thread, which fills
// it once, and the App, which reads it without blocking and sees either an empty cell or the final
// value.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace skiffdeck {

class MainAppCell {
public:
    // Stores the executable of a main application that takes a hand-off (none: nothing usable was
    // found). Only the first call stores; it returns whether this call did.
    bool set(std::optional<std::string> exe) {
        int expected = kEmpty;
        if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) return false;
        exe_ = std::move(exe);
        state_.store(kFilled, std::memory_order_release);
        return true;
    }
    // Whether the lookup has ended.
    bool is_set() const { return state_.load(std::memory_order_acquire) == kFilled; }
    // The executable found; none while the lookup runs or when nothing was found.
    std::optional<std::string> exe() const { return is_set() ? exe_ : std::nullopt; }

private:
    static constexpr int kEmpty = 0, kWriting = 1, kFilled = 2;
    std::atomic<int> state_{kEmpty};
    std::optional<std::string> exe_;  // written once before state_ becomes kFilled
};

}  // namespace skiffdeck
