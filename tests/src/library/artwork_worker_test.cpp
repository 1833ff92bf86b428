/*
 * Tests how a track's cover is found and how the worker thread answers requests for it.
 * `find_cover` takes a decodable embedded picture first and otherwise the best-ranked picture file
 * in the track's folder; the tests tell the sources apart by colour or size. The thread tests
 * drive the worker through a harness that queues requests, receives answers and can hold the
 * worker at a repaint, which makes the order of events repeatable. Shutdown, processor time and
 * special files such as FIFOs are covered too.
 */
#include "library/artwork_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/log.h"
#include "library/cover_decode.h"
#include "support/cover_images.h"
#include "support/test_support.h"
#include "src/library/worker_harness.h"
#include "tagio/read_tags.h"

namespace skiffdeck::library {
namespace {

namespace fs = std::filesystem;
using cover_images::Bytes;

std::string fixture(const std::string& name) { return test_support::fixture("artwork/" + name); }

// The colour a one-colour picture shows: "red", "blue", "lime" or "other".
std::string colour_of(const std::optional<RgbaImage>& image) {
    if (!image || image->pixels.empty()) return "none";
    // Takes a pixel near the middle, rounded down to a multiple of 4 so that it starts on a red
    // byte. A 3 by 3 picture has 36 bytes: 36 / 2 = 18, rounded down to 16, the start of the fifth
    // pixel.
    const uint8_t* p = &image->pixels[image->pixels.size() / 2 & ~size_t(3)];
    // The wide bounds leave room for the small colour shifts of lossy compression such as JPEG.
    const auto high = [](uint8_t v) { return v > 200; };
    const auto low = [](uint8_t v) { return v < 60; };
    if (high(p[0]) && low(p[1]) && low(p[2])) return "red";
    if (low(p[0]) && low(p[1]) && high(p[2])) return "blue";
    if (low(p[0]) && high(p[1]) && low(p[2])) return "lime";
    return "other";
}

void write_picture(const test_support::TempDir& dir, const std::string& name, const Bytes& bytes) {
    test_support::write_file(dir.file(name), bytes);
}

Bytes red_png(uint32_t side = 2) { return cover_images::png(cover_images::solid(side, side, 255, 0, 0)); }
Bytes blue_jpeg(uint32_t side = 16) { return cover_images::jpeg(cover_images::solid(side, side, 0, 0, 255)); }

// ---- Embedded pictures ---------------------------------------------------------------------------

TEST(EmbeddedCover, FrontCoverPreferredElseTheFirstPicture) {
    // The colour shows which picture was picked: in the files with back then front, red means that
    // the picture type was used, while blue would mean that the first picture was simply taken.
    const std::pair<const char*, const char*> cases[] = {
        {"back_front.mp3", "red"},   // APIC back (blue), then front (red)
        {"back_only.mp3", "blue"},
        {"back_front.flac", "red"},  // PICTURE blocks in the same order
        {"two_covers.m4a", "lime"},  // covr items name no type: all count as front covers
        {"webp_front.flac", "lime"}, // a WebP picture
    };
    for (const auto& [file, colour] : cases) EXPECT_EQ(colour_of(find_cover(fixture(file))), colour) << file;

    // The fixtures do put the back cover first.
    for (const char* file : {"back_front.mp3", "back_front.flac"}) {
        auto tags = orrisong::tagio::read_tags(fixture(file));
        ASSERT_TRUE(tags) << file;
        const auto* tag = orrisong::tagio::primary_tag(*tags);
        ASSERT_NE(tag, nullptr);
        ASSERT_EQ(tag->pictures.size(), 2u) << file;
        // 4 is the number of a back cover in both ID3 and FLAC. Without this check, a fixture with
        // its front cover first would let the cases above pass even if types were ignored.
        EXPECT_EQ(tag->pictures[0].picture_type, 4) << file;
    }
}

TEST(EmbeddedCover, UndecodablePictureFallsBackToTheFolderAndIsLogged) {
    test_support::TempDir dir;
    // The track is copied so that its folder holds just the picture file written by this test.
    fs::copy_file(fixture("broken.mp3"), dir.file("track.mp3"));
    write_picture(dir, "folder.png", red_png());
    // The expected event has debug level, so that level is switched on for the library target.
    orrisong::log::set_filter("info,orrisong_skiffdeck::library=debug");
    orrisong::log::Capture capture;
    const auto cover = find_cover(dir.file("track.mp3"));
    // Restored before the checks, because the `ASSERT_EQ` below can leave the test early and later
    // tests would then run with the changed filter.
    orrisong::log::set_filter(orrisong::log::kDefaultFilter);
    EXPECT_EQ(colour_of(cover), "red");
    const auto events = capture.find("cover decode failed", kLibraryTarget);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, orrisong::log::Level::Debug);
    EXPECT_EQ(events[0].field("err"), "unrecognised image format");
}

// ---- Folder pictures -----------------------------------------------------------------------------

TEST(FolderPicture, RanksAndExtensions) {
    // An empty rank means that the file is no candidate. The whole stem must match, so
    // `covers.jpg` and `my cover.jpg` fail, and the last suffix decides, so `cover.jpg.txt` fails.
    // Upper and lower case are equal, and a lower rank is better.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"cover.jpg", 0},   {"Cover.JPG", 0},   {"FOLDER.png", 1}, {"front.jpeg", 2}, {"Album.WebP", 3},
        {"artwork.png", 4}, {"cover.gif", {}},  {"cover.bmp", {}}, {"cover.tiff", {}}, {"cover", {}},
        {"covers.jpg", {}}, {"cover.jpg.txt", {}}, {".jpg", {}},   {"my cover.jpg", {}}, {"cover.\xff", {}},
        {"cover\xff.jpg", {}},
    };
    for (const auto& [name, rank] : cases) EXPECT_EQ(folder_picture_rank(name), rank) << name;
}

