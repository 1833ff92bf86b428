/*
 * Runs a real server in the test process and talks to it over its socket, from a child process
 * where the sender's identity matters. A message passes through a connection thread into
 * server.inbox before "ok\n" is sent, so once a test has that reply it can empty the inbox without
 * waiting. A refused client sees just a closed connection, which is why the fixture captures the
 * log: the records tell the reasons apart. The fixture also holds the repeat check's clock, while
 * the read time limit runs on real time.
 */
#include "ipc/server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/thread.h"
#include "ipc/client.h"
#include "support/ipc_clients.h"
#include "support/test_support.h"

// POSIX leaves this declaration to the program. It is passed on when a child program is started.
extern char** environ;

namespace skiffdeck::ipc {
namespace {

using namespace std::chrono_literals;
using orrisong::log::Capture;
using testing::client_in_child;
using testing::send_raw;
using testing::unique_socket_name;
using Paths = std::vector<std::string>;

// Gives each test a log capture and a way to start a server whose repeat window can be moved at
// will.
class IpcServerTest : public ::testing::Test {
protected:
    // The filter belongs to the whole process, so TearDown puts the default back for the tests
    // that follow.
    void SetUp() override { orrisong::log::set_filter("info,orrisong_skiffdeck::ipc=debug"); }
    void TearDown() override { orrisong::log::set_filter(orrisong::log::kDefaultFilter); }

    // A server on a name of its own, with the repeat check's clock in the test's hands.
    IpcServer start(std::function<void()> on_connection_waiting = {},
                    std::chrono::milliseconds read_time_limit = kReadTimeLimit) {
        // Adding 60000 to fake_ms_ takes the repeat check 60 s ahead with no sleep. A stalled
        // client is still cut off in real time, since the tests for that never touch the fake
        // clock.
        IpcServerOptions options;
        options.name = unique_socket_name();
        options.read_time_limit = read_time_limit;
        // Servers outlive their test: the clock keeps its own share of the time.
        options.now = [fake_ms = fake_ms_] { return std::chrono::steady_clock::time_point{} + 1h + fake_ms->load() * 1ms; };
        options.on_connection_waiting = std::move(on_connection_waiting);
        auto server = claim_single_instance(std::move(options));
        EXPECT_TRUE(server) << server.error().text();
        return std::move(*server);
    }

    // Takes what is queued at this moment and does not wait for more. Call it after the reply has
    // arrived, or a message still on its way would be missed.
    std::vector<IncomingFiles> drain(IpcServer& server) {
        std::vector<IncomingFiles> got;
        while (auto files = server.inbox.try_recv()) got.push_back(std::move(*files));
        return got;
    }

