/*
 * Exercises local stream sockets from claiming an address through connecting and accepting to
 * reading, writing and closing, under abstract names and under file paths. The tests hold
 * listeners and streams in local variables, and their lifetimes matter: an address is taken while
 * its listener lives, and dropping the listener is how a test frees it. A path leaves its socket
 * file behind at that point, so several tests check how the next claim deals with it. Threads
 * appear where two sides must make progress together or where claims race.
 */
#include "sys/local_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace skiffdeck::sys {
namespace {

using namespace std::chrono_literals;
using orrisong::IoErrorKind;

// Abstract names are shared by every process of the machine: each test takes one of its own.
std::string unique_name() {
    // The counter separates the names within this process and the process id separates test
    // programs running at the same time.
    static std::atomic<int> counter{0};
    // The leading NUL makes the name abstract, so no file is created. It is built as a
    // one-character string because a literal starting with \0 would convert to an empty string.
    return std::string(1, '\0') + "skiffdeck-socket-test-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

bool is_close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(LocalSocket, OneListenerPerNameAndNobodyListeningIsRefused) {
    std::string name = unique_name();
    // This connect has to come before the bind, while the name has no listener.
    auto nobody = LocalStream::connect(name);
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().kind, IoErrorKind::ConnectionRefused);

    auto listener = LocalListener::bind(name);
    ASSERT_TRUE(listener) << listener.error().text();
    auto second = LocalListener::bind(name);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, IoErrorKind::AddressInUse);

    auto client = LocalStream::connect(name);
    ASSERT_TRUE(client) << client.error().text();
    // The kernel queues a connection before it is accepted, so one thread can connect first and
    // accept afterwards without blocking.
    auto server_end = listener->accept();
    ASSERT_TRUE(server_end);
    for (int fd : {listener->native_handle(), client->native_handle(), server_end->native_handle()})
        EXPECT_TRUE(is_close_on_exec(fd)) << fd;

    // Both ends see this process, as the kernel recorded it.
    for (LocalStream* end : {&*client, &*server_end}) {
        auto peer = end->peer_credentials();
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->pid, static_cast<uint32_t>(::getpid()));
        EXPECT_EQ(peer->uid, current_uid());
    }
}

