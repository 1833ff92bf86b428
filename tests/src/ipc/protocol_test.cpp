/*
 * Pins down the two things a client and a server must agree on: the socket's name and the bytes of
 * a message. The name is a path in the private runtime folder, or else an abstract name built from
 * the uid. A message is a mode line, one line for each path and an empty line. If a path is not
 * plain, the mode line says "escaped" and all paths are percent-escaped, so the tests encode,
 * split at line ends and decode to get the same bytes back.
 */
#include "ipc/protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "support/fake_environment.h"
#include "support/test_support.h"
#include "text_encoding/utf8.h"

namespace skiffdeck::ipc {
namespace {

TEST(SocketName, ThePrivateRuntimeFolderElseTheAbstractNameOfTheUid) {
    EXPECT_EQ(*socket_address(std::filesystem::path("/run/user/1000"), 1000), "/run/user/1000/orrisong-skiffdeck.sock");
    // An abstract name begins with a NUL byte, so the length is given: without it the string would
    // end before its first character. 1 + 19 + 4 + 5 = 29 bytes, and the ten digits of the largest
    // uid make it 35.
    EXPECT_EQ(*socket_address(std::nullopt, 1000), std::string("\0orrisong-skiffdeck-1000.sock", 29));
    EXPECT_EQ(*socket_address(std::nullopt, 4294967295u), std::string("\0orrisong-skiffdeck-4294967295.sock", 35));
    // Too long for an address: the caller runs without a socket rather than with another one.
    auto too_long = socket_address(std::filesystem::path("/" + std::string(100, 'r')), 0);
    // The path would take 101 + 24 = 125 bytes, while a Unix socket address on Linux has room for
    // 108.
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, IoErrorKind::InvalidInput);

