/*
 * Threads leave a group through take, which moves them out of members_ under the lock; they are
 * joined only after it is released, so a slow join does not hold up other callers. Whether a
 * thread has ended is read from the EndSignal it shares with its member. The destructor combines
 * these steps: join everything, or wait up to a deadline and hand over the rest.
 */
#include "common/thread_group.h"

#include <algorithm>
#include <iterator>

#include "common/log.h"

namespace orrisong {

ThreadGroup::~ThreadGroup() {
    if (!exit_wait_) {
        join_all();
        return;
    }
    if (join_until(Clock::now() + *exit_wait_)) return;
    log::warn("orrisong_core::thread", "threads still running at their owner's end; joined once they end",
              {{"threads", size()}});
    hand_over_to(lingering_threads());
}

std::vector<ThreadGroup::Member> ThreadGroup::take(bool all) {
    std::lock_guard lock(mutex_);
    std::vector<Member> taken;
    // Running members move to the front in their old order and split marks the first ended one: of
    // running A, ended B and running C, A and C stay and B is taken.
    const auto split = all ? members_.begin()
                           : std::stable_partition(members_.begin(), members_.end(),
                                                   [](const Member& member) { return !member.ended(); });
    taken.insert(taken.end(), std::make_move_iterator(split), std::make_move_iterator(members_.end()));
    members_.erase(split, members_.end());
    return taken;
}

void ThreadGroup::join_ended() {
    // An ended thread has only its return left to do: its join is immediate.
    for (Member& member : take(false)) member.thread.join();
}

bool ThreadGroup::join_until(Clock::time_point deadline) {
    // Shared pointers keep each signal alive even if another thread joins and drops its member
    // during the wait.
    std::vector<std::shared_ptr<EndSignal>> ends;
    {
        std::lock_guard lock(mutex_);
        for (const Member& member : members_) ends.push_back(member.end);
    }
    // One deadline serves every wait, so the total does not grow with the number of threads. After
    // a timeout, join_ended still collects later members that have ended.
    for (const auto& end : ends) {
        std::unique_lock lock(end->mutex);
        if (!end->signal.wait_until(lock, deadline, [&] { return end->ended; })) break;
    }
    join_ended();
    return size() == 0;
}

void ThreadGroup::join_all() {
    for (Member& member : take(true)) member.thread.join();
}

void ThreadGroup::hand_over_to(ThreadGroup& heir) {
    join_ended();
    heir.join_ended();
    {
        // Room first: a thread taken out must not be dropped for want of it.
        const size_t count = size();
        std::lock_guard lock(heir.mutex_);
        heir.members_.reserve(heir.members_.size() + count);
    }
    // The two groups' mutexes are never held together, so groups handing over to each other cannot
    // deadlock.
    std::vector<Member> running = take(true);
    std::lock_guard lock(heir.mutex_);
    for (Member& member : running) heir.members_.push_back(std::move(member));
}

size_t ThreadGroup::size() const {
    std::lock_guard lock(mutex_);
    return members_.size();
}

ThreadGroup& lingering_threads() {
    static ThreadGroup* group = new ThreadGroup();  // never dropped: see the header
    return *group;
}

}  // namespace orrisong
