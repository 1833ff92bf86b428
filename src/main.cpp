// The player's entry. For now an ordinary launch only: logging, the launch files from the command
// line, the window run; a failed run prints "Error: " and the shell's error and exits with 1.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/window_run.h"
#include "common/log.h"

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    orrisong::log::init();
    skiffdeck::LaunchPlan plan;
    plan.start_instant = start;
    for (int i = 1; i < argc; ++i) plan.paths.emplace_back(argv[i]);
    auto result = skiffdeck::run_player_window(std::move(plan));
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}
