// run_window for programs that link the whole shell statically (tests, benchmarks, tools).
#include "shell/module/window_module.h"

namespace skiffdeck::shell {

orrisong::Result<void, ShellError> run_window(const std::string& app_name, const WindowOptions& options,
                                              const AppCreator& creator, LoopCounters* counters) {
    return run_sdl_window(app_name, options, creator, counters);
}

}  // namespace skiffdeck::shell