    Capture capture_;
    // Shared with the clock function given to the server and atomic, since the test changes it
    // while server threads may read it.
    std::shared_ptr<std::atomic<int64_t>> fake_ms_ = std::make_shared<std::atomic<int64_t>>(0);
};

TEST_F(IpcServerTest, ClaimLogsReadyAndASecondClaimFindsTheNameInUse) {
    IpcServer server = start();
    EXPECT_EQ(capture_.count("single-instance socket ready", kLogTarget), 1u);
    IpcServerOptions again;
    // The first server is still alive and holds the name. The second claim must fail rather than
    // take the name over.
    again.name = server.name;
    auto second = claim_single_instance(std::move(again));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, IoErrorKind::AddressInUse);
}

TEST_F(IpcServerTest, MessagesAreTakenOrRefusedAsTheirLinesSay) {
    struct Case {
        const char* label;
        std::string sent;
        bool end_writing;  // the client ends its side after sending
        std::string reply;
        std::optional<IncomingFiles> delivered;
        const char* warning;  // nullptr: no warning
    };
    // The end of the stream after the mode line alone completes a message without paths. Once a
    // path line has been read, only an empty line completes it, so "play\n/m/a\n" followed by a
    // close is refused as cut short. A CR before the line feed is dropped from the mode line but
    // kept in paths, where it can be part of a name; that is why "\r\n" is a path and not the end
    // line.
    const Case cases[] = {
        {"two files", "play\n/m/a.flac\n/m/b c.mp3\n\n", false, "ok\n",
         IncomingFiles{{"/m/a.flac", "/m/b c.mp3"}, OpenMode::Play}, nullptr},
        {"enqueue nothing", "enqueue\n\n", false, "ok\n", IncomingFiles{{}, OpenMode::Enqueue}, nullptr},
        {"CR LF mode line", "play\r\n/m/a\n\n", false, "ok\n", IncomingFiles{{"/m/a"}, OpenMode::Play}, nullptr},
        {"CR stays in paths", "enqueue\n/m/a\r\n\r\n\n", false, "ok\n",
         IncomingFiles{{"/m/a\r", "\r"}, OpenMode::Enqueue}, nullptr},
        {"mode line then the end", "play\n", true, "ok\n", IncomingFiles{{}, OpenMode::Play}, nullptr},
        {"mode word then the end", "play", true, "ok\n", IncomingFiles{{}, OpenMode::Play}, nullptr},
        {"extra bytes after the end line", "play\n/x\n\nplay\n", false, "ok\n", IncomingFiles{{"/x"}, OpenMode::Play},
         nullptr},
        {"capital mode", "Play\n\n", false, "", std::nullopt, "ipc: unknown message"},
        {"space before mode", " play\n\n", false, "", std::nullopt, "ipc: unknown message"},
        {"path line, no end line", "play\n/m/a\n", true, "", std::nullopt, "ipc: message cut short"},
        {"path cut", "play\n/m/a", true, "", std::nullopt, "ipc: message cut short"},
        {"path not UTF-8", "play\n/m/\xff\n\n", false, "", std::nullopt, "ipc: message unreadable"},
        {"mode line not UTF-8", "pl\xff\n\n", false, "", std::nullopt, nullptr},
        {"escaped paths", "play escaped\n/m/caf%E9%0A.flac\n/m/100%25\r\n\n", false, "ok\n",
         IncomingFiles{{"/m/caf\xE9\n.flac", "/m/100%\r"}, OpenMode::Play}, nullptr},
        {"NUL in a path", std::string("play\n/m/a\0b\n\n", 13), false, "", std::nullopt, "ipc: message unreadable"},
        {"escaped NUL", "enqueue escaped\n/m/a%00b\n\n", false, "", std::nullopt, "ipc: message unreadable"},
        {"broken escape", "play escaped\n/m/a%4\n\n", false, "", std::nullopt, "ipc: message unreadable"},
        {"connect and close", "", true, "", std::nullopt, nullptr},
    };
    // One server takes all the cases in turn, which also shows that a refused message does not
    // disturb the next one.
    IpcServer server = start();
    for (const auto& c : cases) {
        // Cleared for each case, so that the warnings and records found below belong to this
        // message alone.
        capture_.clear();
        *fake_ms_ += 60000;  // so that no case is taken for a repeat of the one before
        EXPECT_EQ(send_raw(server.name, c.sent, c.end_writing), c.reply) << c.label;
        std::vector<IncomingFiles> got = drain(server);
        if (c.delivered) {
            ASSERT_EQ(got.size(), 1u) << c.label;
            EXPECT_EQ(got[0], *c.delivered) << c.label;
            auto received = capture_.find("ipc: files received", kLogTarget);
            ASSERT_EQ(received.size(), 1u) << c.label;
            EXPECT_EQ(received[0].field("mode"), mode_name(c.delivered->mode));
            EXPECT_EQ(received[0].field("paths"), std::to_string(c.delivered->paths.size()));
        } else {
            EXPECT_TRUE(got.empty()) << c.label;
        }
        // The whole list is compared: a refusal that is meant to be quiet fails on an extra
        // warning, and a noisy one fails if it warns twice.
        std::vector<std::string> warnings;
        for (const auto& r : capture_.records())
            if (r.level == orrisong::log::Level::Warn) warnings.push_back(r.message);
        EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << c.label;
    }
    capture_.clear();
    send_raw(server.name, "Play\r\n\n");
    auto unknown = capture_.find("ipc: unknown message");
    ASSERT_EQ(unknown.size(), 1u);
    // The logged line comes without its CR, as in the comparison with the known modes.
    EXPECT_EQ(unknown[0].field("line"), "Play");
    capture_.clear();
    send_raw(server.name, "play\n/\xff\n\n");
    EXPECT_EQ(capture_.find("ipc: message unreadable")[0].field("error"), "stream did not contain valid UTF-8");
}

// Paths are numbered from 0, so 10000 of them end with "track 9999". At about 23 bytes each they
// stay far below 4 MiB, and only the path count can be what refuses one more.
std::string message_with_paths(size_t count) {
    Paths paths;
    for (size_t i = 0; i < count; ++i) paths.push_back("/music/track " + std::to_string(i) + ".flac");
    return encode_message(OpenMode::Enqueue, paths);
}

// A loaded machine running the sanitizer build may need more than 2 s to move 4 MiB through the
// socket; these tests are about sizes, not time.
constexpr std::chrono::milliseconds kGenerousTimeLimit{60000};

TEST_F(IpcServerTest, TenThousandPathsAreTakenAndOneMoreIsRefused) {
    IpcServer server = start({}, kGenerousTimeLimit);
    EXPECT_EQ(send_raw(server.name, message_with_paths(kMaxPaths)), "ok\n");
    auto got = drain(server);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].paths.size(), kMaxPaths);
    EXPECT_EQ(got[0].paths.back(), "/music/track 9999.flac");

    // The whole message is dropped when one path is too many; the first 10000 are not delivered.
    EXPECT_EQ(send_raw(server.name, message_with_paths(kMaxPaths + 1)), "");
    EXPECT_TRUE(drain(server).empty());
    auto refused = capture_.find("ipc: too many paths", kLogTarget);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("max"), "10000");
}

