/*
 * Tests a media source that copies a file into RAM on a thread of its own while a reader takes
 * bytes from the copy. A reader that catches up waits for more; one that is far ahead, or past the
 * point where copying failed, uses a second, direct handle if there is one. Most tests replace the
 * file with GatedFile, whose Gate decides when the copying thread may read and where it fails. Rig
 * ties source, gate and data together, and its waiting helpers make sure that a thread has reached
 * a state before the test goes on. The last two tests use real files.
 */
#include "playback/read_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "support/test_support.h"

namespace orrisong::playback {
namespace {

using namespace std::chrono_literals;
using audio_format::IoErrorKind;
using audio_format::MediaError;
using audio_format::MediaResult;
using audio_format::MediaSource;

// A wrong offset should show as wrong bytes: 251 is prime and so out of step with power-of-two
// sizes, and the second term sets 64 KiB blocks apart. Offset 65536 gives 25 + 1 = 26, for
// instance, and not the 0 of offset 0.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251 + i / 65536);
    return v;
}

// Test control over a file: each read of the copying thread waits for a permit, and a read can be
// made to fail at a given offset.
struct Gate {
    // Guards the permits, the open flag and the two counters, which the copying thread and the
    // test both touch.
    std::mutex mutex;
    std::condition_variable cv;
    // Each gated read uses up one permit, so a test can let the copy advance piece by piece.
    int permits = 0;
    bool open = false;  // every read allowed
    // Read outside the lock once a read has passed the gate, so set this and fail_kind before
    // granting permits or opening; that locked step makes them visible to the copying thread.
    std::optional<uint64_t> fail_at;
    IoErrorKind fail_kind = IoErrorKind::Other;
    // Reads that bypass the copy through the second handle.
    int direct_reads = 0;
    int gated_reads = 0;  // reads of the copying thread begun, allowed or waiting

    void allow(int n = 1) {
        { std::lock_guard l(mutex); permits += n; }
        cv.notify_all();
    }
    void open_all() {
        { std::lock_guard l(mutex); open = true; }
        cv.notify_all();
    }
};

// One handle on the shared bytes. The gated handle is the copying thread's and obeys permits and
// failures; the other reads freely. The bytes are const and each handle has its own position, so
// neither needs a lock for them.
class GatedFile final : public MediaSource {
public:
    GatedFile(std::shared_ptr<const std::vector<uint8_t>> data, std::shared_ptr<Gate> gate, bool gated)
        : data_(std::move(data)), gate_(std::move(gate)), gated_(gated) {}
    MediaResult<size_t> read(std::span<uint8_t> out) override {
        if (gated_) {
            std::unique_lock l(gate_->mutex);
            // Counted before the wait, so a test can tell that the copying thread is stuck inside
            // a read.
            ++gate_->gated_reads;
            gate_->cv.wait(l, [&] { return gate_->open || gate_->permits > 0; });
            // Once the gate is open, permits are no longer counted down.
            if (!gate_->open) --gate_->permits;
        } else {
            std::lock_guard l(gate_->mutex);
            ++gate_->direct_reads;
        }
        if (gated_ && gate_->fail_at && pos_ >= *gate_->fail_at) {
            if (gate_->fail_kind == IoErrorKind::BrokenPipe) return fail(MediaError::io(IoErrorKind::BrokenPipe, "broken pipe"));
            return fail(MediaError::io(gate_->fail_kind, "network name is no longer available"));
        }
        // At or past the end this gives 0 bytes, which is how a source reports the end of the
        // file.
        size_t n = pos_ >= data_->size() ? 0 : std::min(out.size(), data_->size() - static_cast<size_t>(pos_));
        // A read that would cross the failing offset is cut short there, so the bytes before it
        // still arrive. With fail_at 300000 and position 299990, a read of 100 returns 10 and the
        // next one fails.
        if (gated_ && gate_->fail_at) n = std::min<size_t>(n, static_cast<size_t>(*gate_->fail_at - pos_));
        std::memcpy(out.data(), data_->data() + pos_, n);
        pos_ += n;
        return n;
    }
    MediaResult<uint64_t> seek(uint64_t p) override { pos_ = p; return p; }
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return data_->size(); }

private:
    std::shared_ptr<const std::vector<uint8_t>> data_;
    std::shared_ptr<Gate> gate_;
    bool gated_;
    uint64_t pos_ = 0;
};

