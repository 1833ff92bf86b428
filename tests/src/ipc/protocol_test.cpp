#include "ipc/protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/fake_environment.h"

namespace skiffdeck::ipc {
namespace {

TEST(SocketName, UserComesFromUserThenUsernameThenDefault) {
    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> username;
        std::string name;
    };
    const Case cases[] = {
        {"alice", "bob", "orrisong-skiffdeck-alice.sock"},
        {std::nullopt, "user1", "orrisong-skiffdeck-user1.sock"},
        {"", "user1", "orrisong-skiffdeck-.sock"},
        {std::nullopt, std::nullopt, "orrisong-skiffdeck-default.sock"},
        {"\xff\xfe", "user1", "orrisong-skiffdeck-user1.sock"},
        {"\xff", "\xc3", "orrisong-skiffdeck-default.sock"},
        {"d\xc3\xa9j\xc3\xa0 vu\\x", std::nullopt, "orrisong-skiffdeck-d\xc3\xa9j\xc3\xa0 vu\\x.sock"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string, std::less<>> variables;
        if (c.user) variables["USER"] = *c.user;
        if (c.username) variables["USERNAME"] = *c.username;
        auto name = socket_name(test_support::fake_environment(variables));
        ASSERT_TRUE(name) << c.name;
        EXPECT_EQ(*name, c.name);
    }
}

TEST(SocketName, AUserPartTooLongForAnAddressIsInvalid) {
    // "orrisong-skiffdeck-" and ".sock" take 24 of the 107 bytes an abstract name may hold.
    EXPECT_TRUE(socket_name_for_user(std::string(83, 'u')));
    auto too_long = socket_name_for_user(std::string(84, 'u'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, IoErrorKind::InvalidInput);
    EXPECT_FALSE(socket_name(test_support::fake_environment({{"USER", std::string(200, 'u')}})));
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