TEST_F(IpcServerTest, AMessageOfFourMebibytesIsTakenAndOneByteMoreIsCutShort) {
    IpcServer server = start({}, kGenerousTimeLimit);
    // "play\n", the path and its "\n", the end line "\n".
    std::string path(kMaxMessageBytes - 7, 'p');
    path[0] = '/';
    // 5 bytes of mode line, kMaxMessageBytes - 7 of path and two line feeds add up to exactly
    // kMaxMessageBytes.
    EXPECT_EQ(send_raw(server.name, "play\n" + path + "\n\n"), "ok\n");
    auto got = drain(server);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].paths, Paths{path});

    // With one more "p" the path's own line feed is the last byte within the limit. The empty line
    // falls outside it, so the message counts as one without its end.
    EXPECT_EQ(send_raw(server.name, "play\n" + path + "p\n\n"), "");
    EXPECT_TRUE(drain(server).empty());
    EXPECT_EQ(capture_.count("ipc: message cut short", kLogTarget), 1u);
}

TEST_F(IpcServerTest, AStalledClientIsCutOffTwoSecondsAfterItsConnectionWasTakenUp) {
    IpcServer server = start();
    auto silent = sys::LocalStream::connect(server.name);
    auto after_mode = sys::LocalStream::connect(server.name);
    ASSERT_TRUE(silent && after_mode);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(after_mode->write_all("play\n/half"));
    // Both are cut off, the one that never wrote and the one that stopped inside a path. The 10 s
    // bound on the read makes a server that never closes fail the test instead of blocking it.
    for (sys::LocalStream* client : {&*silent, &*after_mode}) {
        char byte;
        auto got = client->read_some(std::span(&byte, 1), start + 10s);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, 0u);  // closed without a reply
    }
    // The start was taken after both connects, so a connection's own limit may have begun slightly
    // earlier; the 50 ms allow for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kReadTimeLimit - 50ms);
    auto unreadable = capture_.find("ipc: message unreadable", kLogTarget);
    ASSERT_EQ(unreadable.size(), 1u);  // the silent client leaves no line
    EXPECT_EQ(unreadable[0].field("error"), "message not finished in time");
    EXPECT_TRUE(drain(server).empty());
}

