// Multi-producer channels with select.
//
// unbounded<T>() and bounded<T>(capacity) return a Sender/Receiver pair; bounded<T>(1) is the
// one-slot channel used for replies. Senders are copyable (many producers); the Receiver is
// move-only (one consumer). Disconnection works both ways: once every Sender is gone the Receiver
// drains what is left and then reports Disconnected; once the Receiver is gone every send fails
// and a sender blocked on a full channel wakes up.
//
// Select waits on several receivers at once until one of them is ready (holds a message or is
// disconnected) or a deadline passes.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orrisong {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

enum class RecvError { Empty, Timeout, Disconnected };
enum class TrySendResult { Sent, Full, Disconnected };

namespace channel_detail {

// Wakes a Select when any channel it watches changes.
struct Notifier {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t sequence = 0;

    void notify() {
        {
            std::lock_guard lock(mutex);
            ++sequence;
        }
        cv.notify_all();
    }
};

class CoreBase {
public:
    virtual ~CoreBase() = default;
    virtual bool ready() = 0;

    void watch(const std::shared_ptr<Notifier>& n) {
        std::lock_guard lock(watch_mutex_);
        watchers_.push_back(n);
    }
    void unwatch(const Notifier* n) {
        std::lock_guard lock(watch_mutex_);
        watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(),
                                       [n](const std::shared_ptr<Notifier>& w) { return w.get() == n; }),
                        watchers_.end());
    }

protected:
    void notify_watchers() {
        std::vector<std::shared_ptr<Notifier>> copy;
        {
            std::lock_guard lock(watch_mutex_);
            if (watchers_.empty()) return;
            copy = watchers_;
        }
        for (auto& w : copy) w->notify();
    }

private:
    std::mutex watch_mutex_;
    std::vector<std::shared_ptr<Notifier>> watchers_;
};

template <class T>
class Core final : public CoreBase {
public:
    explicit Core(size_t capacity) : capacity_(capacity) {}

    bool ready() override {
        std::lock_guard lock(mutex_);
        return !queue_.empty() || senders_ == 0;
    }

    // Blocks while a bounded channel is full, until `deadline` when given.
    TrySendResult send(T& value, bool block, std::optional<Deadline> deadline) {
        {
            std::unique_lock lock(mutex_);
            while (true) {
                if (!receiver_alive_) return TrySendResult::Disconnected;
                if (capacity_ == 0 || queue_.size() < capacity_) break;
                if (!block) return TrySendResult::Full;
                ++blocked_senders_;
                bool timed_out = false;
                if (deadline) timed_out = not_full_.wait_until(lock, *deadline) == std::cv_status::timeout;
                else not_full_.wait(lock);
                --blocked_senders_;
                if (timed_out && receiver_alive_ && queue_.size() >= capacity_) return TrySendResult::Full;
            }
            queue_.push_back(std::move(value));
        }
        not_empty_.notify_one();
        notify_watchers();
        return TrySendResult::Sent;
    }

    Result<T, RecvError> recv(bool block, std::optional<Deadline> deadline) {
        std::unique_lock lock(mutex_);
        while (queue_.empty()) {
            if (senders_ == 0) return fail(RecvError::Disconnected);
            if (!block) return fail(RecvError::Empty);
            if (deadline) {
                if (not_empty_.wait_until(lock, *deadline) == std::cv_status::timeout && queue_.empty())
                    return fail(senders_ == 0 ? RecvError::Disconnected : RecvError::Timeout);
            } else {
                not_empty_.wait(lock);
            }
        }
        T value = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (capacity_ != 0) not_full_.notify_one();
        return value;
    }