TEST(FolderPicture, BestRankWinsWhateverTheListingOrder) {
    test_support::TempDir dir;
    write_picture(dir, "folder.png", red_png());
    // The side of 3 identifies this file: the others are 2 or 4 pixels wide, so the width checked
    // below proves which one was decoded.
    write_picture(dir, "Cover.JPG", blue_jpeg(3));
    write_picture(dir, "front.webp", cover_images::webp(cover_images::solid(4, 4, 0, 255, 0)));
    write_picture(dir, "artwork.jpg", red_png());
    EXPECT_EQ(find_folder_picture(dir.path().string()), dir.file("Cover.JPG"));
    const auto cover = find_cover(dir.file("track.flac"));  // the track need not exist
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->width, 3u);
}

TEST(FolderPicture, KindsNotAcceptedAreIgnoredEvenWhenDecodable) {
    test_support::TempDir dir;
    write_picture(dir, "cover.gif", cover_images::gif(cover_images::solid(2, 2, 255, 0, 0)));
    write_picture(dir, "cover.bmp", cover_images::bmp24(cover_images::solid(2, 2, 255, 0, 0)));
    // The content is a valid PNG, so the absent extension is the only reason to pass it over.
    write_picture(dir, "cover", red_png());
    EXPECT_EQ(find_folder_picture(dir.path().string()), std::nullopt);
    EXPECT_EQ(find_cover(dir.file("track.flac")), std::nullopt);
}

TEST(FolderPicture, EqualRanksGoToTheFirstListed) {
    test_support::TempDir dir;
    write_picture(dir, "cover.png", red_png());
    write_picture(dir, "cover.jpg", blue_jpeg());
    write_picture(dir, "COVER.webp", cover_images::webp(cover_images::solid(4, 4, 0, 255, 0)));
    std::string first_listed;
    // The order of a directory listing is unspecified, so the expected winner is read from the
    // folder and not fixed. All three names have rank 0, and the test relies on an unchanged
    // folder being listed in the same order again.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        first_listed = entry.path().string();
        break;
    }
    EXPECT_EQ(find_folder_picture(dir.path().string()), first_listed);
}

