/*
 * Checks that a track opener wrapped by open_ahead starts its first open early, hands that result
 * to the matching request and closes it if no request comes. A fake opener writes each requested
 * path to a shared log, and its fake streams write their path there again when destroyed. The
 * tests compare the log's counts and order with the requests they made, polling where the work may
 * finish on another thread.
 */
#include "audio/open_ahead.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/test_support.h"

namespace skiffdeck::audio {
namespace {

using namespace std::chrono_literals;

// The opens an opener made, in order, and the streams closed since.
struct OpenLog {
    // Guards both vectors. It is not recursive, so opens() and closes() must not be called while
    // it is held.
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::string> closed;

    size_t opens() {
        std::lock_guard lock(mutex);
        return opened.size();
    }
    size_t closes() {
        std::lock_guard lock(mutex);
        return closed.size();
    }
};

class LoggedStream final : public TrackStream {
public:
    LoggedStream(std::string path, std::shared_ptr<OpenLog> log) : path_(std::move(path)), log_(std::move(log)) {}
    ~LoggedStream() override {
        std::lock_guard lock(log_->mutex);
        log_->closed.push_back(path_);
    }
    std::optional<uint64_t> duration_ms() const override { return 1000; }
    // Returns the path, so a test can tell which open produced the stream it was given.
    std::optional<std::string> codec_label() const override { return path_; }
    uint64_t bytes_read() const override { return 0; }
    uint64_t frames_decoded() const override { return 0; }
    uint32_t source_sample_rate() const override { return 48000; }
    orrisong::Result<bool> decode_next(std::vector<float>&, std::vector<float>&, uint32_t, uint16_t) override {
        return true;
    }
    uint64_t seek(uint64_t ms) override { return ms; }
    void reset() override {}

private:
    std::string path_;
    // Shared ownership keeps the log and its mutex alive until the last stream has recorded its
    // close.
    std::shared_ptr<OpenLog> log_;
};

TrackOpener logged_opener(std::shared_ptr<OpenLog> log) {
    return [log](const std::string& path) -> orrisong::Result<std::unique_ptr<TrackStream>> {
        {
            std::lock_guard lock(log->mutex);
            // Logged before the "missing" check, so a failed open counts too.
            log->opened.push_back(path);
        }
        if (path == "missing") return orrisong::fail("open: no such file");
        return std::unique_ptr<TrackStream>(new LoggedStream(path, log));
    };
}

TEST(OpenAhead, TheFirstRequestForThePathTakesTheOpenThatStartedAtOnce) {
    auto log = std::make_shared<OpenLog>();
    TrackOpener opener = open_ahead(logged_opener(log), "a");
    // The open runs before anyone asks for it.
    ASSERT_TRUE(test_support::wait_until([&] { return log->opens() == 1; }, 5s));

    auto first = opener("a");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->codec_label(), "a");
    EXPECT_EQ(log->opens(), 1u);  // handed over, not opened again

    auto other = opener("b");
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)->codec_label(), "b");
    auto again = opener("a");  // a later request for the same path opens it anew
    ASSERT_TRUE(again);
    // Declared after the streams so that it is released before they are destroyed; their
    // destructors take the same mutex and would otherwise deadlock.
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->opened, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(OpenAhead, AFailedOpenReachesTheRequestWithItsText) {
    auto log = std::make_shared<OpenLog>();
    TrackOpener opener = open_ahead(logged_opener(log), "missing");
    auto result = opener("missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "open: no such file");
    // A count of 1 shows the failure came from the early open, with no second try.
    EXPECT_EQ(log->opens(), 1u);
}

TEST(OpenAhead, AResultNobodyTakesIsClosed) {
    auto log = std::make_shared<OpenLog>();
    {
        TrackOpener opener = open_ahead(logged_opener(log), "a");
        auto other = opener("b");  // another path leaves the one opened ahead waiting
        ASSERT_TRUE(other);
    }
    // One close is "b", dropped at the end of the block; the other is the unclaimed "a".
    EXPECT_TRUE(test_support::wait_until([&] { return log->closes() == 2; }, 5s));
}

}  // namespace
}  // namespace skiffdeck::audio
