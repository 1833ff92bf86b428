/*
 * Pins down how bytes in an unstated encoding become UTF-8 text. The decode_text tests cover its
 * ways of deciding: a leading byte order mark settles the encoding, unmarked valid UTF-8 is handed
 * back as it is, and other input goes to a guess among legacy code pages. The remaining tests take
 * the pieces singly: a reusable converter for a named code page, splitting into code points,
 * narrowing to Latin-1 and strict UTF-8 validation. Most are tables of input bytes and expected
 * results.
 */
#include "text_encoding/text_encoding.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/code_page.h"
#include "text_encoding/utf8.h"

namespace orrisong::text_encoding {
namespace {

using test_support::encode_code_page;

// An owning string, so that the tables below can join it to literals with +.
const std::string kFFFD(kReplacementCharacter);

// The UTF-16 inputs carry NUL bytes, so each is built with an explicit length; without it the
// string would end at the first NUL. Literals are split after some escapes because \xFE followed
// by A would be read as one longer hex escape. In the "utf16le" case the units D83D DE00 form a
// surrogate pair and give the single character U+1F600.
TEST(DecodeText, MarksAndUtf16) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        const char* encoding;
    } cases[] = {
        {"empty", "", "", "UTF-8"},
        {"utf8 mark alone", "\xEF\xBB\xBF", "", "UTF-8"},
        {"utf8 mark", "\xEF\xBB\xBF#EXTM3U\n\xC3\xA9t\xC3\xA9.mp3", "#EXTM3U\n\xC3\xA9t\xC3\xA9.mp3", "UTF-8"},
        {"doubled utf8 mark keeps the second", "\xEF\xBB\xBF\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a", "UTF-8"},
        {"utf8 mark then malformed bytes", "\xEF\xBB\xBF" "a\xC3" "b", "a" + kFFFD + "b", "UTF-8"},
        {"utf16le mark alone", std::string("\xFF\xFE", 2), "", "UTF-16LE"},
        {"utf16le", std::string("\xFF\xFE" "A\0\xE9\0=\xD8\x00\xDE", 10), "A\xC3\xA9\xF0\x9F\x98\x80", "UTF-16LE"},
        {"utf16le odd trailing byte", std::string("\xFF\xFE" "A\0B", 5), "A" + kFFFD, "UTF-16LE"},
        {"utf16le lone surrogates", std::string("\xFF\xFE\x00\xDC" "A\0\x00\xD8" "B\0\x00\xD8", 12),
         kFFFD + "A" + kFFFD + "B" + kFFFD, "UTF-16LE"},
        {"utf16be", std::string("\xFE\xFF\0A\x30\x42", 6), "A\xE3\x81\x82", "UTF-16BE"},
        // A UTF-16 mark is cut once; a second one stays as text.
        {"utf16be doubled mark", std::string("\xFE\xFF\xFE\xFF\0A", 6), "\xEF\xBB\xBF" "A", "UTF-16BE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_text(c.bytes);
        EXPECT_EQ(decoded.text(), c.text);
        EXPECT_EQ(decoded.encoding(), c.encoding);
    }
}

TEST(DecodeText, ValidUtf8WithoutMarkIsBorrowedWithoutCopy) {
    // The input stays in a named variable because the borrowed result points into it.
    const std::string bytes = "#EXTM3U\n#EXTINF:215,Bj\xC3\xB6rk - J\xC3\xB3ga\nmusic/j\xC3\xB3ga.flac\n";
    auto decoded = decode_text(bytes);
    EXPECT_TRUE(decoded.is_borrowed());
    // Equal addresses, not just equal contents, show that nothing was copied.
    EXPECT_EQ(decoded.text().data(), bytes.data());
    EXPECT_EQ(decoded.text().size(), bytes.size());
    EXPECT_EQ(std::move(decoded).into_string(), bytes);
}

// Playlist lines as the programs of each region write them, with Windows paths whose backslashes
// must come through (Shift_JIS read strictly would turn 0x5C into a yen sign).
TEST(DecodeText, LegacyCodePagesAreGuessedAndDecoded) {
    struct Case {
        const char* code_page;
        std::string text;
    } cases[] = {
        {"SHIFT_JIS",
         "#EXTM3U\n#EXTINF:215,宇多田ヒカル - 花束を君に\nD:\\音楽\\宇多田ヒカル\\花束を君に.mp3\n"
         "#EXTINF:240,椎名林檎 - 丸の内サディスティック\nD:\\音楽\\椎名林檎\\無罪モラトリアム\\丸の内サディスティック.mp3\n"},
        {"GB18030",
         "#EXTM3U\n#EXTINF:269,周杰伦 - 晴天\nD:\\音乐\\周杰伦\\叶惠美\\晴天.mp3\n"
         "#EXTINF:254,王菲 - 红豆\nD:\\音乐\\王菲\\唱游\\红豆.mp3\n"},
        {"CP1251",
         "#EXTM3U\n#EXTINF:285,Кино - Группа крови\nD:\\Музыка\\Кино\\Группа крови.mp3\n"
         "#EXTINF:262,ДДТ - Осень\nD:\\Музыка\\ДДТ\\Осень.mp3\n"},
        {"CP1252",
         "#EXTM3U\n#EXTINF:142,Édith Piaf – Non, je ne regrette rien\nD:\\Musique\\Édith Piaf\\Non, je ne regrette rien.mp3\n"
         "#EXTINF:183,Françoise Hardy – Tous les garçons et les filles (€ 2 édition)\n"
         "D:\\Musique\\Françoise Hardy\\Tous les garçons et les filles.mp3\n"},
        {"EUC-KR",
         "#EXTM3U\n#EXTINF:231,아이유 - 좋은 날\nD:\\음악\\아이유\\좋은 날.mp3\n"
         "#EXTINF:274,방탄소년단 - 봄날\nD:\\음악\\방탄소년단\\봄날.mp3\n"},
        {"EUC-JP",
         "#EXTINF:215,宇多田ヒカル - 花束を君に\n/home/ユーザー/音楽/宇多田ヒカル/花束を君に.flac\n"
         "#EXTINF:240,椎名林檎 - 丸の内サディスティック\n/home/ユーザー/音楽/椎名林檎/丸の内サディスティック.flac\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        // A round trip: the UTF-8 literal is turned into legacy bytes, and the guess has to lead
        // back to the same text.
        const std::string bytes = encode_code_page(c.text, c.code_page);
        auto decoded = decode_text(bytes);
        // Only the text is compared. The reported name may differ from the one used for encoding,
        // as CP932 does for SHIFT_JIS in the large-input test, so it just helps to explain a
        // failure.
        EXPECT_EQ(decoded.text(), c.text) << "decoded as " << decoded.encoding();
    }
}

// One stray Latin-1 byte makes the input invalid UTF-8: the guess decides the whole text, which is
// not taken as UTF-8 with one replacement character.
TEST(DecodeText, StrayLatinByteSendsTheWholeTextToTheGuess) {
    // E9 opens a three-byte sequence in UTF-8, but a space follows it, so validation fails there.
    auto decoded = decode_text(std::string("#EXTINF:320,Caf\xE9 del Mar - Energy 52\nmusic/cafe.mp3\n"));
    EXPECT_EQ(decoded.text(), "#EXTINF:320,Café del Mar - Energy 52\nmusic/cafe.mp3\n");
    EXPECT_NE(decoded.encoding(), "UTF-8");
}

// The guess on a large input works from the lines beyond ASCII, wherever they stand.
TEST(DecodeText, LargeLegacyTextWithLongAsciiHeadIsGuessedFromItsLaterLines) {
    // More than 600 KiB of pure ASCII, which reads the same in the candidate code pages and gives
    // the guess nothing to go on. A guess from the start of the input alone would miss the
    // Japanese lines.
    std::string text = "#EXTM3U\n";
    while (text.size() < 600 * 1024) text += "#EXTINF:180,Artist - Title\nmusic/some/long/folder/name/track.mp3\n";
    const std::string tail = "#EXTINF:215,宇多田ヒカル - 花束を君に\nD:\\音楽\\宇多田ヒカル\\花束を君に.mp3\n";
    for (int i = 0; i < 50; ++i) text += tail;
    auto decoded = decode_text(encode_code_page(text, "SHIFT_JIS"));
    // CP932 is the Windows variant of Shift_JIS, in which a single 5C byte is a backslash, so the
    // paths in the tail survive.
    EXPECT_EQ(decoded.encoding(), "CP932");
    EXPECT_EQ(decoded.text(), text);
}

// One decoder reads many texts, each from the converter's initial state.
TEST(CodePageDecoder, DecodesEachTextWithReplacementsOrIsUnknown) {
    struct Case {
        const char* code_page;
        std::string bytes;
        std::string text;
    };
    // The order of the last two CP932 rows matters. The first ends on the lead byte 83; if the
    // decoder kept it, the next input 83 69 would be read as 83 83 69, giving "ャi" instead of "ナ".
    const Case cases[] = {
        {"CP1252", "Se\xF1orita \x80.mp3", "Señorita €.mp3"},
        {"CP1251", "\xCA\xE8\xED\xEE.mp3", "Кино.mp3"},
        {"GB18030", "\xBA\xEC\xB6\xB9.mp3", "红豆.mp3"},
        {"CP932", "\x83\x5C\x83\x69\x83\x5E\\x.mp3", "ソナタ\\x.mp3"},  // 0x5C trails stay in the characters
        {"CP932", "a\x83", "a" + kFFFD},                              // cut off by the end
        {"CP932", "\x83\x69", "ナ"},                                 // nothing left of the text before
        {"CP1252", "", ""},
    };
    // Keeps one decoder per code page, so that later rows with the same name reuse a converter
    // that has already been run.
    std::map<std::string, CodePageDecoder> decoders;
    for (const Case& c : cases) {
        auto found = decoders.find(c.code_page);
        if (found == decoders.end()) {
            auto opened = CodePageDecoder::open(c.code_page);
            // Has to stop the test here, since the next line dereferences the result.
            ASSERT_TRUE(opened.has_value()) << c.code_page;
            found = decoders.emplace(c.code_page, std::move(*opened)).first;
        }
        EXPECT_EQ(found->second.decode(c.bytes), c.text) << c.code_page;
    }
    EXPECT_FALSE(CodePageDecoder::open("NO-SUCH-CODE-PAGE").has_value());
}

// A replacement covers the longest run that could still begin a valid character. F0 9F 98 is such
// a run and yields one. After F4 only 80 to 8F may follow, so in F4 90 80 80 the lead stands alone
// and each later byte is a stray continuation, four replacements in all.
TEST(DecodeText, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string bytes;  // after a UTF-8 mark
        std::string text;
    } cases[] = {
        {"\xE0\x80", kFFFD + kFFFD},                   // overlong lead: the lead, then the lone continuation
        {"\xF0\x9F\x98", kFFFD},                       // cut short at the end: one replacement
        {"\xF0\x9F\x98" "a", kFFFD + "a"},             // cut short before ASCII
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},       // a surrogate
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
        {"\xC0\xAF\xFF", kFFFD + kFFFD + kFFFD},
        {"\xF0\x9F\x98\x80\xE2\x82\xAC", "\xF0\x9F\x98\x80\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        // The mark forces UTF-8; without it the malformed rows would go to the code page guess.
        auto decoded = decode_text("\xEF\xBB\xBF" + c.bytes);
        EXPECT_EQ(decoded.text(), c.text);
    }
}

// Unlike decode_text, which gives one replacement for the cut sequence F0 9F 98, this gives three,
// one for each byte.
TEST(CodePoints, SplitsTextWithAReplacementForEachByteOfAMalformedPiece) {
    EXPECT_EQ(code_points("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE9, 0x4E2D, 0x1F600}));
    EXPECT_EQ(code_points("\xE0\x80z\xF0\x9F\x98"), (std::u32string{0xFFFD, 0xFFFD, U'z', 0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_TRUE(code_points("").empty());
}

// Latin-1 byte values equal the code points U+0000 to U+00FF, so C3 BF (U+00FF) becomes FF and
// U+0100 is the first character refused. Empty input yields an empty string, which is distinct
// from no result.
TEST(ToLatin1, OneByteACharacterUpToU00FFElseNone) {
    EXPECT_EQ(to_latin1("Playlist \xC2\xB7 Orrisong Skiffdeck"), std::string("Playlist \xB7 Orrisong Skiffdeck"));
    EXPECT_EQ(to_latin1("\xC3\xBF"), std::string("\xFF"));
    EXPECT_EQ(to_latin1(""), std::string());
    EXPECT_EQ(to_latin1("\xC4\x80"), std::nullopt) << "U+0100";
    EXPECT_EQ(to_latin1("\xE2\x80\xA2"), std::nullopt) << "a bullet";
    EXPECT_EQ(to_latin1("\xB7"), std::nullopt) << "not UTF-8";
}

// The long valid row joins characters at the edges of the permitted ranges: U+0080, U+07FF,
// U+0800, U+D7FF, U+E000, U+10000 and U+10FFFF. Several invalid rows lie just outside them, such
// as ED A0 80, which would be U+D800.
TEST(IsValidUtf8, RejectsEveryIllFormedSequence) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii text that is longer than one eight-byte word", true},
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
        {"\xC1\xBF", false},          // overlong two-byte form
        {"\xE0\x9F\xBF", false},      // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"abcdefgh\x80", false},      // lone continuation after a full ASCII word
        {"\xE2\x82", false},          // cut short
        {"\xE2\x82" "abcdefgh", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace orrisong::text_encoding
