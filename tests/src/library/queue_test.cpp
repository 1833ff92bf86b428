/*
 * Tests the play queue: which entry comes next or before, how shuffle draws, and how edits move
 * the current entry. next() and previous() only propose an index; the caller makes it take effect
 * with set_current() for a start or revisit() for a step back, and these keep the history and the
 * played set. Fixed tables and short scenarios pin single rules, and a long run of random
 * operations checks the invariants after every step. Entries are tracked by id where positions
 * shift, since a removal moves the indexes behind it.
 */
#include "library/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/saturating.h"

namespace skiffdeck {
namespace {

constexpr uint64_t kSeed = 0x5eed;

// The entries get ids 1 to count and none of them is current, so a test that needs a started entry
// has to call set_current itself.
Queue make_queue(size_t count, bool shuffle = false, RepeatMode repeat = RepeatMode::Off, uint64_t seed = kSeed) {
    Queue queue(shuffle, repeat, seed);
    for (size_t i = 0; i < count; ++i) queue.append("track" + std::to_string(i) + ".flac");
    return queue;
}

// A failed entry stays in the queue but is no longer playable. The ASSERT leaves just this helper,
// not the calling test.
void fail_entry(Queue& queue, size_t index) { ASSERT_TRUE(queue.set_failure(queue.entries()[index].id, "decode: broken")); }

// ---- Sequential and single-entry cases ------------------------------------------------------------

struct OrderCase {
    const char* name;
    size_t entries;
    bool shuffle;
    RepeatMode repeat;
    // Brings the queue into the state to test; left empty, the queue is used as built.
    std::function<void(Queue&)> setup;
    // Indexes refer to the queue after setup, so they already count any removal made there.
    std::optional<size_t> next;
    std::optional<size_t> previous;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

void start(Queue& q, size_t index) { q.set_current(index); }

// Repeat One steps like Off here; only All wraps. In FailuresAreSkippedWhenWrapping 0 and 4 have
// failed and 3 is current: forward passes 4, wraps, passes 0 and gives 1. When the current entry 1
// of four is removed, its successor slides into slot 1 without having been started, so next is 1
// itself and not 2. A lone playable entry may follow itself under All, but previous never gives
// the current entry.
const OrderCase kOrderCases[] = {
    {"EmptyOff", 0, false, RepeatMode::Off, {}, std::nullopt, std::nullopt},
    {"EmptyAll", 0, false, RepeatMode::All, {}, std::nullopt, std::nullopt},
    {"EmptyOne", 0, false, RepeatMode::One, {}, std::nullopt, std::nullopt},
    {"EmptyShuffleOff", 0, true, RepeatMode::Off, {}, std::nullopt, std::nullopt},
    {"EmptyShuffleAll", 0, true, RepeatMode::All, {}, std::nullopt, std::nullopt},
    {"NothingCurrentStartsAtTheTop", 3, false, RepeatMode::Off, {}, 0, std::nullopt},
    {"MiddleStepsBothWays", 3, false, RepeatMode::Off, [](Queue& q) { start(q, 1); }, 2, 0},
    {"LastWithoutRepeatStops", 3, false, RepeatMode::Off, [](Queue& q) { start(q, 2); }, std::nullopt, 1},
    {"LastWithRepeatOneStopsToo", 3, false, RepeatMode::One, [](Queue& q) { start(q, 2); }, std::nullopt, 1},
    {"LastWithRepeatAllWraps", 3, false, RepeatMode::All, [](Queue& q) { start(q, 2); }, 0, 1},
    {"FirstWithRepeatAllWrapsBack", 3, false, RepeatMode::All, [](Queue& q) { start(q, 0); }, 1, 2},
    {"SinglePlayableRepeatsItselfForward", 3, false, RepeatMode::All,
     [](Queue& q) { fail_entry(q, 0); fail_entry(q, 2); start(q, 1); }, 1, std::nullopt},
    {"FailuresAreSkipped", 5, false, RepeatMode::Off,
     [](Queue& q) { fail_entry(q, 1); fail_entry(q, 3); start(q, 2); }, 4, 0},
    {"FailuresAreSkippedWhenWrapping", 5, false, RepeatMode::All,
     [](Queue& q) { fail_entry(q, 0); fail_entry(q, 4); start(q, 3); }, 1, 2},
    {"WrapBackSkipsFailuresAtTheEnd", 5, false, RepeatMode::All,
     [](Queue& q) { fail_entry(q, 4); fail_entry(q, 3); start(q, 0); }, 1, 2},
    {"OnlyFailuresGiveNothing", 2, false, RepeatMode::All,
     [](Queue& q) { fail_entry(q, 0); fail_entry(q, 1); start(q, 0); }, std::nullopt, std::nullopt},
    {"RemovedCurrentHandsOverToItsSuccessor", 4, false, RepeatMode::Off,
     [](Queue& q) { start(q, 1); q.remove(1); }, 1, 0},
    {"RemovedCurrentSuccessorFailedIsSkipped", 4, false, RepeatMode::Off,
     [](Queue& q) { fail_entry(q, 2); start(q, 1); q.remove(1); }, 2, 0},
    {"RemovedCurrentWrapBackMayReturnTheSuccessor", 3, false, RepeatMode::All,
     [](Queue& q) { start(q, 0); q.remove(0); }, 0, 1},
    {"RemovedLastEntryMakesTheNewLastCurrent", 3, false, RepeatMode::Off,
     [](Queue& q) { start(q, 2); q.remove(2); }, std::nullopt, 0},
    {"ShuffleSinglePlayableRepeatsWithRepeatAll", 3, true, RepeatMode::All,
     [](Queue& q) { fail_entry(q, 0); fail_entry(q, 2); start(q, 1); }, 1, std::nullopt},
    {"ShuffleSinglePlayableStopsWithoutRepeat", 3, true, RepeatMode::Off,
     [](Queue& q) { fail_entry(q, 0); fail_entry(q, 2); start(q, 1); }, std::nullopt, std::nullopt},
    {"ShuffleNothingStartedYetDrawsTheOnlyPlayable", 3, true, RepeatMode::Off,
     [](Queue& q) { fail_entry(q, 0); fail_entry(q, 1); }, 2, std::nullopt},
};

class QueueOrder : public ::testing::TestWithParam<OrderCase> {};

// next() comes last because in shuffle it advances the generator; the other two are asked about
// the untouched state.
TEST_P(QueueOrder, NextHasNextAndPreviousAgree) {
    const OrderCase& c = GetParam();
    Queue queue = make_queue(c.entries, c.shuffle, c.repeat);
    // Calling an empty std::function would throw.
    if (c.setup) c.setup(queue);
    EXPECT_EQ(queue.has_next(), c.next.has_value());
    EXPECT_EQ(queue.previous(), c.previous);
    EXPECT_EQ(queue.next(), c.next);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Shuffle --------------------------------------------------------------------------------------

TEST(QueueShuffle, ACycleWithoutRepeatVisitsEveryOtherEntryOnceThenStops) {
    for (uint64_t seed : std::vector<uint64_t>{1, 2, kSeed, 0xdeadbeef}) {
        Queue queue = make_queue(12, true, RepeatMode::Off, seed);
        queue.set_current(5);
        // Starts with the current entry, so 11 further distinct draws account for all 12 entries.
        std::set<size_t> seen{5};
        for (int step = 0; step < 11; ++step) {
            ASSERT_TRUE(queue.has_next());
            auto next = queue.next();
            ASSERT_TRUE(next);
            EXPECT_TRUE(seen.insert(*next).second) << "index " << *next << " came twice, seed " << seed;
            // Only the start marks an entry as played; without it the same entry could be drawn
            // again.
            queue.set_current(*next);
        }
        EXPECT_FALSE(queue.has_next());
        EXPECT_EQ(queue.next(), std::nullopt);
    }
}

TEST(QueueShuffle, RepeatAllDrawsANewCycleWithoutTheCurrentEntry) {
    Queue queue = make_queue(4, true, RepeatMode::All);
    // Starts all four, which completes the cycle and leaves entry 3 current. Each draw below then
    // has to choose from the other three.
    for (size_t i = 0; i < 4; ++i) queue.set_current(i);
    ASSERT_EQ(queue.played_ids().size(), 4u);

    std::set<size_t> drawn;
    // Nothing is started between the draws, so the played set stays full and every draw faces the
    // same three candidates.
    for (int i = 0; i < 200; ++i) {
        auto next = queue.next();
        ASSERT_TRUE(next);
        drawn.insert(*next);
    }
    EXPECT_EQ(drawn, (std::set<size_t>{0, 1, 2}));

    // The first start after a full cycle begins the new one: the set is emptied and holds this
    // entry alone.
    queue.set_current(1);
    EXPECT_EQ(queue.played_ids(), std::vector<uint64_t>{queue.entries()[1].id});
}

TEST(QueueShuffle, DrawsFollowTheGeneratorFromAFixedSeed) {
    // xorshift64* by hand: the queue's draw must be this exact sequence for a given seed.
    uint64_t x = kSeed | 1;
    // The three shifts update the state x; the multiplication shapes just the returned value and
    // is not stored. That is why rng_state() can be compared with x directly.
    auto reference = [&x](size_t n) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return size_t((x * 0x2545F4914F6CDD1DULL) % n);
    };
    Queue queue = make_queue(10, true, RepeatMode::Off);
    std::vector<size_t> left{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    while (!left.empty()) {
        // The draw is a position among the remaining candidates in ascending index order, not an
        // index into the queue. With 0, 2 and 5 left, a draw of 1 means entry 2.
        const size_t expected = left[reference(left.size())];
        auto next = queue.next();
        ASSERT_EQ(next, expected);
        queue.set_current(*next);
        // Erasing keeps the rest in ascending order, as the queue's own candidates are.
        left.erase(std::find(left.begin(), left.end(), expected));
        EXPECT_EQ(queue.rng_state(), x);
    }
    // No draw when there is nothing to draw from.
    const uint64_t before = queue.rng_state();
    EXPECT_EQ(queue.next(), std::nullopt);
    // A draw without candidates must not step the generator, or every later draw from the same
    // seed would shift.
    EXPECT_EQ(queue.rng_state(), before);
}

// previous() reads the history without changing it. It is revisit() that drops what came after the
// entry, so each further step back starts from a shorter list.
TEST(QueueShuffle, PreviousWalksTheHistoryAndRevisitCutsIt) {
    Queue queue = make_queue(4, true, RepeatMode::Off);
    const auto id = [&](size_t i) { return queue.entries()[i].id; };
    queue.set_current(0);  // A
    queue.set_current(2);  // B
    queue.set_current(3);  // C
    ASSERT_EQ(queue.history(), (std::vector<uint64_t>{id(0), id(2), id(3)}));

    EXPECT_EQ(queue.previous(), 2u);
    queue.revisit(2);
    EXPECT_EQ(queue.history(), (std::vector<uint64_t>{id(0), id(2)}));
    EXPECT_EQ(queue.previous(), 0u);
    queue.revisit(0);
    EXPECT_EQ(queue.history(), (std::vector<uint64_t>{id(0)}));
    EXPECT_EQ(queue.previous(), std::nullopt);
    // Stepping back never empties the played set: C may not come again in this cycle.
    EXPECT_TRUE(queue.is_played(id(3)));
}

TEST(QueueShuffle, PreviousPassesOverFailedEntriesAndTheRemovedCurrentSlot) {
    Queue queue = make_queue(5, true, RepeatMode::Off);
    const uint64_t a = queue.entries()[0].id;
    for (size_t i : {0, 1, 2, 3}) queue.set_current(i);  // history A B C D, D current
    fail_entry(queue, 2);
    EXPECT_EQ(queue.previous(), 1u);  // C failed: B

    // D removed while current: the walk starts at the history's end and skips the slot's new id.
    queue.remove(3);
    // Without this flag the walk would take the entry now in slot 3 for the one that was playing.
    // With D gone from the history and C failed, B at index 1 is the answer.
    ASSERT_TRUE(queue.current_removed());
    EXPECT_EQ(queue.previous(), 1u);
    fail_entry(queue, 1);
    EXPECT_EQ(queue.previous(), 0u);
    // Compared by id as well, since indexes have shifted in this queue.
    EXPECT_EQ(queue.entries()[*queue.previous()].id, a);
}

TEST(QueueShuffle, PreviousNeverReturnsTheCurrentEntryFromAnEarlierStart) {
    Queue queue = make_queue(3, true, RepeatMode::All);
    // Going back from the last C, B has failed and the C before it is the current entry itself, so
    // the walk must go on to A at index 0.
    for (size_t i : {0, 2, 1, 2}) queue.set_current(i);  // history A C B C
    fail_entry(queue, 1);
    EXPECT_EQ(queue.previous(), 0u);
}

TEST(QueueShuffle, PreviousAtTheStartOfTheHistoryIsNone) {
    Queue queue = make_queue(3, true, RepeatMode::All);
    queue.set_current(0);
    queue.set_current(1);
    // Shuffle was on already, yet the call still cuts the history to the current entry. Unlike the
    // sequential order, shuffle does not wrap backwards under Repeat All.
    queue.set_shuffle(true);  // history is now [B]
    EXPECT_EQ(queue.previous(), std::nullopt);
}

TEST(QueueShuffle, SwitchingKeepsOnlyTheCurrentEntry) {
    for (bool on : {true, false}) {
        // Built in the opposite mode, so that set_shuffle(on) is a real switch in both rounds.
        Queue queue = make_queue(4, !on, RepeatMode::Off);
        for (size_t i : {0, 1, 2}) queue.set_current(i);
        queue.set_shuffle(on);
        EXPECT_EQ(queue.shuffle(), on);
        const uint64_t current = queue.entries()[2].id;
        EXPECT_EQ(queue.history(), std::vector<uint64_t>{current});
        EXPECT_EQ(queue.played_ids(), std::vector<uint64_t>{current});

        queue.remove(2);  // the slot now holds an entry that was never started
        // The current slot is occupied but its entry was never started, so the switch has nothing
        // to keep and both lists end up empty.
        queue.set_shuffle(!on);
        EXPECT_TRUE(queue.history().empty());
        EXPECT_TRUE(queue.played_ids().empty());
    }
    Queue idle = make_queue(2, false, RepeatMode::Off);
    idle.set_shuffle(true);
    EXPECT_TRUE(idle.history().empty());
}

TEST(QueueShuffle, GeneratorStateIsNeverZeroAndSeedsDifferPerRun) {
    // Zero is the one state xorshift cannot leave, as shifts and xors of zero give zero, so a zero
    // seed has to be changed before use.
    Queue zero(true, RepeatMode::Off, 0);
    EXPECT_NE(zero.rng_state(), 0u);
    Queue queue = make_queue(3, true, RepeatMode::All, 0);
    for (int i = 0; i < 1000; ++i) {
        // Under Repeat All with nothing started there is always a candidate, so each of the 1000
        // calls really draws.
        ASSERT_TRUE(queue.next());
        ASSERT_NE(queue.rng_state(), 0u);
    }
    // Two runs seeded from the system: equal 64-bit seeds would happen once in 2^63 runs.
    EXPECT_NE(Queue::with_random_seed(true, RepeatMode::Off).rng_state(),
              Queue::with_random_seed(true, RepeatMode::Off).rng_state());
}

TEST(QueueShuffle, CandidateIterationSkipsFailedPlayedAndExcludedEntries) {
    Queue queue = make_queue(6, true);
    fail_entry(queue, 1);
    queue.set_current(3);
    // The cursor holds the end of the queue as it is now, six entries; the one appended next gets
    // index 6 and is not visited.
    CandidateCursor cursor = queue.candidate_cursor();
    queue.append("later.mp3");  // past the end the iteration began with
    std::vector<size_t> seen;
    while (auto index = queue.next_candidate(cursor, queue.entries()[4].id)) seen.push_back(*index);
    // Of the indexes 0 to 5, 1 has failed, 3 was started and 4 is excluded by its id.
    EXPECT_EQ(seen, (std::vector<size_t>{0, 2, 5}));
    // A finished cursor stays finished, even though entry 4 is no longer excluded.
    EXPECT_EQ(queue.next_candidate(cursor, std::nullopt), std::nullopt);
}

// ---- Starts and the played set --------------------------------------------------------------------

TEST(QueueStart, SetCurrentRecordsAFreshStartOnce) {
    // Shuffle is off here: the history is kept in sequential order too.
    Queue queue = make_queue(3);
    queue.set_current(1);
    queue.set_current(1);
    EXPECT_EQ(queue.history(), std::vector<uint64_t>{queue.entries()[1].id});
    EXPECT_EQ(queue.current(), 1u);

    // An index past the end clears the current entry but neither fails nor adds to the history.
    queue.set_current(7);  // past the end
    EXPECT_EQ(queue.current(), std::nullopt);
    EXPECT_EQ(queue.history().size(), 1u);
}

TEST(QueueStart, StartingAPlayedEntryAfterAFullCycleEmptiesThePlayedSet) {
    Queue queue = make_queue(3, true, RepeatMode::All);
    fail_entry(queue, 2);  // only playable entries count for a full cycle
    queue.set_current(0);
    queue.set_current(1);
    // Entries 0 and 1 are all that can be played, so the cycle is complete; starting 0 again
    // empties the set and puts 0 back as its first member.
    queue.set_current(0);
    EXPECT_EQ(queue.played_ids(), std::vector<uint64_t>{queue.entries()[0].id});
}

TEST(QueueStart, RevisitOfAnUnknownIdAppendsIt) {
    Queue queue = make_queue(3);
    queue.set_current(0);
    // Entry 2 has no place in the history to cut back to, so it is added at the end as a start
    // would be.
    queue.revisit(2);
    EXPECT_EQ(queue.history(), (std::vector<uint64_t>{queue.entries()[0].id, queue.entries()[2].id}));
    queue.revisit(2);  // restarting the current entry leaves the history as it is
    EXPECT_EQ(queue.history().size(), 2u);
}

// ---- Editing ---------------------------------------------------------------------------------------

TEST(QueueEdit, IdsRiseAndAreNeverReusedAcrossClear) {
    Queue queue = make_queue(3);
    EXPECT_EQ(queue.entries()[0].id, 1u);
    queue.set_current(1);
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.current(), std::nullopt);
    EXPECT_TRUE(queue.history().empty());
    EXPECT_TRUE(queue.played_ids().empty());
    // Ids 1 to 3 are spent although the queue was emptied. Otherwise a late answer for an old
    // entry could land on a new one.
    EXPECT_EQ(queue.append("again.mp3"), 4u);
}

TEST(QueueEdit, RemoveMovesCurrentAndForgetsTheId) {
    struct Case {
        size_t current, removed;
        size_t entries;
        std::optional<size_t> current_after;
        // True only while a successor sits in the current slot without having been started.
        // Removing the last entry makes the one before it current and leaves this false.
        bool current_removed;
        Removed outcome;
    };
    const Case cases[] = {
        {2, 0, 4, 1, false, Removed::OtherEntry},    // above the current entry: it moves up
        {1, 3, 4, 1, false, Removed::OtherEntry},    // below: unchanged
        {1, 1, 4, 1, true, Removed::CurrentEntry},   // the successor slides in
        {3, 3, 4, 2, false, Removed::CurrentEntry},  // the last one: the new last is current
        {0, 0, 1, std::nullopt, false, Removed::CurrentEntry},
        {0, 9, 2, 0, false, Removed::Nothing},
    };
    for (const Case& c : cases) {
        Queue queue = make_queue(c.entries, true);
        // Starts the entry about to be removed first, so that its id is in the history and there
        // is something to forget. For an index past the end, entry 0 stands in.
        queue.set_current(c.removed < c.entries ? c.removed : 0);
        queue.set_current(c.current);
        // The id is read before the removal, after which the same index belongs to another entry
        // or to none.
        const std::optional<uint64_t> gone =
            c.removed < c.entries ? std::optional(queue.entries()[c.removed].id) : std::nullopt;
        EXPECT_EQ(queue.remove(c.removed), c.outcome);
        EXPECT_EQ(queue.current(), c.current_after);
        EXPECT_EQ(queue.current_removed(), c.current_removed);
        if (gone) {
            EXPECT_EQ(std::count(queue.history().begin(), queue.history().end(), *gone), 0);
                        EXPECT_EQ(queue.index_of(*gone), std::nullopt);
        }
    }
}

TEST(QueueEdit, AnswersFindTheirEntryByIdAfterEdits) {
    Queue queue = make_queue(6);
    const uint64_t fifth = queue.entries()[4].id;
    const uint64_t first = queue.entries()[0].id;
    // Both removals are above the fifth entry, so it moves from index 4 to 2 and keeps its id.
    queue.remove(1);
    queue.remove(0);
    EXPECT_EQ(queue.index_of(fifth), 2u);
    EXPECT_TRUE(queue.set_meta(fifth, library::TrackMeta{.title = "Five"}));
    EXPECT_EQ(queue.entries()[2].meta->title, "Five");
    // An answer that arrives after its entry was removed is refused and changes nothing; the
    // return value tells the caller.
    EXPECT_FALSE(queue.set_meta(first, {}));
    EXPECT_FALSE(queue.set_failure(first, "gone"));
    // Ids start at 1, so 0 never matches; 1000 was not handed out.
    EXPECT_EQ(queue.index_of(0), std::nullopt);
    EXPECT_EQ(queue.index_of(1000), std::nullopt);
}

// ---- Random operations ------------------------------------------------------------------------------

void check_invariants(Queue& queue) {
    const auto& entries = queue.entries();
    std::set<uint64_t> ids;
    for (size_t i = 0; i < entries.size(); ++i) {
        ids.insert(entries[i].id);
        // Strictly rising ids mean that appends and removals keep the entries sorted by id, which
        // the position checks below build on.
        if (i > 0) {
            ASSERT_LT(entries[i - 1].id, entries[i].id);
        }
        ASSERT_LE(entries[i].id, queue.next_id());
    }
    if (queue.current()) {
        ASSERT_LT(*queue.current(), entries.size());
    }
    if (queue.current_removed()) {
        ASSERT_TRUE(queue.current());
    }
    for (uint64_t id : queue.history()) ASSERT_TRUE(ids.count(id)) << "history holds removed id " << id;
    ASSERT_NE(queue.rng_state(), 0u);
    for (uint64_t id : ids) ASSERT_EQ(entries[*queue.index_of(id)].id, id);
    // The first entry after an id: after an entry's own id the next entry, after the id below it
    // (removed, the previous entry's, or none) the entry itself.
    ASSERT_EQ(queue.first_index_after(0), 0u);
    ASSERT_EQ(queue.first_index_after(queue.next_id()), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(queue.first_index_after(entries[i].id), i + 1);
        // Ids start at 1, so the subtraction cannot wrap. With ids 2 and 5, asking after 4 gives
        // index 1, the entry 5, although no entry has id 4.
        ASSERT_EQ(queue.first_index_after(entries[i].id - 1), i);
    }

    if (auto previous = queue.previous()) {
        ASSERT_LT(*previous, entries.size());
        ASSERT_TRUE(entries[*previous].is_playable());
    }
    const bool has_next = queue.has_next();
    // Taken right before next(), which may advance the generator in shuffle but has to leave it
    // alone in sequential order.
    const uint64_t state = queue.rng_state();
    const auto next = queue.next();
    ASSERT_EQ(has_next, next.has_value());
    if (next) {
        ASSERT_LT(*next, entries.size());
        ASSERT_TRUE(entries[*next].is_playable());
    }
    if (!queue.shuffle()) {
        ASSERT_EQ(queue.rng_state(), state);
    }
    // The running total of durations is the saturating sum of the entries' known durations.
    uint64_t total = 0;
    // Summed afresh from the entries on each call. A long entry can hold the total at the 64-bit
    // maximum; once it is removed, the total must drop to the exact sum of the others, which
    // subtracting from the capped value would not give.
    for (const QueueEntry& entry : entries)
        if (entry.meta && entry.meta->duration_ms) total = orrisong::saturating_add(total, *entry.meta->duration_ms);
    ASSERT_EQ(queue.total_duration_ms(), total);
}

TEST(QueueRandom, InvariantsHoldOverAHundredThousandOperations) {
    // The fixed seed replays the same operations on each run, so the step number in a failure is
    // enough to find it again.
    std::mt19937_64 random(20240521);
    // A plain modulo instead of a standard distribution, whose results may differ between library
    // implementations. n must not be 0, hence the checks for an empty queue or the added constants
    // at the calls.
    auto pick = [&](size_t n) { return size_t(random() % n); };
    Queue queue(false, RepeatMode::Off, kSeed);
    for (int step = 0; step < 100000; ++step) {
        const size_t n = queue.size();
        // The number of labels sets the weight: starting the next entry has four of twenty, an
        // append three. 18 and 19 fall to the default.
        switch (pick(20)) {
            case 0: case 1: case 2:
                // The cap keeps the queue small, so that each step's full check stays cheap.
                if (n < 40) queue.append("x.mp3");
                break;
            case 3: case 4:
                if (n) queue.remove(pick(n + 1));  // sometimes past the end
                break;
            case 5: case 6: case 7: case 8:
                if (auto next = queue.next()) queue.set_current(*next);
                break;
            case 9: case 10:
                if (auto previous = queue.previous()) queue.revisit(*previous);
                break;
            // Up to n + 1, so indexes past the end and the empty queue are covered too.
            case 11: queue.set_current(pick(n + 2)); break;
            case 12: queue.revisit(pick(n + 2)); break;
            case 13: queue.set_shuffle(!queue.shuffle()); break;
            case 14: queue.set_repeat(RepeatMode(pick(3))); break;
            case 15:  // rarer than starts, so that most of the queue stays playable
                if (n && pick(3) == 0) (void)queue.set_failure(queue.entries()[pick(n)].id, "failed");
                break;
            case 17:
                // One time in ten on top of one in twenty, about every 200 steps, which leaves the
                // queue time to grow in between.
                if (pick(10) == 0) queue.clear();
                break;
            case 16:  // a duration, none, or one so long that the total saturates and comes back
                if (n) {
                    library::TrackMeta meta;
                    // Kinds 0 and 3 leave the duration absent, 1 gives less than ten minutes, and
                    // 2 lies within 1000 of the 64-bit maximum. Setting it on an entry that had
                    // another duration tests the replacement in the total as well.
                    const size_t kind = pick(4);
                    if (kind == 1) meta.duration_ms = random() % 600000;
                    if (kind == 2) meta.duration_ms = std::numeric_limits<uint64_t>::max() - random() % 1000;
                    (void)queue.set_meta(queue.entries()[pick(n)].id, std::move(meta));
                }
                break;
            default:
                if (auto current = queue.current()) queue.revisit(*current);  // restart or repeat-one
                break;
        }
        check_invariants(queue);
        // A failed ASSERT leaves check_invariants but not this loop, so without the test the run
        // would go on with a broken queue and bury the first failure.
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "after step " << step;
            return;
        }
    }
}

}  // namespace
}  // namespace skiffdeck
