/*
 * Checks that a web address reaches the user's browser unchanged and that anything other than an
 * https address is refused. The first test points BROWSER at a small script that records its
 * arguments, with the desktop variables changed for the duration so that the script is chosen. The
 * browser runs as a separate process, so the test waits for the record to appear before it reads
 * it.
 */
#include "sys/process/web_browser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "support/test_support.h"

using skiffdeck::sys::open_web_address;

namespace {

// Sets variables for the test's lifetime and puts the old values back after.
class ScopedVariables {
public:
    // An entry without a value means that the variable is removed, which differs from setting it
    // to an empty string.
    explicit ScopedVariables(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied before the change, because the pointer from getenv may stop
            // being valid once setenv or unsetenv runs.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    // Variables that did not exist before are removed again rather than left empty. This runs on a
    // failed assertion too, since ASSERT returns from the test.
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A file that cannot be opened gives an empty string, which then fails the comparison in the test.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

TEST(WebBrowser, TheBrowserGetsExactlyOneArgumentTheAddress) {
    test_support::TempDir dir;
    const std::string record = dir.file("record.txt");
    const std::string script = dir.file("browser.sh");
    // Writes its argument count, then each argument on a line, into a file it renames into place.
    test_support::write_text(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + record +
                                         ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
    // The script must be executable before the address is opened, since it is started as a
    // program.
    ASSERT_EQ(test_support::run_command("chmod +x '" + script + "'"), 0);
    // xdg-open without a desktop environment or display hands the address to $BROWSER.
    ScopedVariables env({{"BROWSER", script},
                         {"DISPLAY", std::nullopt},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"XDG_CURRENT_DESKTOP", std::nullopt},
                         {"DESKTOP_SESSION", std::nullopt},
                         {"KDE_FULL_SESSION", std::nullopt},
                         {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
                         {"XDG_DATA_HOME", dir.path().string()},
                         {"XDG_DATA_DIRS", dir.path().string()}});
    // The ampersand, the $( ), the semicolon and the space would each mean something to a shell;
    // here they have to arrive as plain characters.
    const std::string address = "https://example.org/releases/tag/v1.7.0?a=1&b=$(touch x);rm -rf";
    ASSERT_TRUE(open_web_address(address).has_value());
    // The rename puts the finished file in place in one step, so once the name exists its content
    // is complete.
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(record); }, std::chrono::seconds(20)));
    // The leading 1 is the argument count. An address split at its space would give a higher
    // number and more lines.
    EXPECT_EQ(read_text(record), "1\n" + address + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x"))) << "no shell read the address";
}

TEST(WebBrowser, OnlyHttpsAddressesAreOpened) {
    // The list covers other schemes, a plain path, something that looks like an option, and an
    // https prefix with nothing after it. The last entry shows that the scheme is compared with
    // regard to case.
    for (const char* address : {"http://example.org", "file:///etc/passwd", "/usr/bin/true", "-h", "https://", "",
                                "javascript:alert(1)", "HTTPS://example.org"}) {
        const auto opened = open_web_address(address);
        ASSERT_FALSE(opened.has_value()) << address;
        EXPECT_EQ(opened.error().text(), "web address refused: not https");
    }
}