    // The user's name has no part in it.
    test_support::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    // Both users get the same names, because only the folder and the effective uid are used.
    for (const char* user : {"alice", "bob"}) {
        auto env = test_support::fake_environment({{"USER", user}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
        EXPECT_EQ(*socket_name(env), runtime.file("orrisong-skiffdeck.sock"));
        const std::string abstract = std::string(1, '\0') + "orrisong-skiffdeck-" + std::to_string(::geteuid()) + ".sock";
        EXPECT_EQ(*socket_name(test_support::fake_environment({{"USER", user}})), abstract);
        // A runtime folder others may enter is no place for it.
        ::chmod(runtime.path().c_str(), 0755);
        // With mode 0755 the folder is passed over although the variable still names it, and the
        // answer is the same as with no folder at all.
        EXPECT_EQ(*socket_name(env), abstract);
        ::chmod(runtime.path().c_str(), 0700);
    }
}

TEST(Message, ModeLinePathLinesAndAnEmptyLine) {
    // A space, a "%" and valid UTF-8 are all plain, so "%20" travels as typed and the mode line
    // does not say "escaped".
    std::vector<std::string> two = {"/music/a.flac", "/music/b c%20\xC3\xA9.mp3"};
    EXPECT_EQ(encode_message(OpenMode::Play, two), "play\n/music/a.flac\n/music/b c%20\xC3\xA9.mp3\n\n");
    EXPECT_EQ(encode_message(OpenMode::Enqueue, {}), "enqueue\n\n");
    EXPECT_EQ(mode_name(OpenMode::Play), "Play");
    EXPECT_EQ(mode_name(OpenMode::Enqueue), "Enqueue");
}

TEST(Message, AnyPathButAPlainOneEscapesTheWholeMessage) {
    // One path that is not plain: every path of the message is escaped, "%" included.
    const std::vector<std::string> paths = {"/m/100%.flac", "/m/caf\xE9\n1.flac", "/m/\r\xC3\xA9\xC3.wav"};
    // In the second path E9 begins a character that never follows, and the line feed would end the
    // line too early. In the third, C3 A9 is a whole character and stays, while the lone C3 before
    // "." is escaped.
    const std::string message = encode_message(OpenMode::Enqueue, paths);
    EXPECT_EQ(message, "enqueue escaped\n/m/100%25.flac\n/m/caf%E9%0A1.flac\n/m/%0D\xC3\xA9%C3.wav\n\n");
    EXPECT_TRUE(orrisong::text_encoding::is_valid_utf8(message));
    size_t path_bytes = 0;
    for (const std::string& path : paths) path_bytes += escaped_path_size(path) + 1;
    // The size worked out beforehand must match the encoded text: 16 bytes of mode line, 15 + 19 +
    // 16 for the paths with their line ends, and 1 for the end line make 67.
    EXPECT_EQ(message_size(OpenMode::Enqueue, true, path_bytes), message.size());

    // Read back line by line, as the server does.
    std::vector<std::string> lines;
    std::string_view rest = message;
    while (!rest.empty()) {
        // The message ends in a line feed, so one is found on every turn. Without it, end + 1
        // would wrap to 0 and the loop would never finish.
        const size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    ASSERT_EQ(lines.size(), 5u);
    const auto mode = parse_mode_line(lines[0]);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->mode, OpenMode::Enqueue);
    EXPECT_TRUE(mode->escaped);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(*decode_path_line(lines[i + 1], true), paths[i]);
    EXPECT_EQ(lines[4], "");
}

TEST(Message, EveryByteButNulSurvivesTheRoundTrip) {
    std::string every;
    // NUL is left out because a path cannot hold it. The upper bytes run in ascending order, so no
    // two neighbours form a valid character and each of them has to be escaped.
    for (int byte = 1; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
    const std::vector<std::string> paths = {every, "/x/\xF0\x9F\x8E\xB5\xED\xA0\x80\xF4\x90\x80\x80"};
    const std::string message = encode_message(OpenMode::Play, paths);
    EXPECT_TRUE(orrisong::text_encoding::is_valid_utf8(message));
    // Searching for raw line feeds is enough to find the lines: the one inside the first path was
    // sent as "%0A".
    const size_t first_end = message.find('\n');
    const size_t second_end = message.find('\n', first_end + 1);
    const size_t third_end = message.find('\n', second_end + 1);
    EXPECT_EQ(*decode_path_line(message.substr(first_end + 1, second_end - first_end - 1), true), paths[0]);
    // The emoji stays as it is; a surrogate and a code point past U+10FFFF are bytes to escape.
    EXPECT_EQ(message.substr(second_end + 1, third_end - second_end - 1),
              "/x/\xF0\x9F\x8E\xB5%ED%A0%80%F4%90%80%80");
    EXPECT_EQ(*decode_path_line(message.substr(second_end + 1, third_end - second_end - 1), true), paths[1]);
}

TEST(Message, ModeLinesAndPathLinesTheServerRefuses) {
    for (const char* line : {"play", "enqueue", "play escaped", "enqueue escaped"}) EXPECT_TRUE(parse_mode_line(line));
    // The mode words must match exactly: another case, a leading or trailing space, or a doubled
    // one is refused.
    for (const char* line : {"Play", " play", "play ", "escaped", "play  escaped", "play escaped ", "play Escaped"})
        EXPECT_FALSE(parse_mode_line(line)) << line;

    struct Case {
        std::string line;
        bool escaped;
        std::optional<std::string> path;  // none: refused
    };
    // An escape needs two hex digits, in either case, and must not decode to NUL. Whether "%"
    // means anything depends on the flag from the mode line: "/m/100%" is fine as a plain line,
    // while "/m/a%" is refused as an escaped one.
    const Case cases[] = {
        {"/m/a%2", true, std::nullopt},
        {"/m/a%", true, std::nullopt},
        {"/m/a%G0", true, std::nullopt},
        {"/m/%e9%0a", true, "/m/\xE9\n"},
        {"/m/100%", false, "/m/100%"},  // a plain line is taken as it stands
        {"/m/a%00.flac", true, std::nullopt},
        {std::string("/m/a\0.flac", 11), false, std::nullopt},
        {std::string("/m/a\0.flac", 11), true, std::nullopt},
    };
    for (const Case& c : cases) {
        auto path = decode_path_line(c.line, c.escaped);
        if (c.path) {
            ASSERT_TRUE(path) << c.line;
            EXPECT_EQ(*path, *c.path);
        } else {
            ASSERT_FALSE(path) << c.line;
            EXPECT_EQ(path.error().kind, IoErrorKind::InvalidData);
        }
    }
    EXPECT_EQ(decode_path_line(std::string("/a\0", 3), false).error().text(), "a path holds a NUL byte");
    EXPECT_EQ(decode_path_line("/a%1", true).error().text(), "a path holds a broken escape");
}

}  // namespace
}  // namespace skiffdeck::ipc