    size_t size() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    size_t blocked_senders() {
        std::lock_guard lock(mutex_);
        return blocked_senders_;
    }

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }
    void drop_sender() {
        bool last;
        {
            std::lock_guard lock(mutex_);
            last = --senders_ == 0;
        }
        if (last) {
            not_empty_.notify_all();
            notify_watchers();
        }
    }
    void drop_receiver() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            dropped.swap(queue_);
        }
        not_full_.notify_all();
    }
    bool receiver_alive() {
        std::lock_guard lock(mutex_);
        return receiver_alive_;
    }
    bool has_senders() {
        std::lock_guard lock(mutex_);
        return senders_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<T> queue_;
    size_t capacity_;  // 0: unbounded
    size_t senders_ = 1;
    size_t blocked_senders_ = 0;  // sends waiting for room now
    bool receiver_alive_ = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
    Sender(const Sender& other) : core_(other.core_) {
        if (core_) core_->add_sender();
    }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    // Copy and move assignment are separate (not one taking its argument by value): clang 14 never
    // destroys the by-value argument of `sender = {}` written in a template, which left the old
    // sender counted and its receiver waiting forever. Both are safe for self-assignment.
    Sender& operator=(const Sender& other) {
        Sender copy(other);
        std::swap(core_, copy.core_);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        Sender taken(std::move(other));
        std::swap(core_, taken.core_);
        return *this;
    }
    ~Sender() {
        if (core_) core_->drop_sender();
    }

    // Blocks while a bounded channel is full. False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        return core_ && core_->send(value, true, std::nullopt) == TrySendResult::Sent;
    }
    TrySendResult try_send(T value) const {
        if (!core_) return TrySendResult::Disconnected;
        return core_->send(value, false, std::nullopt);
    }
    TrySendResult send_until(T value, Deadline deadline) const {
        if (!core_) return TrySendResult::Disconnected;
        return core_->send(value, true, deadline);
    }
    bool is_connected() const { return core_ && core_->receiver_alive(); }
    // Sends waiting for room in the full channel right now (how a test knows that a send blocks).
    size_t blocked_senders() const { return core_ ? core_->blocked_senders() : 0; }
    explicit operator bool() const { return core_ != nullptr; }

private:
    std::shared_ptr<channel_detail::Core<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            if (core_) core_->drop_receiver();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Receiver() {
        if (core_) core_->drop_receiver();
    }

    // Blocks for a message; Disconnected once every sender is gone and the queue is empty.
    Result<T, RecvError> recv() { return core_ ? core_->recv(true, std::nullopt) : fail(RecvError::Disconnected); }
    Result<T, RecvError> try_recv() { return core_ ? core_->recv(false, std::nullopt) : fail(RecvError::Disconnected); }
    Result<T, RecvError> recv_until(Deadline deadline) {
        return core_ ? core_->recv(true, deadline) : fail(RecvError::Disconnected);
    }
    template <class Rep, class Period>
    Result<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(Clock::now() + timeout);
    }
    size_t size() const { return core_ ? core_->size() : 0; }
    bool is_disconnected() const { return !core_ || !core_->has_senders(); }
    explicit operator bool() const { return core_ != nullptr; }

    channel_detail::CoreBase* core_base() const { return core_.get(); }

private:
    std::shared_ptr<channel_detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    auto core = std::make_shared<channel_detail::Core<T>>(0);
    return {Sender<T>(core), Receiver<T>(core)};
}

// capacity >= 1; bounded<T>(1) is a one-slot channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(size_t capacity) {
    auto core = std::make_shared<channel_detail::Core<T>>(std::max<size_t>(capacity, 1));
    return {Sender<T>(core), Receiver<T>(core)};
}

// Waits on several receivers. The receivers must outlive the Select.
class Select {
public:
    Select() : notifier_(std::make_shared<channel_detail::Notifier>()) {}
    Select(const Select&) = delete;
    Select& operator=(const Select&) = delete;
    ~Select() {
        for (auto* core : cores_)
            if (core) core->unwatch(notifier_.get());
    }

    // Returns the index the receiver has in this Select.
    template <class T>
    size_t add(const Receiver<T>& receiver) {
        channel_detail::CoreBase* core = receiver.core_base();
        if (core) core->watch(notifier_);
        cores_.push_back(core);
        return cores_.size() - 1;
    }

    // The index of a ready receiver (a message waits or it is disconnected), or none at the deadline.
    std::optional<size_t> ready_until(Deadline deadline) { return wait(deadline); }
    std::optional<size_t> try_ready() { return wait(Clock::time_point::min()); }
    size_t ready() { return *wait(std::nullopt); }

private:
    std::optional<size_t> wait(std::optional<Deadline> deadline) {
        while (true) {
            uint64_t seen;
            {
                std::lock_guard lock(notifier_->mutex);
                seen = notifier_->sequence;
            }
            for (size_t i = 0; i < cores_.size(); ++i) {
                size_t index = (start_ + i) % cores_.size();
                if (!cores_[index] || cores_[index]->ready()) {
                    start_ = index + 1;  // take turns so that one busy channel cannot starve the rest
                    return index;
                }
            }
            std::unique_lock lock(notifier_->mutex);
            auto changed = [&] { return notifier_->sequence != seen; };
            if (deadline) {
                if (!notifier_->cv.wait_until(lock, *deadline, changed)) return std::nullopt;
            } else {
                notifier_->cv.wait(lock, changed);
            }
        }
    }

    std::shared_ptr<channel_detail::Notifier> notifier_;
    std::vector<channel_detail::CoreBase*> cores_;
    size_t start_ = 0;
};

}  // namespace orrisong
