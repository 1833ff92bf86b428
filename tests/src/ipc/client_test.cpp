#include "ipc/client.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ipc/server.h"
#include "support/ipc_clients.h"

namespace skiffdeck::ipc {
namespace {

using namespace std::chrono_literals;
using testing::unique_socket_name;

// A one-connection server in a thread of this test: it reads the client's message through its end
// line (or until the client closes), then sends `reply` and closes.
class ScriptedServer {
public:
    explicit ScriptedServer(std::string reply) : name_(unique_socket_name()) {
        auto listener = sys::LocalListener::bind(name_);
        EXPECT_TRUE(listener);
        thread_ = std::thread([this, listener = std::move(*listener), reply = std::move(reply)]() mutable {
            auto connection = listener.accept();
            if (!connection) return;
            char buffer[256];
            while (received_.size() < 2 || received_.compare(received_.size() - 2, 2, "\n\n") != 0) {
                auto got = connection->read_some(buffer);
                if (!got || *got == 0) break;
                received_.append(buffer, *got);
            }
            (void)connection->write_all(reply);
        });
    }
    ~ScriptedServer() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& name() const { return name_; }
    // What the client wrote; read once the exchange is over.
    const std::string& received() {
        thread_.join();
        return received_;
    }

private:
    std::string name_;
    std::string received_;
    std::thread thread_;
};

TEST(HandOffClient, TheReplyDecidesWhetherTheFilesWereTaken) {
    struct Case {
        std::string reply;
        HandOff outcome;
    };
    const Case cases[] = {
        {"ok\n", HandOff::Taken},
        {"ok", HandOff::Taken},              // then closed
        {"ok\nmore", HandOff::Taken},        // the first line counts
        {"ok\r\n", HandOff::NotTaken},
        {"", HandOff::NotTaken},             // closed without a word
        {"no\n", HandOff::NotTaken},
        {"okokokokokokokok\n", HandOff::NotTaken},  // 16 bytes, but not "ok"
        {"okokokokokokokokX", HandOff::NotTaken},   // the 17th byte ends the reading
    };
    const std::string message = encode_message(OpenMode::Play, std::vector<std::string>{"/m/a.flac"});
    for (const auto& c : cases) {
        ScriptedServer server(c.reply);
        std::atomic<bool> given_up{false};
        auto report = send_hand_off(server.name(), message, given_up);
        ASSERT_TRUE(report) << c.reply << ": " << report.error().text();
        EXPECT_EQ(*report, c.outcome) << c.reply;
        EXPECT_EQ(server.received(), message);
    }
}

TEST(HandOffClient, NobodyListeningIsNotTaken) {
    std::atomic<bool> given_up{false};
    auto report = send_hand_off(unique_socket_name(), "play\n\n", given_up);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, HandOff::NotTaken);
}

// The launch that becomes the player learns it at once: no thread is started to find nobody there.
TEST(HandOffClient, AnAttemptWithNobodyListeningReportsAtOnceWithoutAThread) {
    auto attempt = start_hand_off(unique_socket_name(), "play\n\n");
    ASSERT_TRUE(attempt);
    EXPECT_FALSE(attempt->thread);
    auto report = attempt->report.try_recv();
    ASSERT_TRUE(report);
    ASSERT_TRUE(*report);
    EXPECT_EQ(**report, HandOff::NotTaken);
}

TEST(HandOffClient, AfterTheLaunchGaveUpNothingIsWritten) {
    ScriptedServer server("ok\n");
    std::atomic<bool> given_up{true};
    auto report = send_hand_off(server.name(), "play\n\n", given_up);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, IoErrorKind::TimedOut);
    EXPECT_EQ(report.error().text(), "given up");
    EXPECT_EQ(server.received(), "");
}

TEST(HandOffClient, AServerOfAnotherUserGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    const std::string name = unique_socket_name();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child listens as uid 65534 and exits 0 when its one client wrote nothing. System calls
    // only after fork: this process has threads.
    const testing::RawAddress address = testing::raw_address(name);
    pid_t child = ::fork();
    if (child == 0) {
        if (::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 || ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0)
            ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, address.get(), address.length) != 0 || ::listen(fd, 4) != 0) ::_exit(11);
        (void)!::write(ready[1], "r", 1);
        int connection = ::accept(fd, nullptr, nullptr);
        char buffer[64];
        ssize_t total = 0, n;
        while ((n = ::read(connection, buffer, sizeof buffer)) > 0) total += n;
        ::_exit(total == 0 ? 0 : 12);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    std::atomic<bool> given_up{false};
    auto report = send_hand_off(name, "play\n/m/a\n\n", given_up);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(report.error().text(), "the socket is held by another user");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HandOffClient, AStartedAttemptReportsOnceFromItsOwnThread) {
    IpcServerOptions options;
    options.name = unique_socket_name();
    auto server = claim_single_instance(std::move(options));
    ASSERT_TRUE(server);
    auto attempt = start_hand_off(server->name, encode_message(OpenMode::Enqueue, std::vector<std::string>{"/m/x"}));
    ASSERT_TRUE(attempt);
    EXPECT_TRUE(attempt->thread);
    auto report = attempt->report.recv_timeout(10s);
    ASSERT_TRUE(report);
    ASSERT_TRUE(*report);
    EXPECT_EQ(**report, HandOff::Taken);
    EXPECT_EQ(server->inbox.try_recv()->mode, OpenMode::Enqueue);
    // Its one report sent, the thread has let go of the channel.
    EXPECT_EQ(attempt->report.recv_timeout(10s).error(), orrisong::RecvError::Disconnected);
}

}  // namespace
}  // namespace skiffdeck::ipc
