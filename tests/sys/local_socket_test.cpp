#include "sys/local_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace skiffdeck::sys {
namespace {

using namespace std::chrono_literals;
using orrisong::IoErrorKind;

// Abstract names are shared by every process of the machine: each test takes one of its own.
std::string unique_name() {
    static std::atomic<int> counter{0};
    return "skiffdeck-socket-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool is_close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(LocalSocket, OneListenerPerNameAndNobodyListeningIsRefused) {
    std::string name = unique_name();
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

TEST(LocalSocket, NamesLongerThanAnAddressHoldsAreInvalid) {
    std::string longest(kMaxLocalSocketName - 12, 'x');
    longest = unique_name().substr(0, 12) + longest;
    ASSERT_EQ(longest.size(), kMaxLocalSocketName);
    EXPECT_TRUE(LocalListener::bind(longest));
    auto too_long = LocalListener::bind(longest + "y");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(LocalStream::connect(longest + "y").error().kind, IoErrorKind::InvalidInput);
}

TEST(LocalSocket, ReadWaitsUntilTheDeadlineThenReportsTimedOut) {
    auto ends = LocalStream::pair();
    ASSERT_TRUE(ends);
    auto& [a, b] = *ends;
    char buffer[8];
    auto start = std::chrono::steady_clock::now();
    auto timed_out = a.read_some(buffer, start + 30ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, IoErrorKind::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // Data that is there is read even when the deadline has passed.
    ASSERT_TRUE(b.write_all("hi"));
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
    auto got = a.read_some(buffer);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, 0u);
    // Without SIGPIPE ignored, a write that raised it would end this test program.
    auto written = a.write_all("more");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().kind == IoErrorKind::BrokenPipe ||
                written.error().kind == IoErrorKind::ConnectionReset)
        << written.error().text();
}

TEST(LocalSocket, LargeWritesArriveWholeWhileThePeerReads) {
    auto ends = LocalStream::pair();
    ASSERT_TRUE(ends);
    auto& [a, b] = *ends;
    std::string sent(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&, &b = b] {
        char buffer[4096];
        while (true) {
            auto got = b.read_some(buffer);
            if (!got || *got == 0) return;
            received.append(buffer, *got);
        }
    });
    EXPECT_TRUE(a.write_all(sent));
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
    for (int fd : {pipe_ends[0], connected->native_handle(), -1, 1000})
        EXPECT_EQ(LocalListener::adopt(fd).error().kind, IoErrorKind::InvalidInput) << fd;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace skiffdeck::sys