// A source over generated data, with its gate. The named path is never opened on disk, as the
// opener ignores it.
struct Rig {
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<ReadAheadSource> source;

    // With with_direct false the second open is refused, which leaves a source that can only wait
    // for its copy.
    explicit Rig(size_t size, bool with_direct = true) : data(std::make_shared<std::vector<uint8_t>>(pattern(size))) {
        int opens = 0;
        source = ReadAheadSource::start("/net/share/track.flac", [&](const std::string&) -> MediaResult<std::unique_ptr<MediaSource>> {
            // The first open yields the copying thread's handle, the next one the direct handle.
            // The count is a local held by reference, so both opens have to happen before start
            // returns.
            bool first = opens++ == 0;
            if (!first && !with_direct) return fail(MediaError::io(IoErrorKind::PermissionDenied, "denied"));
            return std::unique_ptr<MediaSource>(new GatedFile(data, gate, first));
        });
    }
    ~Rig() {
        // Runs before the members are destroyed, so a copying thread still waiting for a permit is
        // woken and can end.
        if (gate) gate->open_all();  // let a blocked copying thread finish
    }
    size_t filled() {
        // The copying thread appends to data under this same mutex.
        std::lock_guard l(source->buffer()->mutex);
        return source->buffer()->data.size();
    }
    // Waits until a read blocks on the copy: from then on it cannot return before the copy moves.
    bool wait_read_blocked() {
        return test_support::wait_until([&] {
            std::lock_guard l(source->buffer()->mutex);
            return source->buffer()->waiting_reads == 1;
        }, 10s);
    }
    bool wait_filled(size_t n) { return test_support::wait_until([&] { return filled() >= n; }, 10s); }
    bool wait_finished() {
        return test_support::wait_until([&] {
            std::lock_guard l(source->buffer()->mutex);
            return source->buffer()->finished;
        }, 10s);
    }
    bool same(uint64_t at, std::span<const uint8_t> got) { return std::memcmp(data->data() + at, got.data(), got.size()) == 0; }
};

TEST(ReadAhead, ReaderIsServedPieceByPieceAsTheCopyArrives) {
    // Nothing has been copied yet: the gate starts closed and with no permits.
    Rig s(3 * kReadAheadPieceBytes);
    ASSERT_TRUE(s.source);
    std::vector<uint8_t> out(1000);
    EXPECT_EQ(*s.source->read(std::span<uint8_t>(out.data(), 0)), 0u);  // no wait for an empty read

    s.gate->allow();
    // May be called before the piece has arrived; the read itself waits for it.
    ASSERT_EQ(*s.source->read(out), 1000u);
    EXPECT_TRUE(s.same(0, out));

    // A read just past the copied range waits for the next piece.
    ASSERT_TRUE(s.source->seek(kReadAheadPieceBytes));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        auto n = s.source->read(out);
        done = n && *n == 1000;
    });
    // Without this, done could be false just because the reader thread had not started yet.
    ASSERT_TRUE(s.wait_read_blocked());
    EXPECT_FALSE(done);
    s.gate->allow();
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(s.same(kReadAheadPieceBytes, out));
}

TEST(ReadAhead, ReadStraddlingTheCopiedLengthStopsThere) {
    Rig s(3 * kReadAheadPieceBytes);
    s.gate->allow();
    ASSERT_TRUE(s.wait_filled(kReadAheadPieceBytes));
    ASSERT_TRUE(s.source->seek(kReadAheadPieceBytes - 10));
    std::vector<uint8_t> out(100);
    // Ten bytes are at hand and 100 were asked for. The read must return those ten at once, as no
    // permit is left for a second piece.
    EXPECT_EQ(*s.source->read(out), 10u);
    EXPECT_EQ(s.source->position(), kReadAheadPieceBytes);
}

