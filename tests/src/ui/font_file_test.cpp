/*
 * Checks the reading of font headers and the search for a face by family name. Most fonts here are
 * small byte arrays from font_bytes, damaged by overwriting one header field or cutting the end,
 * so that each case breaks a single rule. check_font is compared by its exact error text, while
 * find_face must give the right index or fail without leaving the file. The last test reads the
 * embedded fonts and the installed CJK collection.
 */
#include "ui/font_file.h"

#include <gtest/gtest.h>

#include "font_bytes.h"
#include "common/files.h"
#include "ui/embedded_fonts.h"
#include "ui/fonts.h"

namespace skiffdeck::ui {
namespace {

using font_bytes::collection;
using font_bytes::face;

struct HeaderCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: a font
};

std::vector<HeaderCase> header_cases() {
    std::vector<HeaderCase> cases;
    cases.push_back({"single face", face("Any"), ""});
    cases.push_back({"two-face collection", collection({"A", "B"}), ""});
    cases.push_back({"empty file", {}, "font: file too short"});
    // A collection header without room for its first face offset.
    cases.push_back({"12-byte collection", {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1}, "font: file too short"});
    auto short_face = face("Any");
    short_face.resize(15);
    cases.push_back({"15-byte face", short_face, "font: file too short"});
    // Long enough to pass the length check, so the signature is what gets refused.
    std::vector<uint8_t> text(64, 'x');
    cases.push_back({"text file", text, "font: unknown signature"});
    auto beyond = collection({"A"});
    // In a collection the face count is at byte 8 and the first face offset at byte 12. An offset
    // equal to the file size is the smallest one that lies outside.
    font_bytes::set32(beyond, 12, uint32_t(beyond.size()));
    cases.push_back({"face offset at the end", beyond, "font: face offset outside the file"});
    auto far_beyond = collection({"A"});
    // So close to the 32-bit limit that adding 16 wraps to 0, so a sum kept in 32 bits could seem
    // to lie inside the file.
    font_bytes::set32(far_beyond, 12, 0xFFFFFFF0u);
    cases.push_back({"face offset near 4 GiB", far_beyond, "font: face offset outside the file"});
    auto no_faces = collection({"A"});
    font_bytes::set32(no_faces, 8, 0);
    cases.push_back({"collection without faces", no_faces, "font: collection without faces"});
    auto count_beyond = collection({"A"});
    font_bytes::set32(count_beyond, 8, 0x40000000u);  // first offset readable, the count absurd
    cases.push_back({"absurd face count", count_beyond, ""});
    auto bad_face = collection({"A"});
    // With one face the offset table ends at byte 16, so this is the first byte of the face's own
    // signature.
    bad_face[16] = 'x';
    cases.push_back({"face without signature", bad_face, "font: face with unknown signature"});
    return cases;
}

TEST(FontFile, HeaderCheckAcceptsFontsAndNamesWhatIsWrong) {
    for (const auto& c : header_cases()) {
        SCOPED_TRACE(c.name);
        auto result = font_file::check_font(c.bytes);
        if (c.error.empty()) {
            // The message is evaluated only when the check fails, so error() is not called on a
            // result that holds a value.
            EXPECT_TRUE(result.has_value()) << result.error().text();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text(), c.error);
        }
    }
}

TEST(FontFile, FindsFaceOfCollectionByFamilyName) {
    auto bytes = collection({"Noto Sans CJK JP", "Noto Sans CJK KR", "Noto Sans CJK SC"});
    auto found = font_file::find_face(bytes, "Noto Sans CJK SC");
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(*found, 2u);
    // The family name has to match whole: a common beginning of all three names finds none.
    EXPECT_FALSE(font_file::find_face(bytes, "Noto Sans CJK").has_value());

    // A naming table pointing past the end of the file finds nothing and reads nothing out of bounds.
    auto cut = collection({"Noto Sans CJK SC"});
    // Cuts the last four UTF-16 characters, while the name record still claims all 32 bytes.
    cut.resize(cut.size() - 8);
    EXPECT_FALSE(font_file::find_face(cut, "Noto Sans CJK SC").has_value());
    // An absurd face count stops at the first face whose offset lies outside the file.
    auto count = collection({"A"});
    // No face is called "B", so the search goes on to a second offset. It is read at byte 16,
    // where the first face's "OTTO" stands, and as a number that lies far outside the file.
    font_bytes::set32(count, 8, 0x40000000u);
    EXPECT_FALSE(font_file::find_face(count, "B").has_value());
}

TEST(FontFile, ReadsTheSystemFonts) {
    EXPECT_TRUE(font_file::check_font(embedded_inter_regular()).has_value());
    EXPECT_TRUE(font_file::check_font(embedded_inter_semibold()).has_value());
    auto cjk = orrisong::MappedFile::open(std::string(kNotoCjkCollection));
    ASSERT_TRUE(cjk.has_value()) << cjk.error().message;
    auto face_count = font_file::face_count(cjk->bytes());
    ASSERT_TRUE(face_count.has_value());
    EXPECT_GE(*face_count, 5u);
    auto sc = font_file::find_face(cjk->bytes(), kNotoCjkFamily);
    ASSERT_TRUE(sc.has_value()) << sc.error().text();
    auto jp = font_file::find_face(cjk->bytes(), "Noto Sans CJK JP");
    ASSERT_TRUE(jp.has_value());
    // Different indexes show that the name picks the face, and not merely the first one in the
    // collection.
    EXPECT_NE(*sc, *jp);
}

}  // namespace
}  // namespace skiffdeck::ui