TEST_F(IpcServerTest, DroppingTheServerEndsItsThreadsOnceTheConnectionInHandIsDoneAndFreesTheName) {
    // Linux keeps only 15 bytes of a thread's name, so the full names are turned into their short
    // form before they are compared.
    const auto server_threads = [] {
        size_t count = 0;
        for (const std::string& name : test_support::thread_names())
            for (const char* full : {"skiffdeck-ipc", "skiffdeck-ipc-client"})
                count += name == orrisong::os_thread_name(full);
        return count;
    };
    // Threads that were there already are counted first, so the checks below look only at the
    // difference.
    const size_t before = server_threads();
    // The optional lets the test destroy the server at a chosen point. Destruction waits for the
    // stalled message, so the limit is cut to 300 ms.
    std::optional<IpcServer> server = start({}, 300ms);
    // Copied, because the name is needed again after the server is gone.
    const std::string name = server->name;
    // One message delivered (its connection thread then waits for the next), one connection stalled
    // (on that thread or a second one).
    ASSERT_EQ(send_raw(name, encode_message(OpenMode::Play, Paths{"/music/a.flac"})), "ok\n");
    auto stalled = sys::LocalStream::connect(name);
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(stalled->write_all("play\n"));
    // At least two more: the thread that accepts, and one or two for the connections.
    ASSERT_TRUE(test_support::wait_until([&] { return server_threads() >= before + 2; }, 10s));

    server.reset();  // returns once the stalled message is given up (300 ms) and every thread is joined
    EXPECT_EQ(server_threads(), before);
    char byte;
    auto got = stalled->read_some(std::span(&byte, 1), std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, 0u);  // closed without a reply
    IpcServerOptions again;
    again.name = name;
    EXPECT_TRUE(claim_single_instance(std::move(again)));  // the name is free
}

TEST_F(IpcServerTest, TheSameHandOffFromTheSameProcessIsForwardedOnceWithinSixtySeconds) {
    IpcServer server = start();
    // The sender is identified by its process. All send_raw calls come from this one and count as
    // the same client.
    const std::string message = encode_message(OpenMode::Play, Paths{"/music/a.flac", "/music/b.flac"});
    EXPECT_EQ(send_raw(server.name, message), "ok\n");
    EXPECT_EQ(drain(server).size(), 1u);

    // Again, and again spelled with doubled separators and "." components: answered, not forwarded.
    EXPECT_EQ(send_raw(server.name, message), "ok\n");
    EXPECT_EQ(send_raw(server.name, encode_message(OpenMode::Play, Paths{"/music//a.flac", "/music/./b.flac"})),
              "ok\n");
    // The client still gets "ok\n" for a repeat, since its files were taken the first time; only
    // the second delivery is left out.
    EXPECT_TRUE(drain(server).empty());
    EXPECT_EQ(capture_.count("ipc: a hand-off tried again, already taken", kLogTarget), 2u);
    EXPECT_EQ(capture_.count("ipc: files received", kLogTarget), 1u);

    // Other content, or the same content from another process, is new.
    EXPECT_EQ(send_raw(server.name, encode_message(OpenMode::Enqueue, Paths{"/music/a.flac", "/music/b.flac"})), "ok\n");
    // Sent from a child process, which has a process id of its own.
    EXPECT_EQ(client_in_child(server.name, message), testing::kGotOk);
    EXPECT_EQ(drain(server).size(), 2u);

    // 60 s after it was recorded, the same hand-off is forwarded again.
    *fake_ms_ = 59999;
    // Still a repeat although this process has sent an enqueue message in between: a newer message
    // does not push out the older entry.
    EXPECT_EQ(send_raw(server.name, message), "ok\n");
    EXPECT_TRUE(drain(server).empty());
    *fake_ms_ = 60000;
    // The repeat answered at 59999 ms did not renew the entry. The window is counted from the
    // recording at 0 ms, so 1 ms later the message is new.
    EXPECT_EQ(send_raw(server.name, message), "ok\n");
    EXPECT_EQ(drain(server).size(), 1u);
}

