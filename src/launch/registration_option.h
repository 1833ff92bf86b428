// --register and --unregister: the driver that prints their outcome and gives the exit code. What
// they do (desktop entries, MIME types, the file manager's menus for the current user) is the
// desktop integration's, handed in as two functions.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "launch/command_line.h"

namespace skiffdeck {

struct ShellIntegration {
    // Registers the player for the current user (the labels in the user's language); returns the
    // summary to print.
    std::function<orrisong::Result<std::string>()> register_shell;
    // Removes what register_shell added.
    std::function<orrisong::Status()> unregister_shell;
};

// Runs --register when given (it wins over --unregister), else --unregister. Success prints the
// summary, or the removal line, on standard output and gives 0; failure prints the option,
// " failed: " and the error on standard error and gives 1. Nothing is logged.
int run_registration_option(const CommandLine& command_line, const ShellIntegration& integration);

}  // namespace skiffdeck
