// orrisong-skiffdeck: the process's first steps (logging, the command line, the options that print
// and end the process), then the launch sequence, which hands the files to the running player or
// makes this process the player (player_process.h says why that is a second executable). A player
// that cannot be started, or whose window run fails, prints "Error: " and the error and exits with 1.
#include <chrono>

#include "common/result.h"
#include "desktop/integration.h"
#include "launch/command_line.h"
#include "launch/console.h"
#include "launch/launch_sequence.h"
#include "launch/player_process.h"
#include "launch/registration_option.h"
#include "settings/config.h"
#include "sys/executable.h"
#include "texts/texts.h"

namespace {

using namespace skiffdeck;

// The texts in the language the window would use; the settings are only read.
const Texts& window_texts() { return TEXTS[resolve_language(load_settings().language)]; }

ShellIntegration shell_integration() {
    return ShellIntegration{
        []() -> orrisong::Result<std::string> {
            const Texts& texts = window_texts();
            TRY(const std::string exe, sys::plain_exe_path());
            return integration::register_shell_integration(exe, texts);
        },
        [] { return integration::unregister_shell_integration(); },
    };
}

// An ordinary launch: the launch sequence decides whether this process hands its files over and
// ends, or goes on to the window, with or without the single-instance socket.
orrisong::Status launch(const CommandLine& command_line, std::chrono::steady_clock::time_point start_instant) {
    std::optional<LaunchPlan> plan = run_launch_sequence(command_line, start_instant, default_launch_services());
    if (!plan) return {};
    // Becomes the player in this process; back here only when that could not start.
    return orrisong::fail(exec_player(std::move(*plan)));
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    init_logging();
    const auto start_instant = std::chrono::steady_clock::now();
    const CommandLine command_line = parse_command_line(argc, argv);
    // The standard streams are always there: prepare_process gave missing ones /dev/null, so no
    // console needs attaching before the printing options.
    warn_unmatched_options(command_line);
    switch (printing_option(command_line)) {
        case PrintingOption::Version:
            print_out(version_text());
            return 0;
        case PrintingOption::Help: {
            const Texts& texts = window_texts();
            print_out(help_text(texts.verb_play, texts.verb_enqueue));
            return 0;
        }
        case PrintingOption::Register:
        case PrintingOption::Unregister:
            return run_registration_option(command_line, shell_integration());
        case PrintingOption::None:
            break;
    }
    return report_exit(launch(command_line, start_instant));
}