TEST_F(IpcServerTest, AFullInboxRefusesTheNextMessageWithoutAReply) {
    IpcServer server = start();
    std::atomic<bool> given_up{false};
    // Each message names another path. Equal ones would be answered as repeats and would not fill
    // the inbox.
    for (size_t i = 0; i < kInboxCapacity; ++i) {
        auto report = send_hand_off(server.name, encode_message(OpenMode::Enqueue, Paths{"/m/" + std::to_string(i)}),
                                    given_up);
        ASSERT_TRUE(report && *report == HandOff::Taken) << i;
    }
    auto refused = send_hand_off(server.name, encode_message(OpenMode::Enqueue, Paths{"/m/one more"}), given_up);
    ASSERT_TRUE(refused);
    // No reply was sent, and the client takes a close without "ok" as not taken.
    EXPECT_EQ(*refused, HandOff::NotTaken);
    EXPECT_EQ(capture_.count("ipc: the player is not taking messages, one refused", kLogTarget), 1u);
    EXPECT_EQ(server.inbox.size(), kInboxCapacity);

    // A refused message was not recorded: once there is room, its retry is taken.
    ASSERT_TRUE(server.inbox.try_recv());
    // The path and the process are the same as in the refused attempt. Had that one been recorded,
    // this would count as a repeat and be answered without reaching the inbox.
    auto retried = send_hand_off(server.name, encode_message(OpenMode::Enqueue, Paths{"/m/one more"}), given_up);
    ASSERT_TRUE(retried);
    EXPECT_EQ(*retried, HandOff::Taken);
}

// The callback runs on a thread of the server and uses these locals by reference. They are
// declared before the server, so they are destroyed after its threads have been joined.
TEST_F(IpcServerTest, ANinthConnectionWaitsUntilOneOfEightConnectionThreadsEnds) {
    std::mutex mutex;
    std::condition_variable changed;
    int waits = 0;
    IpcServer server = start([&] {
        std::lock_guard lock(mutex);
        ++waits;
        changed.notify_all();
    });
    // Eight clients that send nothing hold every connection thread.
    std::vector<sys::LocalStream> stalled;
    // The clients are kept in the vector because a closed one would end its thread and free a
    // place too early.
    for (size_t i = 0; i < kMaxConnectionThreads; ++i) {
        auto c = sys::LocalStream::connect(server.name);
        ASSERT_TRUE(c);
        stalled.push_back(std::move(*c));
    }
    auto ninth = sys::LocalStream::connect(server.name);
    ASSERT_TRUE(ninth);
    // The write succeeds with nobody reading, because so short a message fits in the socket's
    // buffer.
    ASSERT_TRUE(ninth->write_all("play\n/m/ninth\n\n"));
    {
        std::unique_lock lock(mutex);
        // The callback is the sign that the server has found all places taken. Looking for a
        // missing reply before that would prove nothing, as the ninth might not have been looked
        // at yet.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return waits > 0; }));
    }
    // The accept thread holds the ninth: no thread reads it, so no reply can be there yet.
    pollfd p{ninth->native_handle(), POLLIN, 0};
    // A timeout of 0 only asks what is there now.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_EQ(server.inbox.size(), 0u);

    stalled[0].close();  // its thread ends at the end of the stream, freeing a place
    char reply[3];
    size_t got = 0;
    // A stream may deliver "ok\n" in pieces, so the loop collects until three bytes are there. A
    // close before that gives 0 and fails the assertion.
    while (got < 3) {
        auto n = ninth->read_some(std::span(reply + got, 3 - got), std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(n && *n > 0);
        got += *n;
    }
    EXPECT_EQ(std::string(reply, 3), "ok\n");
    auto files = server.inbox.try_recv();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->paths, Paths{"/m/ninth"});
}

TEST_F(IpcServerTest, APeerOfAnotherUserIsRefusedBeforeAnythingIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    IpcServer server = start();
    // The child switches to uid 65534 before it connects, and only root may do that. The owner is
    // checked before the message, so even a well-formed one gets no reply.
    EXPECT_EQ(client_in_child(server.name, "play\n/m/a\n\n", 65534), testing::kNoReply);
    EXPECT_EQ(capture_.count("ipc: connection from another user refused", kLogTarget), 1u);
    EXPECT_EQ(capture_.count("ipc: files received", kLogTarget), 0u);
    EXPECT_TRUE(drain(server).empty());
}

