/*
 * Turns the argument list into a CommandLine in one left-to-right pass; the other functions read
 * that struct or build the text to print. The argc/argv form only gathers the arguments and calls
 * the span form. Parsing logs nothing: unknown options stay in the struct until
 * warn_unmatched_options, which needs logging to be set up.
 */
#include "launch/command_line.h"

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/program.h"
#include "text_encoding/utf8.h"

namespace skiffdeck {

std::optional<uint32_t> parse_process_id(std::string_view text) {
    // A lone "+" is empty after this and gives no value, as does "++5", whose second sign is no
    // digit.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so `value` is at most 4294967295 before the next
        // multiplication and the 64-bit sum cannot wrap, however long the text: "4294967296" fails
        // at its last digit.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

CommandLine parse_command_line(std::span<const std::string> args) {
    CommandLine line;
    bool only_files = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tested before any option, so a second "--" is itself a file, and what reaches
        // unmatched_options is valid UTF-8.
        if (only_files || !orrisong::text_encoding::is_valid_utf8(arg)) {
            line.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
        } else if (arg == "-V" || arg == "--version") {
            line.version = true;
        } else if (arg == "-h" || arg == "--help") {
            line.help = true;
        } else if (arg == "--enqueue") {
            line.enqueue = true;
        } else if (arg == "-Embedding" || arg == "/Embedding") {
            line.embedding = true;
        } else if (arg == "--register") {
            line.register_shell = true;
        } else if (arg == "--unregister") {
            line.unregister_shell = true;
        } else if (arg == "--no-xwayland") {
            line.no_xwayland = true;
        } else if (arg == "--restart-state-lost") {
            line.restart_state_lost = true;
        } else if (arg == "--after-pid") {
            // The next argument is always the value, whatever it looks like.
            line.after_pid = i + 1 < args.size() ? parse_process_id(args[++i]) : std::nullopt;
        } else if (arg == "--restart-state") {
            // The value skips the checks above, so it may be "--" or bytes that are not UTF-8. As
            // the last argument the option leaves the field empty.
            line.restart_state = i + 1 < args.size() ? std::optional<std::string>(args[++i]) : std::nullopt;
        } else if (arg.size() >= 2 && arg.compare(0, 2, "--") == 0) {
            // Options match whole, so "--enqueue=1" lands here, while "-x" or a lone "-" becomes a
            // file.
            line.unmatched_options.push_back(arg);
        } else {
            line.files.push_back(arg);
        }
    }
    return line;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse_command_line(args);
}

PrintingOption printing_option(const CommandLine& line) {
    if (line.version) return PrintingOption::Version;
    if (line.help) return PrintingOption::Help;
    if (line.register_shell) return PrintingOption::Register;
    if (line.unregister_shell) return PrintingOption::Unregister;
    return PrintingOption::None;
}

void warn_unmatched_options(const CommandLine& line) {
    for (const std::string& option : line.unmatched_options)
        orrisong::log::warn(kMainTarget, "unknown option ignored", {{"option", option}});
}

std::string version_text() { return fmt::format("orrisong-skiffdeck {}\n", kProgramVersion); }

// The labels are arguments, not part of the format string, so braces in them print unchanged.
std::string help_text(std::string_view verb_play, std::string_view verb_enqueue) {
    return fmt::format(
        "usage: orrisong-skiffdeck [--enqueue] [--] [FILE|FOLDER]...\n"
        "\n"
        "A second launch hands its files to the running player and exits.\n"
        "  --enqueue      append to its queue instead of replacing it\n"
        "  --register     add \"{}\" / \"{}\" to the file manager (current user)\n"
        "  --unregister   remove them\n",
        verb_play, verb_enqueue);
}

}  // namespace skiffdeck
