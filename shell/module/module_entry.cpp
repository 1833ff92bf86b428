// The window module's entry (see window_module.h). It calls run_sdl_window: the player's executable
// has a run_window of its own (the one that opens this module), and the executable's symbols come
// first.
#include "shell/module/window_module.h"

extern "C" __attribute__((visibility("default"))) bool skiffdeck_window_module_run(
    const std::string& app_name, const skiffdeck::shell::WindowOptions& options,
    const skiffdeck::shell::AppCreator& creator, skiffdeck::shell::LoopCounters* counters,
    skiffdeck::shell::ShellError* error) {
    auto ran = skiffdeck::shell::run_sdl_window(app_name, options, creator, counters);
    if (ran) return true;
    *error = std::move(ran).error();
    return false;
}

static_assert(std::is_same_v<decltype(&skiffdeck_window_module_run), skiffdeck::shell::WindowModuleRun>);