TEST(FolderPicture, OnlyRegularFilesCountLinksFollowed) {
    test_support::TempDir dir;
    // A folder, a FIFO and a dangling link take names of rank 0. They must be dropped before
    // ranking, or `folder.jpg` with rank 1 could not win.
    fs::create_directory(dir.file("cover.jpg"));
    ASSERT_EQ(::mkfifo(dir.file("cover.png").c_str(), 0600), 0);
    fs::create_symlink(dir.file("missing.png"), dir.file("cover.webp"));  // dangling
    write_picture(dir, "folder.jpg", blue_jpeg());
    EXPECT_EQ(find_folder_picture(dir.path().string()), dir.file("folder.jpg"));
    EXPECT_EQ(colour_of(find_cover(dir.file("track.flac"))), "blue");

    // A link to a regular file is one.
    test_support::TempDir other;
    write_picture(other, "real.png", red_png());
    fs::create_symlink(other.file("real.png"), dir.file("front.png"));
    // `folder.jpg` (rank 1) would beat the link `front.png` (rank 2), so it has to go before the
    // link can be chosen.
    fs::remove(dir.file("folder.jpg"));
    EXPECT_EQ(colour_of(find_cover(dir.file("track.flac"))), "red");
}

TEST(FolderPicture, CoverFileOverTheReadCapGivesNoCover) {
    test_support::TempDir dir;
    write_picture(dir, "cover.jpg", blue_jpeg());
    // The file keeps its valid JPEG start and changes only in size. It still wins the ranking, and
    // no second choice is tried after it fails: `folder.jpg` stays unused.
    fs::resize_file(dir.file("cover.jpg"), kMaxCoverBytes + 1);  // sparse: nothing is written
    write_picture(dir, "folder.jpg", blue_jpeg());
    EXPECT_EQ(find_cover(dir.file("track.flac")), std::nullopt);
}

TEST(FolderPicture, PathWithoutParentOrUnlistableFolderGivesNoCover) {
    EXPECT_EQ(find_cover("track-without-folder.flac"), std::nullopt);
    EXPECT_EQ(find_cover("/nonexistent-folder-for-covers/track.flac"), std::nullopt);
    EXPECT_EQ(find_folder_picture("/nonexistent-folder-for-covers"), std::nullopt);
}

// ---- The worker thread ----------------------------------------------------------------------------

using Worker = WorkerHarness<LibraryEvent::Artwork>;

TEST(ArtworkThread, OnlyTheNewestOfTheQueuedRequestsIsAnswered) {
    test_support::TempDir dir;
    write_picture(dir, "cover.png", red_png());
    Worker worker;
    // Three requests wait before the worker runs: it answers only the third.
    worker.ask(1, fixture("back_only.mp3"));
    worker.ask(2, fixture("back_only.mp3"));
    worker.ask(3, dir.file("track.flac"));
    worker.start(spawn_artwork_thread, kArtworkThreadName);
    auto answer = worker.answer();
    EXPECT_EQ(answer.id, 3u);
    EXPECT_EQ(colour_of(answer.cover), "red");

    // Three more queue up while the worker is busy with a fourth: the fourth, then the seventh.
    ASSERT_TRUE(worker.wait_for_repaints(1));  // the third's repaint must not be the one held
    worker.hold_next();
    worker.ask(4, fixture("back_front.mp3"));
    // The worker must have taken request 4 before the others are queued; otherwise 4 could be
    // dropped as outdated in favour of 7.
    ASSERT_TRUE(worker.wait_until_holding());
    worker.ask(5, fixture("back_only.mp3"));
    worker.ask(6, fixture("back_only.mp3"));
    worker.ask(7, fixture("two_covers.m4a"));
    worker.release();
    answer = worker.answer();
    EXPECT_EQ(answer.id, 4u);
    EXPECT_EQ(colour_of(answer.cover), "red");
    answer = worker.answer();
    EXPECT_EQ(answer.id, 7u);
    EXPECT_EQ(colour_of(answer.cover), "lime");
    // A later request is answered next: 5 and 6 never were.
    worker.ask(8, dir.file("nothing here/track.flac"));
    answer = worker.answer();
    EXPECT_EQ(answer.id, 8u);
    EXPECT_EQ(answer.cover, std::nullopt);

    // Overwriting the sender drops it, which closes the channel; without this the `join` would
    // wait for a worker that is itself waiting for requests.
    worker.requests.first = {};
    worker.thread.join();  // the closed request channel ends it
    // One repaint per answer: requests 3, 4, 7 and 8. The count is read after the join, when the
    // worker can no longer change it.
    EXPECT_EQ(worker.repaints.load(), 4);
    EXPECT_TRUE(worker.named_thread);
}

