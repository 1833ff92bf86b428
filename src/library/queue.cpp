/*
 * Keeps a list of entries and picks the index to play next or to step back to. Each entry has a
 * small parallel slot at the same index holding its id and its playable and played flags; the
 * scans read the slots, so every edit must change both vectors together. The pickers return an
 * index without making it current: the caller passes it to set_current() for a step forward or
 * revisit() for a step back, which update the history and the flags that later picks depend on.
 * Ids rise along the list, which lets lookups bisect.
 */
#include "library/queue.h"

#include <algorithm>
#include <limits>

#include "common/random.h"
#include "text_encoding/utf8.h"

namespace skiffdeck {
namespace {

constexpr uint64_t kXorshiftMultiplier = 0x2545F4914F6CDD1DULL;

}  // namespace

Queue::Queue(bool shuffle, RepeatMode repeat, uint64_t seed) : rng_state_(seed | 1), shuffle_(shuffle), repeat_(repeat) {}

Queue Queue::with_random_seed(bool shuffle, RepeatMode repeat) { return Queue(shuffle, repeat, orrisong::system_random_u64()); }

// The result is a view into `path` (or a literal), so it must not outlive the string behind it.
// "/m/a.b.mp3" gives "a.b".
std::string_view title_from_path(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || !orrisong::text_encoding::is_valid_utf8(name)) return "Unknown track";
    // The last dot of ".." is at index 1, so the cut below would leave ".".
    if (name == "..") return name;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::optional<size_t> Queue::index_of(uint64_t id) const {
    // The range test also keeps the subtraction below from wrapping under zero.
    if (slots_.empty() || id < slots_.front().id || id > slots_.back().id) return std::nullopt;
    // Ids rise by at least one per entry, so the entry sits at or before index id - first id, and
    // exactly there while nothing before it was removed. Gallop down from there, then bisect.
    size_t high = size_t(std::min<uint64_t>(id - slots_.front().id, slots_.size() - 1));
    // With ids 1, 2, 5, 6, 9 and 6 wanted, high starts at min(5, 4) = 4; 9 is too big, so low
    // drops to 3, where 6 stops the loop and [3, 4] is bisected.
    size_t step = 1;
    size_t low = high;
    while (low > 0 && slots_[low].id > id) {
        high = low;
        low = low > step ? low - step : 0;
        step *= 2;
    }
    // Now slots_[low].id <= id (slot 0 holds the smallest id) and the entry, if any, is in [low, high].
    auto it = std::lower_bound(slots_.begin() + std::ptrdiff_t(low), slots_.begin() + std::ptrdiff_t(high) + 1, id,
                               [](const Slot& slot, uint64_t wanted) { return slot.id < wanted; });
    // The id at `high` is never below the wanted one, so the search always stops on a real slot
    // and `it` can be read.
    if (it->id != id) return std::nullopt;
    return size_t(it - slots_.begin());
}

size_t Queue::first_index_after(uint64_t id) const {
    // The id itself need not be in the queue any more: the bound falls where it would have stood.
    auto it = std::upper_bound(slots_.begin(), slots_.end(), id,
                               [](uint64_t wanted, const Slot& slot) { return wanted < slot.id; });
    return size_t(it - slots_.begin());
}

bool Queue::is_played(uint64_t id) const {
    auto index = index_of(id);
    return index && slots_[*index].played;
}

std::vector<uint64_t> Queue::played_ids() const {
    std::vector<uint64_t> ids;
    for (const Slot& slot : slots_)
        if (slot.played) ids.push_back(slot.id);
    return ids;
}

void Queue::forget_played() {
    for (Slot& slot : slots_) slot.played = false;
}

std::optional<size_t> Queue::valid_current() const {
    if (current_ && *current_ < entries_.size()) return current_;
    return std::nullopt;
}

// After a removal the current index holds the successor, which has not had its turn, so it must
// stay in the draw.
std::optional<uint64_t> Queue::excluded_id() const {
    auto current = valid_current();
    if (!current || current_removed_) return std::nullopt;
    return entries_[*current].id;
}

size_t Queue::sequential_start() const {
    auto current = valid_current();
    if (!current) return 0;
    // With index 3 current the search starts at 4; if entry 3 was just removed, its successor is
    // now at 3 and must not be skipped.
    return current_removed_ ? *current : *current + 1;
}

std::optional<size_t> Queue::first_playable(size_t begin, size_t end) const {
    for (size_t i = begin; i < end; ++i)
        if (slots_[i].playable) return i;
    return std::nullopt;
}

std::optional<size_t> Queue::next_candidate(CandidateCursor& cursor, std::optional<uint64_t> excluded) const {
    // The queue may have shrunk since the cursor was made; entries appended since then lie past
    // its end and are not visited.
    const size_t end = std::min(cursor.end, slots_.size());
    while (cursor.next < end)
        if (is_unplayed_candidate(slots_[cursor.next++], excluded)) return cursor.next - 1;
    return std::nullopt;
}

uint64_t Queue::draw() {
    // xorshift64*: never reaches zero from a non-zero state.
    uint64_t x = rng_state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rng_state_ = x;
    // Only the returned value is multiplied; the stored state stays the plain shifted one.
    return x * kXorshiftMultiplier;
}

bool Queue::is_unplayed_candidate(const Slot& slot, std::optional<uint64_t> excluded) {
    return slot.playable && !slot.played && !(excluded && slot.id == *excluded);
}

// Ignores the played flag, since the flags of the old cycle are still set while the new one is
// drawn from; set_current() clears them when the chosen entry starts.
bool Queue::in_new_cycle(const Slot& slot, std::optional<uint64_t> excluded) {
    return slot.playable && !(excluded && slot.id == *excluded);
}

// The number of slots that pass the test (or 1 for the first one, when not `count_all`). The scans
// of a shuffle step run here rather than through next_candidate: one call per candidate would
// cost more than the test itself.
template <class Test>
size_t Queue::count_slots(Test test, bool count_all) const {
    size_t count = 0;
    for (const Slot& slot : slots_) {
        if (!test(slot)) continue;
        ++count;
        if (!count_all) break;
    }
    return count;
}

template <class Test>
size_t Queue::nth_slot(Test test, size_t k) const {
    // `k` counts down only on slots that pass, because && skips the decrement otherwise: with
    // slots 1, 4 and 6 passing, k = 2 gives 6.
    for (size_t i = 0; i < slots_.size(); ++i)
        if (test(slots_[i]) && k-- == 0) return i;
    return slots_.size();  // not reached: k is below the count of passing slots
}

Queue::ShufflePool Queue::shuffle_pool(bool count_all) const {
    const std::optional<uint64_t> excluded = excluded_id();
    auto unplayed = [&](const Slot& slot) { return is_unplayed_candidate(slot, excluded); };
    if (size_t size = count_slots(unplayed, count_all)) return {ShufflePool::Unplayed, size};
    if (repeat_ != RepeatMode::All) return {ShufflePool::Empty, 0};
    auto cycle = [&](const Slot& slot) { return in_new_cycle(slot, excluded); };
    if (size_t size = count_slots(cycle, count_all)) return {ShufflePool::NewCycle, size};
    // Reached only when no playable entry remains besides the excluded one, so the current entry
    // is the last choice.
    auto current = valid_current();
    if (current && slots_[*current].playable) return {ShufflePool::Current, 1};
    return {ShufflePool::Empty, 0};
}

std::optional<size_t> Queue::sequential_next() const {
    const size_t start = sequential_start();
    if (auto index = first_playable(start, entries_.size())) return index;
    // The wrapped range ends with the current entry itself, so a lone playable entry repeats. With
    // 4 entries and index 1 current, the order is 2, 3, 0, 1.
    if (repeat_ == RepeatMode::All) return first_playable(0, std::min(start, entries_.size()));
    return std::nullopt;
}

std::optional<size_t> Queue::next() {
    if (!shuffle_) return sequential_next();
    // The draw picks the k-th index of the pool in ascending order; the pool is counted first and
    // walked again up to the k-th, which spares building the list.
    const ShufflePool pool = shuffle_pool(true);
    // Must match the exclusion shuffle_pool() counted with, or the k-th slot could lie beyond
    // those that pass. Nothing changes in between.
    const std::optional<uint64_t> excluded = excluded_id();
    // The generator advances only in the two cases that draw, where the size is at least 1, so the
    // modulo never divides by zero.
    switch (pool.kind) {
        case ShufflePool::Unplayed:
            return nth_slot([&](const Slot& slot) { return is_unplayed_candidate(slot, excluded); },
                            draw() % pool.size);
        case ShufflePool::NewCycle:
            return nth_slot([&](const Slot& slot) { return in_new_cycle(slot, excluded); }, draw() % pool.size);
        case ShufflePool::Current: return current_;  // a single playable entry repeats itself
        case ShufflePool::Empty: break;
    }
    return std::nullopt;
}

bool Queue::has_next() const {
    if (!shuffle_) return sequential_next().has_value();
    // Stops counting at the first match, as only the kind of pool matters here.
    return shuffle_pool(false).kind != ShufflePool::Empty;
}

std::optional<size_t> Queue::shuffle_previous(size_t current) const {
    const uint64_t current_id = entries_[current].id;
    // Walks the history backwards from just before `from`, skipping the current id.
    auto walk = [&](size_t from) -> std::optional<size_t> {
        for (size_t k = from; k-- > 0;) {
            if (history_[k] == current_id) continue;
            auto index = index_of(history_[k]);
            if (index && slots_[*index].playable) return index;
        }
        return std::nullopt;
    };
    // remove() has erased the old entry's id from the history, so there is no position to start
    // from and the whole history is walked.
    if (current_removed_) return walk(history_.size());
    auto last = std::find(history_.rbegin(), history_.rend(), current_id);
    if (last == history_.rend()) return std::nullopt;
    // The reverse distance less one is the index of the last start, and the walk begins below it.
    // For history 5, 7, 5, 9 with 9 current, that is 4 - 1 = 3, so the 5 at index 2 is tried
    // first.
    return walk(size_t(history_.rend() - last) - 1);
}

std::optional<size_t> Queue::sequential_previous(size_t current) const {
    for (size_t i = current; i-- > 0;)
        if (slots_[i].playable) return i;
    if (repeat_ != RepeatMode::All) return std::nullopt;
    // Wrapping back stops just after the current entry: with 5 entries and index 1 current, the
    // order is 0, 4, 3, 2.
    const size_t start = sequential_start();
    for (size_t i = slots_.size(); i-- > start;)
        if (slots_[i].playable) return i;
    return std::nullopt;
}

std::optional<size_t> Queue::previous() const {
    auto current = valid_current();
    if (!current) return std::nullopt;
    return shuffle_ ? shuffle_previous(*current) : sequential_previous(*current);
}

bool Queue::every_playable_played() const {
    // Also true when nothing is playable.
    return std::none_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.playable && !slot.played; });
}

