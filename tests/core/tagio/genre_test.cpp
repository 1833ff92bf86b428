// ID3v2 genres given by their ID3v1 number show as the genre's name.
#include <gtest/gtest.h>

#include "core/tagio/tag_bytes.h"
#include "tagio/id3v2_memory.h"
#include "tagio/taglib_items.h"

namespace orrisong::tagio {
namespace {

TEST(Id3v2Genre, NumbersBecomeTheirNamesAndTextStays) {
    const struct {
        const char* value;
        const char* shown;
    } cases[] = {{"(17)", "Rock"}, {"17", "Rock"}, {"0", "Blues"}, {"(RX)", "Remix"}, {"CR", "Cover"},
                 {"Rock", "Rock"}, {"(17)Rock", "(17)Rock"}, {"999", "999"}, {"()", "()"}, {"", ""},
                 {"1984 Pop", "1984 Pop"}};
    for (const auto& c : cases) EXPECT_EQ(id3v2_genre_text(c.value), c.shown) << c.value;
}

// Through the tag library, as a version 2.3 tag writes a genre by number.
TEST(Id3v2Genre, AVersionTwoThreeTagShowsTheName) {
    for (const char* value : {"(17)", "17"}) {
        const auto bytes = tag_bytes::tag(tag_bytes::text_frame("TCON", value), 3);
        MemoryId3v2Tag parsed(bytes);
        const FileTag converted = convert_id3v2(parsed.tag());
        EXPECT_EQ(converted.text(TagField::Genre), "Rock") << value;
    }
}

}  // namespace
}  // namespace orrisong::tagio