TEST(ReadAhead, FarAheadReadsGoDirectlyToTheFileOnlyWithADirectHandle) {
    Rig s(4 * kReadAheadPieceBytes);
    s.gate->allow();
    ASSERT_TRUE(s.wait_filled(kReadAheadPieceBytes));
    std::vector<uint8_t> out(4096);
    // Exactly at the limit: a distance equal to kDirectReadDistance already counts as far ahead.
    ASSERT_TRUE(s.source->seek(kReadAheadPieceBytes + kDirectReadDistance));
    ASSERT_EQ(*s.source->read(out), 4096u);
    EXPECT_TRUE(s.same(kReadAheadPieceBytes + kDirectReadDistance, out));
    EXPECT_EQ(s.gate->direct_reads, 1);
    EXPECT_EQ(s.filled(), kReadAheadPieceBytes);  // the copy was not touched

    // The same jump without a direct handle must block until the copy gets there, however far that
    // is.
    Rig no_direct(4 * kReadAheadPieceBytes, false);
    no_direct.gate->allow();
    ASSERT_TRUE(no_direct.wait_filled(kReadAheadPieceBytes));
    ASSERT_TRUE(no_direct.source->seek(kReadAheadPieceBytes + kDirectReadDistance));
    std::atomic<bool> done{false};
    std::thread reader([&] { done = no_direct.source->read(out).has_value(); });
    ASSERT_TRUE(no_direct.wait_read_blocked());  // waits for the copy
    EXPECT_FALSE(done);
    // The target lies more than one piece away, so the gate is opened for good instead of granting
    // single permits.
    no_direct.gate->open_all();
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(no_direct.same(kReadAheadPieceBytes + kDirectReadDistance, out));
}

TEST(ReadAhead, CopyErrorKeepsWhatWasCopiedAndFallsBackToDirectReads) {
    for (bool with_direct : {true, false}) {
        Rig s(600000, with_direct);
        // Set while the gate is closed, so the first copying read already sees it.
        s.gate->fail_at = 300000;
        s.gate->open_all();
        ASSERT_TRUE(s.wait_finished());
        std::vector<uint8_t> out(100);
        // Well below the failing offset, so these bytes come from RAM although the copy has
        // failed.
        ASSERT_TRUE(s.source->seek(100000));
        ASSERT_EQ(*s.source->read(out), 100u);
        EXPECT_TRUE(s.same(100000, out));
        // The first byte that was not copied: the direct handle can supply it, since only gated
        // reads fail.
        ASSERT_TRUE(s.source->seek(300000));
        auto r = s.source->read(out);
        if (with_direct) {
            ASSERT_TRUE(r);
            EXPECT_TRUE(s.same(300000, out));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().io_kind(), IoErrorKind::Other);
            EXPECT_EQ(r.error().text(), "network name is no longer available");
            // The stored error is not used up by reporting it once.
            EXPECT_FALSE(s.source->read(out));  // on every such read
        }
    }
}

TEST(ReadAhead, BrokenPipeEndsTheCopyButNotTheTrack) {
    Rig s(600000);
    s.gate->fail_at = 300000;
    s.gate->fail_kind = IoErrorKind::BrokenPipe;
    s.gate->open_all();
    ASSERT_TRUE(s.wait_finished());
    // Exactly the failing offset, because the gated read before it was cut short there.
    EXPECT_EQ(s.filled(), 300000u);
    std::vector<uint8_t> out(1000);
    ASSERT_TRUE(s.source->seek(300000));
    ASSERT_EQ(*s.source->read(out), 1000u);
    EXPECT_TRUE(s.same(300000, out));
    // At the true end the direct handle gives 0 bytes, an ordinary end of file and not the pipe
    // error.
    ASSERT_TRUE(s.source->seek(600000));
    EXPECT_EQ(*s.source->read(out), 0u);
}

TEST(ReadAhead, SeeksFollowTheirBase) {
    Rig s(1000);
    s.gate->open_all();
    using audio_format::SeekFrom;
    auto before = s.source->seek_relative(SeekFrom::Current, -1);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().text(), "seek before the start of the file");
    EXPECT_EQ(before.error().io_kind(), IoErrorKind::InvalidInput);
    // A refused seek must leave the position where it was.
    EXPECT_EQ(s.source->position(), 0u);
    // The end is the file's full length, known before the copy is complete: 1000 - 10 = 990.
    EXPECT_EQ(*s.source->seek_relative(SeekFrom::End, -10), 990u);
    // From 990, a second jump of INT64_MAX would pass 2^64 - 1.
    ASSERT_TRUE(s.source->seek_relative(SeekFrom::Current, INT64_MAX));
    EXPECT_FALSE(s.source->seek_relative(SeekFrom::Current, INT64_MAX));
    // Seeking past the end is allowed; only the read below shows that nothing is there.
    EXPECT_EQ(*s.source->seek(5000), 5000u);
    ASSERT_TRUE(s.wait_finished());
    std::vector<uint8_t> out(10);
    EXPECT_EQ(*s.source->read(out), 0u);
    EXPECT_EQ(s.source->byte_len(), 1000u);
}

