/*
 * Runs the registration or its removal through the callbacks it is given, and turns the result
 * into a console message and exit code 0 or 1.
 */
#include "launch/registration_option.h"

#include "launch/console.h"

namespace skiffdeck {

int run_registration_option(const CommandLine& command_line, const ShellIntegration& integration) {
    if (command_line.register_shell) {
        auto summary = integration.register_shell();
        if (!summary) {
            print_err("--register failed: " + summary.error().text() + "\n");
            return 1;
        }
        print_out(*summary + "\n");
        return 0;
    }
    // Anything but --register lands here, so the caller must first make sure that one of the two
    // options was given.
    auto removed = integration.unregister_shell();
    if (!removed) {
        print_err("--unregister failed: " + removed.error().text() + "\n");
        return 1;
    }
    print_out("removed the desktop entry, its icon and the file-manager service menu for the current user.\n");
    return 0;
}

}  // namespace skiffdeck
