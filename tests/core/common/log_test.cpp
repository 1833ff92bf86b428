/*
 * Checks which records the log filter lets through and how a record is written as one line. The
 * filter is shared by the whole process: set_filter or init installs it, and enabled, the logging
 * calls and Capture then follow it. For that reason the filter tests use a fixture that puts the
 * default back. The format tests build a Record by hand and pass it to format_line, so the filter
 * plays no part in them.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orrisong::log {
namespace {

class LogFilter : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a filter set by one test does not reach the next.
    void TearDown() override { set_filter(kDefaultFilter); }
};

struct FilterCase {
    const char* directives;
    Level level;
    const char* target;
    bool enabled;
};

TEST_F(LogFilter, DirectivesPickTheLongestMatchingTarget) {
    // A directive covers its target and what lies below it after "::": playback=debug covers
    // playback::stream but not playbackx, which falls back to the bare warn. Without a bare level,
    // unmatched targets are off, even for Warn. An unreadable directive is skipped by itself:
    // "bogus=loud,info" leaves info in force for bogus.
    const FilterCase cases[] = {
        {kDefaultFilter.data(), Level::Info, "orrisong_skiffdeck::ipc", true},
        {kDefaultFilter.data(), Level::Debug, "orrisong_skiffdeck::ipc", false},
        {kDefaultFilter.data(), Level::Warn, "taglib", false},
        {kDefaultFilter.data(), Level::Error, "taglib", true},
        {kDefaultFilter.data(), Level::Info, "ffmpeg", false},
        {kDefaultFilter.data(), Level::Warn, "ffmpeg", true},
        {kDefaultFilter.data(), Level::Info, "skiffdeck_shell::gl", false},
        {"warn,orrisong_core::playback=debug", Level::Debug, "orrisong_core::playback::stream", true},
        {"warn,orrisong_core::playback=debug", Level::Debug, "orrisong_core::playbackx", false},
        {"warn,orrisong_core::playback=debug", Level::Info, "orrisong_core::tagio", false},
        {"debug,orrisong_core=off", Level::Error, "orrisong_core::x", false},
        {"orrisong_core::x=info", Level::Info, "orrisong_core::x", true},
        {"orrisong_core::x=info", Level::Warn, "other", false},
        {"trace", Level::Trace, "anything", true},
        {"bogus=loud,info", Level::Info, "bogus", true},
    };
    for (const auto& c : cases) {
        set_filter(c.directives);
        EXPECT_EQ(enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
    }
}

// The start-up filter comes from SPDLOG_LEVEL only when the variable parses as a whole.
TEST_F(LogFilter, EnvironmentFilterFallsBackToTheDefaultUnlessItParses) {
    struct EnvCase {
        const char* value;  // nullptr: unset
        Level level;
        const char* target;
        bool enabled;
    };
    // Unlike set_filter, one bad directive rejects the whole value here. With
    // "debug,orrisong_skiffdeck=loud" the leading debug is dropped too, and the default filter
    // lets Info through but not Debug.
    const EnvCase cases[] = {
        {nullptr, Level::Info, "orrisong_skiffdeck", true},
        {nullptr, Level::Warn, "taglib", false},
        {"", Level::Debug, "orrisong_skiffdeck", false},
        {"debug", Level::Debug, "orrisong_skiffdeck", true},
        {"warn,orrisong_skiffdeck::ipc=debug", Level::Debug, "orrisong_skiffdeck::ipc", true},
        {"warn,orrisong_skiffdeck::ipc=debug", Level::Info, "orrisong_skiffdeck", false},
        {"debug,orrisong_skiffdeck=loud", Level::Debug, "orrisong_skiffdeck", false},
        {"debug,orrisong_skiffdeck=loud", Level::Info, "orrisong_skiffdeck", true},
        {"=debug", Level::Error, "taglib", true},
    };
    const char* saved = std::getenv("SPDLOG_LEVEL");
    // Copied because the setenv and unsetenv calls below may invalidate the pointer getenv
    // returned.
    std::string saved_value = saved ? saved : "";
    for (const auto& c : cases) {
        if (c.value) setenv("SPDLOG_LEVEL", c.value, 1);
        else unsetenv("SPDLOG_LEVEL");
        // Reads the variable again for each row, so it must follow the setenv or unsetenv.
        init();
        EXPECT_EQ(enabled(c.level, c.target), c.enabled) << (c.value ? c.value : "(unset)") << " " << c.target;
    }
    // An unset variable is put back as unset, not as an empty one.
    if (saved) setenv("SPDLOG_LEVEL", saved_value.c_str(), 1);
    else unsetenv("SPDLOG_LEVEL");
    init();
}

TEST_F(LogFilter, CaptureSeesOnlyWhatPassesTheFilter) {
    // Set before logging, because the filter decides what reaches the capture: info passes, debug
    // does not.
    set_filter("info");
    Capture capture;
    info("orrisong_core::playback::stream", "opened track", {{"path", "/music/a b.flac"}, {"frames", 44100}});
    debug("orrisong_core::playback::stream", "hidden");
    auto records = capture.find("opened track");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "orrisong_core::playback::stream");
    EXPECT_EQ(records[0].field("path"), "/music/a b.flac");
    // Field values are compared as text, so the number 44100 is found as "44100".
    EXPECT_EQ(records[0].field("frames"), "44100");
    EXPECT_EQ(capture.count("hidden"), 0u);
}

TEST(LogFormat, LineCarriesLevelTargetMessageAndQuotedFields) {
    // The path holds quotes and a newline, so it is quoted and escaped and the record stays on one
    // line. The number and the boolean are written bare.
    Record r{Level::Warn, "orrisong_skiffdeck::ipc", "ipc: files received",
             {Field("path", "/tmp/a \"b\"\n"), Field("count", 2), Field("ok", true)}};
    EXPECT_EQ(format_line(r, false),
              " WARN orrisong_skiffdeck::ipc: ipc: files received path=\"/tmp/a \\\"b\\\"\\n\" count=2 ok=true");
    // Only the presence of the yellow escape sequence is checked, not where it stands.
    std::string coloured = format_line(r, true);
    EXPECT_NE(coloured.find("\x1b[33m"), std::string::npos);
}

// Outside text (an unknown option, a file name) reaches the terminal only as visible characters: the
// C1 controls (U+0080 to U+009F; CSI and OSC start terminal commands) are escaped like ESC, while
// the printable characters around them, and an invalid byte, stay as they are.
TEST(LogFormat, ControlCharactersOfFieldsAreEscaped) {
    struct Case {
        std::string value;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"--x\x1b[2J", "\"--x\\x1b[2J\""},
        {"--x\xc2\x9b" "2J", "\"--x\\u{9b}2J\""},
        {"\xc2\x9d" "0;title\xc2\x9c", "\"\\u{9d}0;title\\u{9c}\""},
        {"\xc2\x80\xc2\x9f", "\"\\u{80}\\u{9f}\""},
        {"caf\xc3\xa9 \xc2\xa0\xc2\xbf", "\"caf\xc3\xa9 \xc2\xa0\xc2\xbf\""},
        {"caf\xc3\xa9\xc2\xa0", "caf\xc3\xa9\xc2\xa0"},
        {"a\xc2", "a\xc2"},
        {"caf\xe9\x9b", "caf\xe9\x9b"},
    };
    for (const auto& c : cases) {
        Record r{Level::Warn, "orrisong_skiffdeck", "unknown option ignored", {Field("option", c.value)}};
        EXPECT_EQ(format_line(r, false), " WARN orrisong_skiffdeck: unknown option ignored option=" + c.shown) << c.value;
    }
}

}  // namespace
}  // namespace orrisong::log