bool Queue::make_current(size_t index) {
    current_removed_ = false;
    if (index >= entries_.size()) {
        current_.reset();
        return false;
    }
    current_ = index;
    return true;
}

void Queue::set_current(size_t index) {
    if (!make_current(index)) return;
    const uint64_t id = entries_[index].id;
    // Tested before this entry is marked, so a full set lasts until the next start, and the new
    // cycle then begins with this entry alone played.
    if (every_playable_played()) forget_played();
    slots_[index].played = true;
    if (history_.empty() || history_.back() != id) history_.push_back(id);
}

void Queue::revisit(size_t index) {
    if (!make_current(index)) return;
    const uint64_t id = entries_[index].id;
    auto last = std::find(history_.rbegin(), history_.rend(), id);
    if (last != history_.rend()) {
        // base() points one past the match, so the found start stays as the last item: 3, 8, 5, 8,
        // 2 revisiting 8 becomes 3, 8, 5, 8.
        history_.erase(last.base(), history_.end());
    } else {
        history_.push_back(id);
    }
    slots_[index].played = true;
}

void Queue::set_shuffle(bool on) {
    shuffle_ = on;
    forget_played();
    history_.clear();
    // An id here implies that `current_` is valid. After a removal there is none, so the successor
    // stays unplayed.
    if (auto id = excluded_id()) {
        slots_[*current_].played = true;
        history_.push_back(*id);
    }
}

