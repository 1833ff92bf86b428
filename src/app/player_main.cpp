// orrisong-skiffdeck-player: the player's window, started only by orrisong-skiffdeck (which execs it
// in its own process once it has decided to become the player; see launch/player_process.h). It takes the
// launch plan handed down, serves the claimed single-instance socket and runs the window. A failed
// run prints "Error: " and the error and exits with 1.
#include "app/window_run.h"
#include "common/log.h"
#include "desktop/app_identity.h"
#include "launch/console.h"
#include "launch/player_process.h"
#include "sys/environment.h"
#include "sys/executable.h"
#include "sys/heap.h"

int main(int argc, char** argv) {
    using namespace skiffdeck;
    // First, while this is the only thread: the variables the window's libraries start with.
    const bool prepared = sys::prepare_window_environment(std::string(kApplicationId));
    // Before any thread reads a track or a cover picture. Without the setting the heap only keeps
    // more than it needs, which is no reason to stop.
    (void)sys::return_large_blocks_when_freed();
    prepare_process();
    init_logging();
    if (!prepared) orrisong::log::warn(kMainTarget, "window environment not prepared: other threads run already");
    auto launch = take_player_launch(argc, argv);
    if (!launch) return report_exit(std::move(launch).take_failure());
    if (!launch->program_path.empty()) sys::set_program_path(std::move(launch->program_path));
    auto ran = run_player_window(std::move(launch->plan));
    if (!ran) return report_exit(orrisong::fail(ran.error().message));
    return report_exit({});
}