TEST(ArtworkThread, HostileFoldersAreAnsweredWithoutACoverWithinASecond) {
    test_support::TempDir fifo, huge, truncated, folder_named_cover;
    ASSERT_EQ(::mkfifo(fifo.file("cover.jpg").c_str(), 0600), 0);
    // A picture of 80000 by 80000 pixels would need 25.6 GB at 4 bytes per pixel, so it has to be
    // refused on its declared size, before memory is taken for it.
    write_picture(huge, "cover.png", cover_images::png_declaring(80000, 80000));
    const Bytes jpeg = cover_images::jpeg(cover_images::gradient(256, 256));
    // Half of a valid JPEG starts like a good picture and breaks off later; what was decoded up to
    // there must not be handed out as a cover.
    write_picture(truncated, "cover.jpg", Bytes(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() / 2)));
    fs::create_directory(folder_named_cover.file("cover.jpg"));
    write_picture(folder_named_cover, "folder.jpg", blue_jpeg());

    Worker worker;
    worker.start(spawn_artwork_thread, kArtworkThreadName);
    const std::pair<const test_support::TempDir*, const char*> cases[] = {
        {&fifo, "none"}, {&huge, "none"}, {&truncated, "none"}, {&folder_named_cover, "blue"},
    };
    // A worker held by a blocking open gives no answer at all; one that decodes what it should have
    // refused spends processor time on it. Its thread's processor time is measured rather than the
    // wall clock, which a busy machine stretches past a second for a cheap answer (load 40).
    clockid_t worker_clock{};
    // The clock belongs to the worker thread, so it is fetched and read while that thread has not
    // been joined.
    ASSERT_EQ(::pthread_getcpuclockid(worker.thread.native_handle(), &worker_clock), 0);
    const auto worker_time = [worker_clock] {
        timespec t{};
        ::clock_gettime(worker_clock, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    uint64_t id = 0;
    for (const auto& [dir, colour] : cases) {
        const auto started = worker_time();
        worker.ask(++id, dir->file("track.flac"));
        const auto answer = worker.answer();
        // The clock keeps counting across requests, so the start value is subtracted to give each
        // request its own budget of one second.
        EXPECT_LT(worker_time() - started, std::chrono::seconds(1)) << dir->path();
        EXPECT_EQ(answer.id, id);
        EXPECT_EQ(colour_of(answer.cover), colour) << dir->path();
    }
}

TEST(ArtworkThread, FifoInPlaceOfTheTrackIsNotOpened) {
    test_support::TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, so the track's file type
    // must be checked before its tags are read. The search then goes on to the folder picture.
    ASSERT_EQ(::mkfifo(dir.file("track.mp3").c_str(), 0600), 0);
    write_picture(dir, "cover.png", red_png());
    EXPECT_EQ(colour_of(find_cover(dir.file("track.mp3"))), "red");
}

TEST(ArtworkThread, EndsWhenTheAppIsGone) {
    Worker worker;
    worker.start(spawn_artwork_thread, kArtworkThreadName);
    // With the receiver gone the worker's next send fails. The request below is needed to bring it
    // to that send.
    worker.events.second = {};  // the App dropped its receiver
    worker.ask(1, fixture("back_only.mp3"));
    // The worker's end of the request channel goes away when it stops, which the sender sees as a
    // lost connection. Polling with a limit turns a worker that never stops into a failure instead
    // of a hang.
    EXPECT_TRUE(test_support::wait_until([&] { return !worker.requests.first.is_connected(); }, std::chrono::seconds(20)));
    // A repaint would announce an answer that nobody can receive, so the worker must stop before
    // asking for one.
    EXPECT_EQ(worker.repaints.load(), 0);
}

}  // namespace
}  // namespace skiffdeck::library
