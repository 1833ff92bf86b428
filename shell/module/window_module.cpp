// run_window for the player: opens the window module lying beside the executable and runs the
// shell from it (see window_module.h).
#include "shell/module/window_module.h"

#include "common/shared_library.h"

namespace skiffdeck::shell {

orrisong::Result<void, ShellError> run_window(const std::string& app_name, const WindowOptions& options,
                                              const AppCreator& creator, LoopCounters* counters) {
    auto fail = [](std::string why) {
        return orrisong::fail(ShellError{ShellError::Kind::VideoInit, "window module: " + std::move(why)});
    };
    // Never closed: the shell's threads and the application's callbacks live as long as the process.
    auto module = orrisong::SharedLibrary::open_beside_executable(kWindowModuleName);
    if (!module) return fail(module.error().text());
    WindowModuleRun run = nullptr;
    if (auto found = module->resolve(run, kWindowModuleEntry); !found) return fail(found.error().text());
    ShellError error{ShellError::Kind::Window, {}};
    if (!run(app_name, options, creator, counters, &error)) return orrisong::fail(std::move(error));
    return {};
}

}  // namespace skiffdeck::shell
