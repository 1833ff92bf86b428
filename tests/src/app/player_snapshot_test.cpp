// The player window's snapshot: each rule over a table of App states.
#include <gtest/gtest.h>

#include <limits>

#include "app/player_snapshot.h"
#include "src/app/app_player_harness.h"
#include "texts/texts.h"

using namespace app_test;
using namespace std::chrono_literals;
using audio::PlaybackState;

namespace {

// An App with one entry per path, the first current, and a running fake engine.
struct Snapshot : ::testing::Test {
    Player p;

    // Returns the entry's position in the queue, not its id: append puts the entry last, so its
    // index is the size minus one. Metadata is set by id, and an entry added without it stays
    // untagged, which the title and tag tests rely on.
    size_t add(std::string path, std::optional<library::TrackMeta> meta = std::nullopt) {
        const uint64_t id = p.app->queue.append(std::move(path));
        if (meta) p.app->queue.set_meta(id, *meta);
        return p.app->queue.size() - 1;
    }
    ui::PlayerView view() { return build_player_view(*p.app, p.ctx.now()); }
    // Creates the engine on first use. Until a test calls this, the App has no engine, so a check
    // of the state without one has to come before the first call.
    audio::PlaybackShared& counters() {
        if (!p.app->engine) ensure_engine(*p.app);
        return *p.engine->shared;
    }
};

}  // namespace

