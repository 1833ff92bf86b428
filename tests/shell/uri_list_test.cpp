#include <gtest/gtest.h>

#include "shell/uri_list.h"

namespace skiffdeck::shell {
namespace {

using Paths = std::vector<std::string>;

// Each list as a drag's source hands it over, and the paths a drop of it must give, on a machine
// named "deck".
TEST(UriList, GivesTheLocalPathsOfEveryHostFormInOrder) {
    struct Case {
        std::string_view list;
        Paths paths;
    };
    const Case cases[] = {
        {"file:///music/a.flac\r\nfile:///music/b.flac\r\n", {"/music/a.flac", "/music/b.flac"}},
        {"file:///music/a.flac\nfile:///music/b.flac", {"/music/a.flac", "/music/b.flac"}},  // LF, no last end
        // The host that names this machine, in each form a source may write it.
        {"file://localhost/music/a%20b.flac\r\n", {"/music/a b.flac"}},
        {"FILE://LocalHost/music/a.flac\r\n", {"/music/a.flac"}},
        {"file://deck/music/a.flac\r\nfile://DECK/music/b.flac\r\n", {"/music/a.flac", "/music/b.flac"}},
        {"file:/music/a.flac\r\n", {"/music/a.flac"}},
        // Comments and blank lines are no entries; other hosts and schemes name nothing here.
        {"# dragged from a list\r\n\r\nfile:///a.wav\r\n#file:///b.wav\r\n", {"/a.wav"}},
        {"file://server/share/a.wav\r\nfile://localhost.example/a.wav\r\nhttp://localhost/a.wav\r\n", {}},
        {"file://localhost\r\nfile:relative.wav\r\n/plain/path.wav\r\nfile:\r\n", {}},
        // Names are bytes: escapes give any byte but NUL, and what is not an escape stays.
        {"file:///caf%E9.wav\r\nfile:///two%0Alines.wav\r\nfile:///a%0D.wav\r\n",
         {"/caf\xE9.wav", "/two\nlines.wav", "/a\r.wav"}},
        {"file:///100%25%20%.wav\r\nfile:///x%4.wav\r\nfile:///%zz\r\n", {"/100% %.wav", "/x%4.wav", "/%zz"}},
        {"file:///a%00.wav\r\nfile:///b.wav\r\n", {"/b.wav"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(uri_list_paths(c.list, "deck"), c.paths) << c.list;
}

TEST(UriList, AnEmptyMachineNameNamesNoHost) {
    EXPECT_EQ(uri_list_paths("file://x/a.wav\r\nfile:///b.wav\r\n", ""), Paths{"/b.wav"});
}

}  // namespace
}  // namespace skiffdeck::shell