// The connect that does not wait: a stream as connect gives it, none while the listener's queue is
// full, connect's errors when nobody listens.
TEST(LocalSocket, AConnectWithoutWaitingConnectsOrTellsAFullQueue) {
    test_support::TempDir dir;
    auto nobody = LocalStream::connect_without_waiting(unique_name());
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().kind, IoErrorKind::ConnectionRefused);
    auto no_file = LocalStream::connect_without_waiting((dir.path() / "none.sock").string());
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().kind, IoErrorKind::NotFound);

    // A listener whose queue holds one connection.
    const std::string name = unique_name();
    // Made with raw calls so that the test can choose the length of the queue itself.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // An abstract name is exactly the bytes the length covers. With sizeof(sockaddr_un) the
    // trailing zeros would belong to the name, and a connect to the shorter one would be refused.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // Linux compares the queue with the backlog before adding to it, so a backlog of 0 still
    // admits one waiting connection.
    ASSERT_EQ(::listen(listener, 0), 0);

    std::vector<LocalStream> queued;
    std::optional<LocalStream> none;
    // With room for one, attempt 0 is queued and attempt 1 finds the queue full. The limit of 8
    // ends the loop if that never happens.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto connected = LocalStream::connect_without_waiting(name);
        ASSERT_TRUE(connected) << connected.error().text();
        // Two levels of result: an error would have failed the assertion above, while a success
        // holding no stream means a full queue.
        if (!*connected) break;
        queued.push_back(std::move(**connected));
    }
    ASSERT_FALSE(queued.empty());
    ASSERT_LT(queued.size(), 8u) << "the queue never filled";
    // A stream made this way waits as any other: its descriptor is not left non-blocking.
    EXPECT_EQ(::fcntl(queued[0].native_handle(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(is_close_on_exec(queued[0].native_handle()));
    // The write succeeds before anyone accepts, because the bytes wait in the socket's buffer.
    // Reading them from the accepted end shows that the queued stream is a working connection.
    ASSERT_TRUE(queued[0].write_all("x"));
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    char byte = 0;
    EXPECT_EQ(::read(accepted, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    // Room again once one was taken.
    auto again = LocalStream::connect_without_waiting(name);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->has_value());
    ::close(accepted);
    ::close(listener);
}

TEST(LocalSocket, AddressesTheKernelDoesNotTakeAreInvalid) {
    test_support::TempDir dir;
    std::string longest_name = unique_name();
    // The padding is worked out from the current length, so the name hits the limit exactly
    // however many digits the process id has.
    longest_name += std::string(kMaxLocalSocketAddress - longest_name.size(), 'x');
    // A path needs one byte more, for its NUL.
    std::string longest_path = dir.path().string() + "/";
    longest_path += std::string(kMaxLocalSocketAddress - 1 - longest_path.size(), 'p');
    for (const std::string& longest : {longest_name, longest_path}) {
        auto listener = LocalListener::bind(longest);
        EXPECT_TRUE(listener) << longest;
        EXPECT_TRUE(LocalStream::connect(longest)) << longest;
        // The shorter address is still bound here, yet the error is about the input and not about
        // an address in use: the extra byte is refused, not cut off.
        auto too_long = LocalListener::bind(longest + "y");
        ASSERT_FALSE(too_long);
        EXPECT_EQ(too_long.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(LocalStream::connect(longest + "y").error().kind, IoErrorKind::InvalidInput);
    }
    // The length 8 is given because a plain literal would end at the NUL: six bytes of /tmp/a, the
    // NUL, then b.
    for (std::string_view invalid : {std::string_view(""), std::string_view("/tmp/a\0b", 8)})
        EXPECT_EQ(LocalListener::bind(invalid).error().kind, IoErrorKind::InvalidInput);
}

TEST(LocalSocket, APathIsTakenByOneListenerAndASocketLeftBehindIsReplaced) {
    test_support::TempDir dir;
    const std::string path = dir.file("s.sock");
    // No file at the path gives NotFound; a socket file without a listener gives ConnectionRefused
    // further down.
    EXPECT_EQ(LocalStream::connect(path).error().kind, IoErrorKind::NotFound);
    {
        auto first = LocalListener::bind(path);
        ASSERT_TRUE(first) << first.error().text();
        EXPECT_EQ(LocalListener::bind(path).error().kind, IoErrorKind::AddressInUse);
        auto client = LocalStream::connect(path);
        ASSERT_TRUE(client);
        EXPECT_TRUE(first->accept());
    }
    // The listener has gone, its socket file stays: nobody listens there any more.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(LocalStream::connect(path).error().kind, IoErrorKind::ConnectionRefused);
    auto second = LocalListener::bind(path);
    ASSERT_TRUE(second) << second.error().text();
    std::thread client([&] { EXPECT_TRUE(LocalStream::connect(path)); });
    EXPECT_TRUE(second->accept());
    client.join();

    // While another claim holds the lock beside the socket, the path counts as taken.
    second = LocalListener{};
    // Opened without O_CREAT, so this also shows that the lock file is still there after the
    // listeners that used it have gone.
    const int lock = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // A flock belongs to the open file description, so this one conflicts with the lock taken by
    // bind even inside the same process.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(LocalListener::bind(path).error().kind, IoErrorKind::AddressInUse);
    ::close(lock);
    // Closing the descriptor released the lock, and the socket file left by the earlier listener
    // does not stand in the way.
    EXPECT_TRUE(LocalListener::bind(path));

    // A file of another kind is never replaced.
    const std::string file = dir.file("plain");
    test_support::write_text(file, "mine");
    auto refused = LocalListener::bind(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(test_support::read_file(file).size(), 4u);
}

// The danger is a claim that sees the old socket file, then removes it after another claim has
// already put its own in place. Two listeners would then believe they own the path.
TEST(LocalSocket, ClaimsRacingForAPathLeftBehindLeaveOneListener) {
    test_support::TempDir dir;
    const std::string path = dir.file("race.sock");
    for (int round = 0; round < 20; ++round) {
        { auto left_behind = LocalListener::bind(path); }
        // The slots keep the winners alive until the count; a listener dropped at the end of its
        // thread would free the path for another claim. Each thread writes its own slot and the
        // vector is not resized, so no lock is needed.
        std::vector<std::optional<LocalListener>> won(8);
        std::atomic<int> ready{0};
        std::vector<std::thread> claims;
        for (auto& slot : won)
            claims.emplace_back([&] {
                ready.fetch_add(1);
                // Spins until all eight threads have started, so that their first claims overlap
                // as closely as possible.
                while (ready.load() < 8) {
                }
                // A claim that finds the lock taken tries again, as a launch does.
                for (int tries = 0; tries < 1000; ++tries) {
                    auto bound = LocalListener::bind(path);
                    if (bound) {
                        slot = std::move(*bound);
                        return;
                    }
                    if (bound.error().kind != IoErrorKind::AddressInUse) return;
                    // AddressInUse can mean a held lock or a live listener. A connect that
                    // succeeds proves the listener, so this claim has lost; otherwise it tries
                    // again.
                    if (::access(path.c_str(), F_OK) == 0 && LocalStream::connect(path)) return;  // taken
                }
            });
        for (auto& t : claims) t.join();
        // A count of 0 would mean that every claim gave up, and 2 or more that a live listener's
        // path was replaced.
        EXPECT_EQ(std::count_if(won.begin(), won.end(), [](const auto& w) { return w.has_value(); }), 1)
            << "round " << round;
    }
}

TEST(LocalSocket, ReadWaitsUntilTheDeadlineThenReportsTimedOut) {
    auto ends = LocalStream::pair();
    ASSERT_TRUE(ends);
    auto& [a, b] = *ends;
    char buffer[8];
    // Taken before the call, so that the measured time cannot come out shorter than the 30 ms
    // wait.
    auto start = std::chrono::steady_clock::now();
    auto timed_out = a.read_some(buffer, start + 30ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, IoErrorKind::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // Data that is there is read even when the deadline has passed.
    ASSERT_TRUE(b.write_all("hi"));
    // This deadline is at least 30 ms in the past already.
    auto got = a.read_some(buffer, start);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, *got), "hi");
}

TEST(LocalSocket, APeerThatWentAwayIsTheEndForReadsAndAnErrorForWrites) {
    auto ends = LocalStream::pair();
    ASSERT_TRUE(ends);
    auto& [a, b] = *ends;
    // b closes with our bytes unread: reading is still a plain end of stream.
    ASSERT_TRUE(a.write_all("unread"));
    b.close();
    char buffer[8];
    // Linux marks a socket with a connection reset when its peer closes with unread data. The read
    // has to turn that into a count of 0.
    auto got = a.read_some(buffer);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, 0u);
    // Without SIGPIPE ignored, a write that raised it would end this test program.
    auto written = a.write_all("more");
    ASSERT_FALSE(written);
    // Which of the two arrives depends on whether the kernel still has the reset to report, so
    // both are accepted.
    EXPECT_TRUE(written.error().kind == IoErrorKind::BrokenPipe ||
                written.error().kind == IoErrorKind::ConnectionReset)
        << written.error().text();
}

TEST(LocalSocket, LargeWritesArriveWholeWhileThePeerReads) {
    auto ends = LocalStream::pair();
    ASSERT_TRUE(ends);
    auto& [a, b] = *ends;
    // Three MiB is far more than a socket buffer normally holds, so the write must continue after
    // partial transfers, and it would block for good without the reader thread.
    std::string sent(3 * 1024 * 1024, '\0');
    // Steps of 7 pass through all 256 byte values before repeating, so data shifted by fewer than
    // 256 bytes would not match.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
    std::string received;
    // The init-capture gives the lambda an ordinary reference, since compilers differ on capturing
    // structured bindings directly.
    std::thread reader([&, &b = b] {
        char buffer[4096];
        while (true) {
            auto got = b.read_some(buffer);
            if (!got || *got == 0) return;
            received.append(buffer, *got);
        }
    });
    EXPECT_TRUE(a.write_all(sent));
    // The reader leaves its loop at the end of the stream, so the close must come before the join.
    a.close();
    reader.join();
    EXPECT_EQ(received, sent);
}

TEST(LocalSocket, AListenerHandedDownIsAdoptedAndServesTheSameName) {
    const std::string name = unique_name();
    auto bound = LocalListener::bind(name);
    ASSERT_TRUE(bound);
    // As across exec: a plain descriptor without close-on-exec.
    const int handed = ::dup(bound->native_handle());
    // The duplicate refers to the same listening socket, so closing the first descriptor does not
    // release the name.
    bound = LocalListener::bind(unique_name());  // the original copy goes
    auto adopted = LocalListener::adopt(handed);
    ASSERT_TRUE(adopted) << adopted.error().text();
    EXPECT_NE(::fcntl(adopted->native_handle(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(LocalListener::bind(name).error().kind, IoErrorKind::AddressInUse);
    std::thread client([&] { EXPECT_TRUE(LocalStream::connect(name)); });
    EXPECT_TRUE(adopted->accept());
    client.join();

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    auto connected = LocalStream::connect(name);  // a socket, but not a listening one
    ASSERT_TRUE(connected);
    // In turn: not a socket, a socket that does not listen, no valid descriptor, and a number
    // expected not to be open. The test still closes the pipe ends itself after the refusals.
    for (int fd : {pipe_ends[0], connected->native_handle(), -1, 1000})
        EXPECT_EQ(LocalListener::adopt(fd).error().kind, IoErrorKind::InvalidInput) << fd;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace skiffdeck::sys