uint64_t Queue::append(std::string path) {
    // Incremented first, so the first id is 1 and 0 is never handed out.
    const uint64_t id = ++next_id_;
    entries_.push_back(QueueEntry{std::nullopt, std::move(path), std::nullopt, id});
    slots_.push_back(Slot{id, true, false});
    return id;
}

void Queue::reserve_more(size_t more) {
    const size_t wanted = entries_.size() + more;
    if (wanted <= entries_.capacity()) return;
    // Reserving only what is asked would move the entries again on each small batch: a full list
    // of 100 asked for 10 more grows to 200, not 110.
    const size_t target = std::max(wanted, entries_.capacity() * 2);
    entries_.reserve(target);
    slots_.reserve(target);
}

bool Queue::set_meta(uint64_t id, library::TrackMeta meta) {
    auto index = index_of(id);
    if (!index) return false;
    // The old duration must leave the sum while the old meta is still there to read.
    remove_duration(entries_[*index]);
    entries_[*index].meta = std::move(meta);
    add_duration(entries_[*index]);
    return true;
}

uint64_t Queue::total_duration_ms() const {
    return duration_wraps_ > 0 ? std::numeric_limits<uint64_t>::max() : duration_sum_;
}

void Queue::add_duration(const QueueEntry& entry) {
    if (!entry.meta || !entry.meta->duration_ms) return;
    // The builtin stores the wrapped result even on overflow. Adding 30 to 2^64 - 10 leaves 20
    // with one wrap; taking 30 away again borrows that wrap back, so the sum stays exact after
    // passing the limit.
    if (__builtin_add_overflow(duration_sum_, *entry.meta->duration_ms, &duration_sum_)) ++duration_wraps_;
}

