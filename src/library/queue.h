// Queue: the player's play list and its memory of what was played. It decides which entry plays
// next and which one a step back returns to, in list order or in shuffle order, with repeat of the
// whole list; it never talks to the engine (the App asks it for an index and starts that entry).
//
// Thread: the GUI thread only; nothing in it is shared.
//
// Invariants every operation keeps:
//   - `current`, when present, indexes an existing entry;
//   - every id in the history and in the played set belongs to an entry of the queue;
//   - `current_removed` is set only by remove() and cleared by every operation that sets `current`;
//   - entry ids rise in queue order (entries are only appended, removed or cleared, and ids are
//     never reused within a run), so an id is found by binary search.
//
// An entry is playable while it has no failure text. next(), has_next() and previous() pass over
// entries that are not; a start by index (set_current, revisit) still goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/track_meta.h"
#include "settings/config.h"

namespace skiffdeck {

struct QueueEntry {
    std::optional<library::TrackMeta> meta;  // absent until the metadata worker has answered
    std::string path;
    std::optional<std::string> failure;      // the engine's message from the last failed start
    uint64_t id = 0;                         // unique within a run; answers of the workers carry it

    bool is_playable() const { return !failure.has_value(); }
};

// The title of a track without a title tag: its file name up to the last "." (".hidden" and ".."
// stay whole); "Unknown track" when the path has no file name or it is not valid UTF-8.
std::string_view title_from_path(std::string_view path);

// An iteration over the shuffle candidates: the next index to look at and the end index (the number
// of entries when the iteration began).
struct CandidateCursor {
    size_t next = 0;
    size_t end = 0;
};

// What remove() took away, for the App's follow-up (stop the engine, drop the per-track state).
enum class Removed : uint8_t { Nothing, OtherEntry, CurrentEntry };

class Queue {
public:
    // An empty queue. The shuffle generator starts from `seed` with its lowest bit set, so that its
    // state is never zero.
    Queue(bool shuffle, RepeatMode repeat, uint64_t seed);
    // The same, seeded from the system's random source (a new shuffle order every run).
    static Queue with_random_seed(bool shuffle, RepeatMode repeat);

    // ---- Readers
    const std::vector<QueueEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The sum of the known durations, saturating at the largest value; kept up to date by the edits,
    // so that reading it costs nothing however long the queue is.
    uint64_t total_duration_ms() const;
    std::optional<size_t> current() const { return current_; }
    bool current_removed() const { return current_removed_; }
    // Ids in the order they were started; the same id may occur more than once, never twice in a row.
    const std::vector<uint64_t>& history() const { return history_; }
    // The played set: ids started since the set was last emptied; shuffle draws only entries outside
    // it. Kept as a flag beside each entry, so that the scans of next() test it without hashing.
    bool is_played(uint64_t id) const;
    // The played set's ids in queue order.
    std::vector<uint64_t> played_ids() const;
    uint64_t next_id() const { return next_id_; }
    uint64_t rng_state() const { return rng_state_; }
    bool shuffle() const { return shuffle_; }
    RepeatMode repeat() const { return repeat_; }

    // The index of the entry with this id, by binary search; none when no entry has it.
    std::optional<size_t> index_of(uint64_t id) const;
    // The index of the first entry whose id is above `id` (the first appended after it), by binary
    // search; size() when there is none.
    size_t first_index_after(uint64_t id) const;

    // ---- Play order
    // The entry to play after the current one, or none when playback should stop. In shuffle mode it
    // advances the generator (one draw per call with a non-empty candidate list); nothing else changes.
    std::optional<size_t> next();
    // Whether next() would return an entry; the generator is not touched.
    bool has_next() const;
    // The entry a step back returns to; changes nothing.
    std::optional<size_t> previous() const;
    // A cursor over the whole queue for next_candidate().
    CandidateCursor candidate_cursor() const { return {0, entries_.size()}; }
    // The first index at or after the cursor whose entry is playable, is not `excluded_id` and has not
    // been played; moves the cursor past it. None once the cursor reaches its end.
    std::optional<size_t> next_candidate(CandidateCursor& cursor, std::optional<uint64_t> excluded_id) const;

