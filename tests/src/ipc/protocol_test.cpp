#include "ipc/protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "support/fake_environment.h"
#include "support/test_support.h"

namespace skiffdeck::ipc {
namespace {

TEST(SocketName, ThePrivateRuntimeFolderElseTheAbstractNameOfTheUid) {
    EXPECT_EQ(*socket_address(std::filesystem::path("/run/user/1000"), 1000), "/run/user/1000/orrisong-skiffdeck.sock");
    EXPECT_EQ(*socket_address(std::nullopt, 1000), std::string("\0orrisong-skiffdeck-1000.sock", 29));
    EXPECT_EQ(*socket_address(std::nullopt, 4294967295u), std::string("\0orrisong-skiffdeck-4294967295.sock", 35));
    // Too long for an address: the caller runs without a socket rather than with another one.
    auto too_long = socket_address(std::filesystem::path("/" + std::string(100, 'r')), 0);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, IoErrorKind::InvalidInput);

    // The user's name has no part in it.
    test_support::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    for (const char* user : {"alice", "bob"}) {
        auto env = test_support::fake_environment({{"USER", user}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
        EXPECT_EQ(*socket_name(env), runtime.file("orrisong-skiffdeck.sock"));
        const std::string abstract = std::string(1, '\0') + "orrisong-skiffdeck-" + std::to_string(::geteuid()) + ".sock";
        EXPECT_EQ(*socket_name(test_support::fake_environment({{"USER", user}})), abstract);
        // A runtime folder others may enter is no place for it.
        ::chmod(runtime.path().c_str(), 0755);
        EXPECT_EQ(*socket_name(env), abstract);
        ::chmod(runtime.path().c_str(), 0700);
    }
}

TEST(Message, ModeLinePathLinesAndAnEmptyLine) {
    std::vector<std::string> two = {"/music/a.flac", "/music/b c.mp3"};
    EXPECT_EQ(encode_message(OpenMode::Play, two), "play\n/music/a.flac\n/music/b c.mp3\n\n");
    EXPECT_EQ(encode_message(OpenMode::Enqueue, {}), "enqueue\n\n");
    EXPECT_EQ(mode_name(OpenMode::Play), "Play");
    EXPECT_EQ(mode_name(OpenMode::Enqueue), "Enqueue");
}

}  // namespace
}  // namespace skiffdeck::ipc