// The inode numbers of the sockets that a process holds open.
std::set<std::string> socket_inodes(const std::string& process) {
    // Each entry in /proc/<pid>/fd is a link, and that of a socket reads like "socket:[12345]".
    // This number names the socket itself, so two processes can be compared even if their
    // descriptor numbers differ.
    std::set<std::string> inodes;
    std::string dir = "/proc/" + process + "/fd";
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened gives an empty set.
    if (!d) return inodes;
    while (dirent* entry = ::readdir(d)) {
        char target[256];
        ssize_t n = ::readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        // "." and ".." are folders and not links, so readlink fails on them and they are passed
        // over. It also writes no final NUL, which is why n sets the length below.
        if (n <= 0) continue;
        std::string link(target, static_cast<size_t>(n));
        if (link.rfind("socket:", 0) == 0) inodes.insert(link);
    }
    ::closedir(d);
    return inodes;
}

TEST_F(IpcServerTest, AProgramStartedByThePlayerHoldsNoSocketOfTheServer) {
    // Sockets that the test program held before are left out, whoever opened them.
    std::set<std::string> before = socket_inodes("self");
    IpcServer server = start();
    // A client in the middle of its message: the server holds the listener and a connection.
    auto client = sys::LocalStream::connect(server.name);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write_all("play\n"));
    std::set<std::string> ours;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            // Filled afresh on each try, since the server accepts the connection on its own thread
            // and it may not be there at the first look.
            ours.clear();
            for (const auto& inode : socket_inodes("self"))
                if (!before.count(inode)) ours.insert(inode);
            return ours.size() >= 3;  // listener, accepted connection, client
        },
        5s));

    pid_t child = 0;
    const char* argv[] = {"sleep", "30", nullptr};
    // Without file actions the child inherits each descriptor not marked close-on-exec, so the
    // marking on the sockets is all that keeps them out.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Read while the child is still sleeping; after it has ended there would be no descriptors
    // left to list.
    std::set<std::string> inherited = socket_inodes(std::to_string(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const auto& inode : ours) EXPECT_EQ(inherited.count(inode), 0u) << inode;
}

TEST_F(IpcServerTest, DeliveredFilesRequestARepaintOnceTheAppHasFilledTheSlot) {
    IpcServer server = start();
    std::atomic<int> repaints{0};
    std::atomic<bool> given_up{false};
    auto before = send_hand_off(server.name, encode_message(OpenMode::Play, Paths{"/m/early"}), given_up);
    ASSERT_TRUE(before && *before == HandOff::Taken);
    // An empty slot does not hold a message back. The files wait in the inbox until the app looks.
    EXPECT_EQ(repaints.load(), 0);  // queued and answered without a request

    server.repaint_slot->set([&] { ++repaints; });
    auto after = send_hand_off(server.name, encode_message(OpenMode::Play, Paths{"/m/late"}), given_up);
    ASSERT_TRUE(after && *after == HandOff::Taken);
    // One and not two: filling the slot does not make up for the message that came earlier. The
    // count can be read right after the reply, because the request comes first.
    EXPECT_EQ(repaints.load(), 1);  // requested before the answer
    EXPECT_EQ(drain(server).size(), 2u);
}

TEST_F(IpcServerTest, OnceTheInboxIsGoneConnectionsCloseWithoutAReply) {
    IpcServer server = start();
    // Replacing the inbox drops the receiving end, as when the app has stopped listening while the
    // server still runs.
    server.inbox = {};
    capture_.clear();
    EXPECT_EQ(send_raw(server.name, "play\n/m/a\n\n"), "");
    // A missing receiver is handled quietly: the client learns of it by the close, and the log
    // gets no warning.
    for (const auto& r : capture_.records()) EXPECT_NE(r.level, orrisong::log::Level::Warn) << r.message;
}

}  // namespace
}  // namespace skiffdeck::ipc
