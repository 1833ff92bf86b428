/*
 * Checks how text gets into a desktop entry and back out, layer by layer: escaping of key values,
 * quoting and splitting of command lines, and parsing of whole entries. An Exec line is written by
 * quoting its argument, joining the words and then escaping the result as a value; reading undoes
 * these steps in reverse order. The parser hands back raw values, so unescaping is left to its
 * caller.
 */
#include "sys/desktop_entry.h"

#include <gtest/gtest.h>

namespace skiffdeck::sys {
namespace {

TEST(DesktopEntryValue, EscapesWhatAKeyFileCannotHoldAndReadsItBack) {
    struct Case {
        std::string text;
        std::string stored;
    };
    // A space is stored as \s at the start of a value but kept as it is at the end: the parser
    // drops blanks after the equals sign, yet keeps trailing ones.
    const Case cases[] = {
        {"Play with Skiffdeck", "Play with Skiffdeck"},
        {"a\\b", "a\\\\b"},
        {"two\nlines", "two\\nlines"},
        {"tab\there\rcr", "tab\\there\\rcr"},
        {" leading space", "\\sleading space"},
        {"trailing space ", "trailing space "},
        {"Lire avec Skiffdeck « ok »", "Lire avec Skiffdeck « ok »"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_value(c.text), c.stored) << c.text;
        EXPECT_EQ(unescape_value(c.stored), c.text) << c.stored;
    }
    // Unknown escapes and a final backslash stay as written.
    EXPECT_EQ(unescape_value("a\\qb\\"), "a\\qb\\");
}

TEST(DesktopEntryExec, QuotedArgumentsSurviveBothLayersUnchanged) {
    const std::string awkward[] = {
        "/usr/bin/orrisong-skiffdeck",
        "/opt/My Player/orrisong-skiffdeck",
        "/home/u/bin/quote\"back\\slash",
        "/home/u/$HOME/`id`/100%/%F",
        "/home/u/tab\tand spaces  /x",
        "/home/u/ünïcødé/播放器",
    };
    for (const auto& path : awkward) {
        auto quoted = quote_exec_argument(path, "the path");
        ASSERT_TRUE(quoted) << path;
        // Quoting has to come before escaping, as both add backslashes: one backslash in the path
        // is two after quoting and four in the stored value.
        const std::string stored = escape_value(*quoted + " --enqueue -- %F");
        auto words = split_exec_line(unescape_value(stored));
        ASSERT_TRUE(words) << stored;
        // The %F inside a path was doubled to %%F by quoting and folds back here, while the
        // appended %F is a field code and passes through untouched.
        EXPECT_EQ(*words, (std::vector<std::string>{path, "--enqueue", "--", "%F"})) << stored;
    }
    EXPECT_EQ(*quote_exec_argument("/a b/c\"d$e`f\\g%h", "x"), "\"/a b/c\\\"d\\$e\\`f\\\\g%%h\"");
}

// The second argument opens the error message word for word, so the caller decides how the refused
// text is described.
TEST(DesktopEntryExec, ALineBreakIsRefusedWithTheCallersWords) {
    auto quoted = quote_exec_argument("/tmp/a\nb", "the executable path /tmp/a\nb");
    ASSERT_FALSE(quoted);
    EXPECT_EQ(quoted.error().text(),
              "the executable path /tmp/a\nb holds a line break and cannot be written into a desktop entry");
}

TEST(DesktopEntryExec, SplitsUnquotedWordsAndRefusesAnOpenQuote) {
    EXPECT_EQ(*split_exec_line("env  FOO=1\t/opt/Orrisong/orrisong %U"),
              (std::vector<std::string>{"env", "FOO=1", "/opt/Orrisong/orrisong", "%U"}));
    // Quotes may open in the middle of a word and join what they hold to it, so the blank between
    // b and c does not split.
    EXPECT_EQ(*split_exec_line("a\"b c\"d 50%%"), (std::vector<std::string>{"ab cd", "50%"}));
    EXPECT_EQ(*split_exec_line(""), std::vector<std::string>{});
    // An empty pair of quotes still makes a word, unlike the empty line above.
    EXPECT_EQ(*split_exec_line("\"\""), std::vector<std::string>{""});
    EXPECT_FALSE(split_exec_line("\"/opt/never closed"));
}

TEST(DesktopEntryParse, KeepsTheRawValuesOfTheFirstOccurrenceOfTheGroup) {
    const std::string text =
        "# comment\n"
        "[Other]\nName=Not this\n"
        "[Desktop Entry]\r\n"
        "Name = Orrisong\n"
        "Name[fr]=Orrisong FR\n"
        "  # indented comment\n"
        "Exec=\"/opt/My\\\\ Dir/orrisong\" %U\n"
        "Comment=ends with spaces  \n"
        "Name=second Name is ignored\n"
        "no equals sign here\n"
        "\n"
        "[Desktop Action play]\nName=Action name\n"
        "[Desktop Entry]\nPath=/from/a/later/occurrence\n";
    const auto keys = parse_desktop_entry(text);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("Name"), "Orrisong");
    EXPECT_EQ(keys->at("Name[fr]"), "Orrisong FR");
    // Still in stored form: the doubled backslash shows that the parser has not unescaped it.
    EXPECT_EQ(keys->at("Exec"), "\"/opt/My\\\\ Dir/orrisong\" %U");
    EXPECT_EQ(keys->at("Comment"), "ends with spaces  ");
    EXPECT_EQ(keys->count("Path"), 0u);
    // Name, Name[fr], Exec and Comment; the repeated Name, the line without an equals sign and the
    // later group of the same name add nothing.
    EXPECT_EQ(keys->size(), 4u);

    EXPECT_EQ(parse_desktop_entry(text, "Desktop Action play")->at("Name"), "Action name");
    EXPECT_FALSE(parse_desktop_entry("[Other]\nName=x\n"));
    EXPECT_FALSE(parse_desktop_entry(""));
}

}  // namespace
}  // namespace skiffdeck::sys