TEST(ReadAhead, ReleaseDuringABlockedReadReturnsAndTheCopyEndsAfterThatRead) {
    Rig s(3 * kReadAheadPieceBytes);
    // A weak pointer watches the buffer's lifetime without prolonging it.
    std::weak_ptr<ReadAheadBuffer> buffer = s.source->buffer();
    ASSERT_TRUE(test_support::wait_until([&] {
        std::lock_guard l(s.gate->mutex);
        return s.gate->gated_reads == 1;
    }, 10s));
    // The copying thread is stuck inside its first read, as on a share that stopped answering: the
    // release (the decoder thread going on to the next track) returns without that read.
    std::atomic<bool> released{false};
    std::thread release([&] {
        // Done on a separate thread so that a release that blocks fails the test and does not hang
        // it. From here on s.source is empty and the Rig helpers that use it must not be called.
        s.source.reset();
        released = true;
    });
    const bool returned = test_support::wait_until([&] { return released.load(); }, 10s);
    EXPECT_TRUE(returned);
    // The stuck copying thread still holds the buffer, so its read can return into valid memory.
    EXPECT_FALSE(buffer.expired());
    // Comes before the join: had the release waited for the read, this would set it free.
    s.gate->allow();
    release.join();
    // Once that read returns the copy ends without another, and its buffer is freed.
    EXPECT_TRUE(test_support::wait_until([&] { return buffer.expired(); }, 10s));
    std::lock_guard l(s.gate->mutex);
    // The file has two more pieces, and an attempt to read one would have been counted even
    // without a permit.
    EXPECT_EQ(s.gate->gated_reads, 1);
}

TEST(ReadAhead, RealFilesAreCopiedWholeAndEmptyFilesEndAtOnce) {
    test_support::TempDir dir;
    auto bytes = pattern(1500000);
    test_support::write_file(dir.file("a.bin"), bytes);
    test_support::write_file(dir.file("empty.bin"), {});
    log::Capture capture;
    // Lets debug messages reach the capture. The filter is global, so it is put back at the end of
    // the test.
    log::set_filter("debug");

    auto source = ReadAheadSource::start(dir.file("a.bin"));
    ASSERT_TRUE(source);
    EXPECT_EQ(capture.count("network path — reading ahead into RAM"), 1u);
    audio_format::BufferedSource buffered(std::move(source));
    // Asking for the full size makes the buffered source gather it from many reads, as single
    // reads may return less.
    auto all = buffered.read_boxed(bytes.size());
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, bytes);

    // An empty file still gives a source, unlike a missing one, which gives null and a log entry.
    auto empty = ReadAheadSource::start(dir.file("empty.bin"));
    ASSERT_TRUE(empty);
    std::vector<uint8_t> out(10);
    EXPECT_EQ(*empty->read(out), 0u);

    EXPECT_FALSE(ReadAheadSource::start(dir.file("missing.bin")));
    EXPECT_EQ(capture.count("network pre-load open failed"), 1u);
    log::set_filter(log::kDefaultFilter);
}

TEST(ReadAhead, FilesOverTheCapStreamInstead) {
    test_support::TempDir dir;
    std::string path = dir.file("big.bin");
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Extends the size without writing data, so a file 1 MiB over the cap takes hardly any disk
    // space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxReadAheadBytes + 1024 * 1024)), 0);  // sparse
    ::close(fd);
    log::Capture capture;
    log::set_filter("debug");
    // Null tells the caller to read the file in the ordinary way; the log entry tells this case
    // from a failed open.
    EXPECT_FALSE(ReadAheadSource::start(path));
    EXPECT_EQ(capture.count("network file exceeds pre-load cap — streaming instead"), 1u);
    log::set_filter(log::kDefaultFilter);
}

}  // namespace
}  // namespace orrisong::playback
