// orrisong-skiffdeck: the process's first steps (logging, the command line, the options that print
// and end the process), then the launch and the window run. A failed run prints "Error: " and the
// shell's error and exits with 1.
#include <chrono>

#include "app/window_run.h"
#include "command_line.h"
#include "common/result.h"
#include "config.h"
#include "console.h"
#include "registration_option.h"
#include "texts/texts.h"

namespace {

using namespace skiffdeck;

ShellIntegration shell_integration() {
    return ShellIntegration{
        [] { return orrisong::Result<std::string>(orrisong::fail("the desktop integration is not part of this build")); },
        [] { return orrisong::Status(orrisong::fail("the desktop integration is not part of this build")); },
    };
}

// An ordinary launch. The single-instance decision and the restart state come before the window.
orrisong::Status launch(const CommandLine& command_line, std::chrono::steady_clock::time_point start_instant) {
    LaunchPlan plan;
    plan.paths = command_line.files;
    plan.restart_lost = command_line.restart_state_lost;
    plan.start_instant = start_instant;
    auto ran = run_player_window(std::move(plan));
    if (!ran) return orrisong::fail(ran.error().message);
    return {};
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
            // The verb labels in the language the window would use; the settings are only read.
            const Texts& texts = TEXTS[resolve_language(load_settings().language)];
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