// Each state picks its own source: Stopped gives 0, Ended gives the duration or 0 when it is
// unknown, and Loading gives the pending start or the counters depending on the generations.
// Playing and Paused both read the counters.
TEST_F(Snapshot, ThePositionFollowsThePlaybackState) {
    struct Case {
        PlaybackState state;
        std::optional<uint64_t> duration;
        bool newer_generation;
        uint64_t expected;
    };
    // The engine has played 1.5 s after a seek to 10 s; the pending start is 7 s.
    const Case cases[] = {
        {PlaybackState::Stopped, 60'000, false, 0},
        {PlaybackState::Ended, 60'000, false, 60'000},
        {PlaybackState::Ended, std::nullopt, false, 0},
        {PlaybackState::Loading, 60'000, true, 7'000},
        {PlaybackState::Loading, 60'000, false, 11'500},
        {PlaybackState::Playing, 60'000, false, 11'500},
        {PlaybackState::Paused, 60'000, false, 11'500},
    };
    add("/m/a.flac");
    p.app->queue.set_current(0);
    // The counters give the base plus the time played since. 144'000 samples over 2 channels at
    // 48'000 Hz are 1'500 ms, and 10'000 + 1'500 = 11'500. Rate and channel count are not set
    // here, so the expected value relies on the counters starting at 48 kHz stereo.
    counters().position_base_ms = 10'000;
    counters().samples_played = 48'000 * 2 * 3 / 2;  // 1.5 s of stereo at 48 kHz
    for (const Case& c : cases) {
        p.app->state = c.state;
        p.app->track.duration_ms = c.duration;
        p.app->pending_start_ms = 7'000;
        p.app->play_generation = 5;
        // With 4 opened against 5 requested, the engine has not yet opened the newest request, so
        // its counters still describe the earlier one and the pending 7'000 is shown. With 5
        // against 5 the counters count, even while the state is still Loading.
        p.app->opened_generation = c.newer_generation ? 4 : 5;
        EXPECT_EQ(view().position_ms, c.expected) << static_cast<int>(c.state);
    }
}

TEST_F(Snapshot, ThePositionWithoutAnEngineOrRateAndWithHugeCountersNeverWraps) {
    p.app->state = PlaybackState::Playing;
    // Has to stay the first check: the counters() call below creates the engine.
    EXPECT_EQ(view().position_ms, 0u);  // no engine

    counters().position_base_ms = 4'321;
    // A rate of 0 must not be divided by, so the million samples add nothing to the base.
    counters().sample_rate = 0;
    counters().samples_played = 1'000'000;
    EXPECT_EQ(view().position_ms, 4'321u);  // rate unknown: the base alone

    counters().sample_rate = 48'000;
    counters().channels = 0;  // counted as one channel
    counters().samples_played = 48'000;
    // 48'000 samples on one channel at 48'000 Hz are 1'000 ms, added to the base of 4'321.
    EXPECT_EQ(view().position_ms, 5'321u);

    counters().samples_played = std::numeric_limits<uint64_t>::max();
    counters().channels = 1;
    const uint64_t huge = view().position_ms;
    EXPECT_GE(huge, (std::numeric_limits<uint64_t>::max() / 48'000));  // the product saturated
    // The base is 10 below the largest value and the played time is far more than 10 ms, so a
    // plain addition would wrap round to a small position. The sum has to stop at the maximum
    // instead.
    counters().position_base_ms = std::numeric_limits<uint64_t>::max() - 10;
    EXPECT_EQ(view().position_ms, std::numeric_limits<uint64_t>::max());  // the sum too
}

TEST(SnapshotRules, SampleRatesReadWithOneDecimal) {
    // The unit is chosen from the rate before rounding: 999'999 Hz is still below the MHz limit
    // and therefore reads 1000.0 kHz, while one hertz more switches to 1.0 MHz. A rate of 1 Hz
    // rounds down to 0.0 kHz and still gives a text.
    const std::pair<uint32_t, const char*> cases[] = {
        {44'100, "44.1 kHz"},  {48'000, "48.0 kHz"}, {999'999, "1000.0 kHz"}, {1'000'000, "1.0 MHz"},
        {2'822'400, "2.8 MHz"}, {8'000, "8.0 kHz"},  {1, "0.0 kHz"},
    };
    for (const auto& [hz, text] : cases) EXPECT_EQ(sample_rate_text(hz), text) << hz;
}

TEST(SnapshotRules, TechnicalTagsComeInOrderFromTheLiveStreamFirst) {
    library::TrackMeta meta;
    meta.format = "FLAC";
    meta.bitrate_kbps = 900;
    meta.sample_rate = 96'000;
    meta.bits_per_sample = 24;
    using Tags = std::vector<std::string>;
    // Without live values, format and bitrate come from the file's tags. In the next call the
    // stream's own format and bitrate replace them, while sample rate and bit depth still come
    // from the tags, even though that format text already names a rate.
    EXPECT_EQ(tech_tags(std::nullopt, std::nullopt, &meta), (Tags{"FLAC", "900 kbps", "96.0 kHz", "24-bit"}));
    EXPECT_EQ(tech_tags(std::string("FLAC 96 kHz"), 1'024, &meta),
              (Tags{"FLAC 96 kHz", "1024 kbps", "96.0 kHz", "24-bit"}));
    // Tags not read yet: only what the stream says.
    EXPECT_EQ(tech_tags(std::string("MP3"), 320, nullptr), (Tags{"MP3", "320 kbps"}));
    EXPECT_EQ(tech_tags(std::nullopt, std::nullopt, nullptr), Tags{});
    // A rate of 0 and a depth of 1 bit say nothing.
    meta.sample_rate = 0;
    meta.bits_per_sample = 1;
    meta.format.reset();
    meta.bitrate_kbps.reset();
    EXPECT_EQ(tech_tags(std::nullopt, std::nullopt, &meta), Tags{});
    // Two bits is the smallest depth that gives a tag, just above the 1 bit that gave none.
    meta.bits_per_sample = 2;
    EXPECT_EQ(tech_tags(std::nullopt, std::nullopt, &meta), Tags{"2-bit"});
}

TEST(SnapshotRules, AnUntaggedTitleIsTheFileStem) {
    // Only the last extension is cut, so song.tar.mp3 keeps its .tar. A dot at the start of the
    // name begins no extension, which leaves .hidden whole and turns .tar.gz into .tar. A path
    // ending in a slash has no file name, and the byte 0xff is not valid UTF-8; both fall back to
    // the placeholder.
    const std::pair<std::string, std::string> cases[] = {
        {"/m/song.tar.mp3", "song.tar"},
        {"/m/.hidden", ".hidden"},
        {"/m/.tar.gz", ".tar"},
        {"/m/plain", "plain"},
        {"/m/..", ".."},
        {"relative.flac", "relative"},
        {"/m/dir/", "Unknown track"},
        {std::string("/m/bad\xff.mp3"), "Unknown track"},
        {"/m/back\\slash.wav", "back\\slash"},  // a back slash is part of a Linux file name
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(title_from_path(path), title) << path;
}

TEST_F(Snapshot, NothingLoadedGivesNoTitleTagsOrTrackTexts) {
    add("/m/a.flac", library::TrackMeta{.title = "A", .artist = "Artist", .album = "Album"});
    // The stream's format is set on purpose: without a current entry even live stream data must
    // give no tags.
    p.app->track.stream_format = "FLAC";
    const ui::PlayerView v = view();
    EXPECT_FALSE(v.loaded);
    EXPECT_EQ(v.title, "");
    EXPECT_TRUE(v.tech_tags.empty());
    EXPECT_FALSE(v.artist);
    EXPECT_FALSE(v.album);
    EXPECT_FALSE(v.lyric_line);
    EXPECT_TRUE(v.can_next);  // the first entry would play
    EXPECT_FALSE(v.can_previous);
    // Compares addresses: the view points into the shared text table instead of holding its own
    // copy of the texts.
    EXPECT_EQ(v.texts, &TEXTS[Language::En]);
}

TEST_F(Snapshot, TheLoadedEntryGivesTitleArtistAlbumAndTags) {
    add("/m/a.flac", library::TrackMeta{.title = "A", .artist = "Artist", .album = "Album", .format = "FLAC",
                                        .sample_rate = 44'100, .bits_per_sample = 16});
    add("/m/untagged.wav");
    p.app->queue.set_current(0);
    ui::PlayerView v = view();
    EXPECT_TRUE(v.loaded);
    EXPECT_EQ(v.title, "A");
    EXPECT_EQ(v.artist, std::optional<std::string_view>("Artist"));
    EXPECT_EQ(v.album, std::optional<std::string_view>("Album"));
    EXPECT_EQ(v.tech_tags, (std::vector<std::string>{"FLAC", "44.1 kHz", "16-bit"}));
    EXPECT_TRUE(v.can_next);

    p.app->queue.set_current(1);
    v = view();
    // No metadata was set for this entry, so the title comes from the path's stem, while artist
    // and tags stay empty instead of keeping those of the first entry.
    EXPECT_EQ(v.title, "untagged");
    EXPECT_FALSE(v.artist);
    EXPECT_TRUE(v.tech_tags.empty());
    EXPECT_FALSE(v.can_next);
    EXPECT_TRUE(v.can_previous);
}

TEST_F(Snapshot, NextFollowsTheQueuesOwnAnswerInShuffleMode) {
    // Shuffle with repeat all: every other entry was played; the queue starts a new cycle.
    p.app->queue = Queue(true, RepeatMode::All, 7);
    add("/m/a.flac");
    add("/m/b.flac");
    p.app->queue.set_current(0);
    p.app->queue.set_current(1);
    // Compared with the queue's own answer as well as a fixed value, so the button's state cannot
    // drift from what the queue would do.
    EXPECT_EQ(view().can_next, p.app->queue.has_next());
    EXPECT_TRUE(view().can_next);
    // Both entries have been current, so with repeat off the shuffle cycle has nothing left to
    // play.
    p.app->queue.set_repeat(RepeatMode::Off);
    EXPECT_FALSE(view().can_next);
    // Marks the entry that is not current as failed. Only agreement with has_next() is checked
    // here, so the rule for failed entries stays with the queue.
    p.app->queue.set_failure(p.app->queue.entries()[0].id, "broken");
    p.app->queue.set_repeat(RepeatMode::All);
    EXPECT_EQ(view().can_next, p.app->queue.has_next());
}

// The limit is exclusive: at 5.9 s the text is still there, at exactly 6 s it is gone. A time
// before the message was set counts as fresh, so a negative age must not hide it.
TEST_F(Snapshot, TheStatusLineLastsSixSeconds) {
    const shell::Instant set_at = p.ctx.now();
    p.app->status = StatusMessage{"hello", set_at};
    EXPECT_EQ(build_player_view(*p.app, set_at + 5'900ms).status, std::optional<std::string_view>("hello"));
    EXPECT_FALSE(build_player_view(*p.app, set_at + 6s).status);
    EXPECT_EQ(build_player_view(*p.app, set_at - 1s).status, std::optional<std::string_view>("hello"));
}

// The cover's id has to match the current entry's, where no id matches only no current entry. A
// cover left from another track is hidden this way until the right one arrives.
TEST_F(Snapshot, TheCoverShowsOnlyWithItsOwnEntry) {
    add("/m/a.flac");
    add("/m/b.flac");
    p.app->cover = shell::TextureHandle{42};
    p.app->cover_width_px = 300;
    p.app->cover_height_px = 200;

    // Nothing loaded: only a cover that belongs to no entry.
    EXPECT_TRUE(view().artwork);
    p.app->cover_id = p.app->queue.entries()[0].id;
    EXPECT_FALSE(view().artwork);

    p.app->queue.set_current(0);
    ASSERT_TRUE(view().artwork);
    EXPECT_EQ(view().artwork->texture, shell::TextureHandle{42});
    EXPECT_EQ(view().artwork->width_px, 300u);
    // The cover still carries the first entry's id, so it disappears as soon as the second becomes
    // current.
    p.app->queue.set_current(1);
    EXPECT_FALSE(view().artwork);
    p.app->cover_id.reset();
    EXPECT_FALSE(view().artwork);
    // The id now matches the current entry, so the empty texture handle alone is what hides the
    // artwork.
    p.app->cover = shell::TextureHandle{};
    p.app->cover_id = p.app->queue.entries()[1].id;
    EXPECT_FALSE(view().artwork);
    p.app->cover = {};  // the fake context owns no texture
}

TEST_F(Snapshot, SettingsMainAppAndSpectrumAreCopied) {
    p.app->settings.volume = 0.3f;
    p.app->settings.expanded = true;
    p.app->settings.show_playlist = true;
    p.app->settings.always_on_top = true;
    p.app->settings.show_spectrum = false;
    p.app->language = Language::De;
    p.app->state = PlaybackState::Paused;
    ui::PlayerView v = view();
    EXPECT_EQ(v.volume, 0.3f);
    EXPECT_TRUE(v.expanded && v.show_playlist && v.always_on_top);
    // With the spectrum switched off the view holds no bars at all, not a row of zeros.
    EXPECT_FALSE(v.spectrum);
    EXPECT_EQ(v.texts, &TEXTS[Language::De]);
    EXPECT_EQ(v.state, PlaybackState::Paused);

    p.app->settings.show_spectrum = true;
    p.app->spectrum_shown[3] = 0.5f;
    v = view();
    ASSERT_TRUE(v.spectrum);
    ASSERT_EQ(v.spectrum->size(), 32u);
    EXPECT_EQ((*v.spectrum)[3], 0.5f);

    // The lookup: running, found nothing, found a program.
    auto cell = std::make_shared<MainAppCell>();
    // The App gets the cell before it has a value. The view reads it anew on each build, so the
    // later set() shows up without another assignment.
    p.app->main_app = cell;
    EXPECT_FALSE(view().main_app_usable);
    cell->set("/opt/Orrisong/orrisong");
    EXPECT_TRUE(view().main_app_usable);
    auto none = std::make_shared<MainAppCell>();
    none->set(std::nullopt);
    p.app->main_app = none;
    EXPECT_FALSE(view().main_app_usable);
}

// A line's timing is the time since its own start and the distance to the next entry's start. At
// 6'000 the line from 5'000 is active and the next starts at 9'000, giving 1'000 of 4'000. An
// entry with empty text ends the line before it without becoming a line itself.
TEST(SnapshotRules, TheActiveLyricLineAndItsTiming) {
    const auto text = [](const char* t) { return std::make_shared<const std::string>(t); };
    const auto lyrics = Lyrics::from_sorted({{text("one"), 1'000}, {text(""), 3'000}, {text("three"), 5'000},
                                             {text("last"), 9'000}});
    ASSERT_TRUE(lyrics);
    struct Case {
        uint64_t position;
        std::optional<std::string> line;
        std::optional<std::pair<uint64_t, uint64_t>> timing;
    };
    const Case cases[] = {
        {999, std::nullopt, std::nullopt},         // before the first line
        {1'000, "one", std::pair{0ull, 2'000ull}},
        {2'500, "one", std::pair{1'500ull, 2'000ull}},
        {3'000, std::nullopt, std::nullopt},       // a bare time tag
        {6'000, "three", std::pair{1'000ull, 4'000ull}},
        {20'000, "last", std::nullopt},            // the last line: no timing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // A new view for each case, so a line or timing left by the case before cannot hide a
        // value that lyric_view did not write.
        ui::PlayerView v;
        lyric_view(*lyrics, c.position, v);
        // Stops the test on a mismatch, since the checks below read through the optional.
        ASSERT_EQ(v.lyric_line.has_value(), c.line.has_value());
        if (c.line) {
            EXPECT_EQ(v.lyric_line->text, *c.line);
        }
        ASSERT_EQ(v.lyric_timing.has_value(), c.timing.has_value());
        if (c.timing) {
            EXPECT_EQ(v.lyric_timing->elapsed_ms, c.timing->first);
            EXPECT_EQ(v.lyric_timing->line_ms, c.timing->second);
        }
    }
}
