/*
 * Checks the path from raw launch arguments to a CommandLine, and from there to the two things
 * derived from it: which printing option wins and which warnings are logged. Parsing has no
 * failure result here; bad input shows up as an empty optional, an entry in files or an entry in
 * unmatched_options. The tests therefore compare those fields together, since an argument missing
 * from one has to turn up in another or be consumed as a value.
 */
#include "launch/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "desktop/program.h"

namespace skiffdeck {
namespace {

using Args = std::vector<std::string>;

// Taking Args by name lets a test pass a braced list directly; `{}` becomes an empty vector.
CommandLine parse(const Args& args) { return parse_command_line(args); }

TEST(CommandLine, EveryOptionSetsItsField) {
    CommandLine line = parse({"--enqueue", "-h", "--help", "-V", "--version", "--register", "--unregister",
                              "-Embedding", "--no-xwayland", "--restart-state-lost", "--after-pid", "42",
                              "--restart-state", "/run/user/0/orrisong-skiffdeck-restart-1-ab.json"});
    EXPECT_TRUE(line.enqueue && line.help && line.version && line.register_shell && line.unregister_shell &&
                line.embedding && line.no_xwayland && line.restart_state_lost);
    EXPECT_EQ(line.after_pid, 42u);
    EXPECT_EQ(line.restart_state, "/run/user/0/orrisong-skiffdeck-restart-1-ab.json");
    // The flags alone cannot show that both spellings work, because -h and --help set the same
    // field. An unrecognised short spelling would land in files and a long one in
    // unmatched_options, so both must be empty.
    EXPECT_TRUE(line.files.empty());
    EXPECT_TRUE(line.unmatched_options.empty());
    EXPECT_TRUE(parse({"/Embedding"}).embedding);
    EXPECT_EQ(parse({}), CommandLine{});
}

TEST(CommandLine, FilesOptionsAndUnknownOptionsAreToldApart) {
    struct Case {
        const char* label;
        Args args;
        Args files;
        Args unmatched;
    };
    // 0xE9 opens a multi-byte UTF-8 sequence that the following '.' cannot continue, and 0xFF
    // occurs nowhere in UTF-8. The second string starts with two dashes, yet is expected among the
    // files rather than the unknown options.
    const std::string not_utf8 = "/music/caf\xe9.mp3";
    const std::string dashes_not_utf8 = "--\xff";
    // A value option consumes whatever follows it. In `--after-pid -- --foo` the `--` is the
    // value, so it does not end the options and --foo is still reported as unknown.
    const Case cases[] = {
        {"files among options", {"a.flac", "--enqueue", "b.flac"}, {"a.flac", "b.flac"}, {}},
        {"unknown long options", {"--foo", "x", "--bar=1", "--Version"}, {"x"}, {"--foo", "--bar=1", "--Version"}},
        {"after --, everything is a file", {"--", "--version", "--", "-h"}, {"--version", "--", "-h"}, {}},
        {"short and odd arguments", {"-x", "-", "", "-embedding", "/x"}, {"-x", "-", "", "-embedding", "/x"}, {}},
        {"bytes that are not UTF-8", {not_utf8, dashes_not_utf8}, {not_utf8, dashes_not_utf8}, {}},
        {"after-pid takes its value", {"--after-pid", "x", "song.mp3"}, {"song.mp3"}, {}},
        {"after-pid takes -- too", {"--after-pid", "--", "--foo"}, {}, {"--foo"}},
        {"after-pid takes bytes that are not UTF-8", {"--after-pid", not_utf8}, {}, {}},
        {"restart-state takes an option name", {"--restart-state", "--version", "f"}, {"f"}, {}},
    };
    for (const auto& c : cases) {
        CommandLine line = parse(c.args);
        EXPECT_EQ(line.files, c.files) << c.label;
        EXPECT_EQ(line.unmatched_options, c.unmatched) << c.label;
        // Guards the rows where --version follows `--` or is the value of --restart-state, and the
        // one with --Version, which differs in case.
        EXPECT_FALSE(line.version) << c.label;
    }
}

TEST(CommandLine, AfterPidReadsADecimalProcessIdAndTheLastOneCounts) {
    struct Case {
        Args args;
        std::optional<uint32_t> pid;
    };
    // 4294967295 is the largest uint32_t; one more must give nullopt, not wrap to 0. An unreadable
    // later value also discards an earlier good one: 7 then x leaves nothing.
    const Case cases[] = {
        {{"--after-pid", "42"}, 42u},
        {{"--after-pid", "+42"}, 42u},
        {{"--after-pid", "0"}, 0u},
        {{"--after-pid", "4294967295"}, 4294967295u},
        {{"--after-pid", "4294967296"}, std::nullopt},
        {{"--after-pid", "99999999999999999999999"}, std::nullopt},
        {{"--after-pid", "-1"}, std::nullopt},
        {{"--after-pid", "+"}, std::nullopt},
        {{"--after-pid", "++1"}, std::nullopt},
        {{"--after-pid", ""}, std::nullopt},
        {{"--after-pid", " 1"}, std::nullopt},
        {{"--after-pid", "1a"}, std::nullopt},
        {{"--after-pid"}, std::nullopt},
        {{"--after-pid", "7", "--after-pid", "x"}, std::nullopt},
        {{"--after-pid", "x", "--after-pid", "7"}, 7u},
    };
    for (const auto& c : cases) {
        CommandLine line = parse(c.args);
        EXPECT_EQ(line.after_pid, c.pid) << (c.args.size() > 1 ? c.args[1] : "(none)");
        // A rejected value such as "1a" is still consumed, so it must not reappear as a file to
        // play.
        EXPECT_TRUE(line.files.empty());
    }
}

TEST(CommandLine, RestartStateTakesTheNextArgumentAndALastOneWithoutValueClearsIt) {
    EXPECT_EQ(parse({"--restart-state", "/tmp/a.json", "--restart-state", "/tmp/b.json"}).restart_state,
              "/tmp/b.json");
    // A trailing option without a value resets the field instead of keeping /tmp/a.json.
    EXPECT_EQ(parse({"--restart-state", "/tmp/a.json", "x", "--restart-state"}).restart_state, std::nullopt);
    EXPECT_EQ(parse({"--restart-state", "/tmp/\xff.json"}).restart_state, "/tmp/\xff.json");
}

TEST(CommandLine, VersionWinsThenHelpThenRegisterThenUnregister) {
    struct Case {
        Args args;
        PrintingOption option;
    };
    // In each pair the lower-ranked option comes first, so picking the first one given would fail.
    const Case cases[] = {
        {{"--help", "--version"}, PrintingOption::Version},
        {{"--register", "--help"}, PrintingOption::Help},
        {{"--unregister", "--register"}, PrintingOption::Register},
        {{"--unregister"}, PrintingOption::Unregister},
        {{"--enqueue", "a.flac"}, PrintingOption::None},
    };
    for (const auto& c : cases) EXPECT_EQ(printing_option(parse(c.args)), c.option) << c.args[0];
}

TEST(CommandLine, EachUnknownOptionGetsOneWarning) {
    // Must exist before the call below, so that the warnings are logged while it is capturing.
    orrisong::log::Capture capture;
    warn_unmatched_options(parse({"--foo", "--version", "--foo", "--bar"}));
    auto warnings = capture.find("unknown option ignored", kMainTarget);
    // Repeats are not merged and --version is known, so four arguments give three warnings, in
    // argument order. ASSERT stops the test before the indexing below could run past the end.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].field("option"), "--foo");
    EXPECT_EQ(warnings[1].field("option"), "--foo");
    EXPECT_EQ(warnings[2].field("option"), "--bar");
    EXPECT_EQ(warnings[0].level, orrisong::log::Level::Warn);
}

TEST(CommandLine, VersionAndHelpTexts) {
    EXPECT_EQ(version_text(), "orrisong-skiffdeck 1.6.0\n");
    EXPECT_EQ(help_text("Play with Skiffdeck", "Add to Skiffdeck playlist"),
              "usage: orrisong-skiffdeck [--enqueue] [--] [FILE|FOLDER]...\n"
              "\n"
              "A second launch hands its files to the running player and exits.\n"
              "  --enqueue      append to its queue instead of replacing it\n"
              "  --register     add \"Play with Skiffdeck\" / \"Add to Skiffdeck playlist\" to the file manager "
              "(current user)\n"
              "  --unregister   remove them\n");
}

}  // namespace
}  // namespace skiffdeck
