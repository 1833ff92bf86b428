#include "app/app_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/library_event.h"
#include "support/cover_images.h"
#include "support/test_support.h"

namespace skiffdeck {
namespace {

// The player's own artwork worker body serves the App's artwork channel: a request for a track whose
// folder holds a cover is answered with it, and closing the channel ends the body.
TEST(DefaultServices, ArtworkWorkerAnswersWithTheCover) {
    test_support::TempDir dir;
    test_support::write_file(dir.file("cover.png"), cover_images::png(cover_images::solid(5, 3, 255, 0, 0)));
    auto [request_tx, request_rx] = orrisong::unbounded<library::MetadataRequest>();
    auto [event_tx, event_rx] = orrisong::unbounded<library::LibraryEvent>();
    int repaints = 0;
    std::thread worker([body = default_app_services().artwork_worker, rx = std::move(request_rx),
                        tx = std::move(event_tx), &repaints]() mutable {
        body(std::move(rx), std::move(tx), [&repaints] { ++repaints; });
    });
    ASSERT_TRUE(request_tx.send(library::MetadataRequest{42, dir.file("track.flac")}));
    auto event = event_rx.recv_timeout(std::chrono::seconds(20));
    request_tx = {};
    worker.join();
    ASSERT_TRUE(event);
    const auto* artwork = event->as<library::LibraryEvent::Artwork>();
    ASSERT_NE(artwork, nullptr);
    EXPECT_EQ(artwork->id, 42u);
    ASSERT_TRUE(artwork->cover);
    EXPECT_EQ(artwork->cover->width, 5u);
    EXPECT_EQ(artwork->cover->height, 3u);
    EXPECT_EQ(repaints, 1);
}

}  // namespace
}  // namespace skiffdeck