    // Makes `index` current as a fresh start: records it in the history and the played set (emptying
    // the set first when every playable entry is already in it: a new shuffle cycle). An index past
    // the end clears `current` and changes nothing else.
    void set_current(size_t index);
    // Makes `index` current while stepping back: the history is cut after the entry's last start (or
    // the id appended when it has none), and the id joins the played set, which is never emptied here.
    void revisit(size_t index);
    // Shuffle on or off: the history and the played set restart from the current entry alone.
    void set_shuffle(bool on);
    void set_repeat(RepeatMode mode) { repeat_ = mode; }

    // ---- Editing
    // Appends an entry without meta or failure under a new id, and returns the id.
    uint64_t append(std::string path);
    // Makes room for `more` entries beyond those there now, so that appending them moves the
    // entries at most once, here, instead of at every doubling of a growing list.
    void reserve_more(size_t more);
    // Replaces the meta of the entry with this id; false when no entry has it (removed meanwhile).
    bool set_meta(uint64_t id, library::TrackMeta meta);
    // Records the engine's failure text for the entry with this id; false when no entry has it.
    bool set_failure(uint64_t id, std::string text);
    // Removes entry `index` (later entries move up) and every trace of its id. When it was the
    // current entry, the one that slid into its slot becomes current with `current_removed` set (so
    // that next() returns it), the new last entry when it was the last, none when the queue is empty.
    Removed remove(size_t index);
    // Drops every entry, the current index, the history and the played set. Ids keep counting.
    void clear();

private:
    // Beside each entry, the facts the scans read, packed so that a scan of 100,000 entries stays in
    // cache: the id (for binary search), whether the entry is playable and whether it was played.
    struct Slot {
        uint64_t id = 0;
        bool playable = true;
        bool played = false;
    };

    // `current_` when it indexes an entry (out of range counts as absent).
    std::optional<size_t> valid_current() const;
    // The id next() keeps out of its draw: the current entry's, unless its slot was removed.
    std::optional<uint64_t> excluded_id() const;
    // Where a sequential step forward starts looking.
    size_t sequential_start() const;
    std::optional<size_t> first_playable(size_t begin, size_t end) const;
    // What next() draws from in shuffle mode: the entries not played yet (next_candidate's), else,
    // with repeat-all, a new cycle of every playable entry but the current one, else the current
    // entry alone when it is playable. `size` is the pool's size, or only whether it is non-empty
    // when not `count_all`.
    struct ShufflePool {
        enum Kind : uint8_t { Empty, Unplayed, NewCycle, Current } kind;
        size_t size;
    };
    ShufflePool shuffle_pool(bool count_all) const;
    static bool is_unplayed_candidate(const Slot& slot, std::optional<uint64_t> excluded);
    static bool in_new_cycle(const Slot& slot, std::optional<uint64_t> excluded);
    template <class Test>
    size_t count_slots(Test test, bool count_all) const;
    template <class Test>
    size_t nth_slot(Test test, size_t k) const;
    std::optional<size_t> sequential_next() const;
    std::optional<size_t> shuffle_previous(size_t current) const;
    std::optional<size_t> sequential_previous(size_t current) const;
    // Sets `current_` to `index` (clearing the removed flag); an index past the end clears it and
    // gives false.
    bool make_current(size_t index);
    bool every_playable_played() const;
    void forget_played();
    uint64_t draw();

    std::optional<size_t> current_;
    std::vector<QueueEntry> entries_;
    // The exact sum of the entries' known durations, in two words (low, and how often it wrapped).
    uint64_t duration_sum_ = 0;
    uint64_t duration_wraps_ = 0;
    void add_duration(const QueueEntry& entry);
    void remove_duration(const QueueEntry& entry);
    std::vector<uint64_t> history_;
    std::vector<Slot> slots_;  // parallel to entries_
    uint64_t next_id_ = 0;
    uint64_t rng_state_ = 1;
    bool current_removed_ = false;
    bool shuffle_ = false;
    RepeatMode repeat_ = RepeatMode::Off;
};

}  // namespace skiffdeck
