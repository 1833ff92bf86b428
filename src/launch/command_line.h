// The command line of orrisong-skiffdeck:
//   orrisong-skiffdeck [--enqueue] [--] [FILE|FOLDER]...
// plus -V/--version, -h/--help, --register, --unregister, -Embedding (or /Embedding), --after-pid PID,
// --no-xwayland, --restart-state PATH and --restart-state-lost.
//
// Arguments are bytes: one that is not UTF-8 is always a file, kept as it came. The parse never
// fails: a bad --after-pid value is dropped, an unknown "--" option is set aside for a warning, and
// everything else is a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skiffdeck {

struct CommandLine {
    std::vector<std::string> files;  // in command-line order, as given
    bool enqueue = false;
    bool help = false;
    bool version = false;
    bool register_shell = false;    // --register ("register" is a keyword)
    bool unregister_shell = false;  // --unregister
    bool embedding = false;         // -Embedding: started for a file-manager verb
    std::optional<uint32_t> after_pid;
    bool no_xwayland = false;  // accepted and read by nothing
    std::optional<std::string> restart_state;
    bool restart_state_lost = false;
    std::vector<std::string> unmatched_options;  // "--" arguments that match no option, in order

    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// `args` without the program name.
CommandLine parse_command_line(std::span<const std::string> args);
CommandLine parse_command_line(int argc, const char* const* argv);

// A decimal process id: ASCII digits with at most one leading "+", 0 to 4294967295.
std::optional<uint32_t> parse_process_id(std::string_view text);

// The options that print something and end the process, the first given in this order winning.
enum class PrintingOption { None, Version, Help, Register, Unregister };
PrintingOption printing_option(const CommandLine& command_line);

// WARN "unknown option ignored" (field option) for each unmatched option, in order.
void warn_unmatched_options(const CommandLine& command_line);

// "orrisong-skiffdeck 1.6.0\n".
std::string version_text();
// The usage text; its --register line quotes the two file-manager verb labels of the user's language.
std::string help_text(std::string_view verb_play, std::string_view verb_enqueue);

}  // namespace skiffdeck