void Queue::remove_duration(const QueueEntry& entry) {
    if (!entry.meta || !entry.meta->duration_ms) return;
    if (__builtin_sub_overflow(duration_sum_, *entry.meta->duration_ms, &duration_sum_)) --duration_wraps_;
}

bool Queue::set_failure(uint64_t id, std::string text) {
    auto index = index_of(id);
    if (!index) return false;
    entries_[*index].failure = std::move(text);
    // The slot's copy of the state must follow the failure text, because the pickers look only at
    // the slot.
    slots_[*index].playable = false;
    return true;
}

Removed Queue::remove(size_t index) {
    if (index >= entries_.size()) return Removed::Nothing;
    // The id and the duration are needed after or during the removal, so both are taken before the
    // entry is erased.
    const uint64_t id = entries_[index].id;
    remove_duration(entries_[index]);
    entries_.erase(entries_.begin() + std::ptrdiff_t(index));
    slots_.erase(slots_.begin() + std::ptrdiff_t(index));  // the played flag goes with it
    history_.erase(std::remove(history_.begin(), history_.end(), id), history_.end());

    if (!current_) return Removed::OtherEntry;
    if (*current_ > index) {
        // The current entry moved down one place; a removed flag set earlier stays, as it still
        // describes that slot.
        --*current_;
        return Removed::OtherEntry;
    }
    if (*current_ < index) return Removed::OtherEntry;
    if (entries_.empty()) {
        current_.reset();
        current_removed_ = false;
    } else if (index < entries_.size()) {
        current_removed_ = true;  // the successor sits in the slot now
    } else {
        // No successor exists, so the flag stays off and a sequential step counts from past the
        // new last entry: it ends there, or wraps with repeat-all.
        current_ = entries_.size() - 1;
        current_removed_ = false;
    }
    return Removed::CurrentEntry;
}

// The id counter is kept, so a late set_meta() or set_failure() for a dropped entry finds nothing
// instead of hitting a new one.
void Queue::clear() {
    entries_.clear();
    duration_sum_ = 0;
    duration_wraps_ = 0;
    current_.reset();
    current_removed_ = false;
    slots_.clear();
    history_.clear();
}

}  // namespace skiffdeck
