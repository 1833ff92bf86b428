// The window shell as a module the player opens at run time.
//
// SDL2 and the twenty-odd libraries it pulls in (X11 extensions, Wayland, DRM, ALSA) take several
// milliseconds to map and relocate. Linked into the player, the dynamic loader would do that before
// main, ahead of everything else, the first track's sound included. The player links the shell's
// SDL-free part and opens "orrisong-skiffdeck-window.so" (lying beside it) once a launch's first
// sound is under way; the module holds the SDL part and takes everything else from the player,
// which exports its symbols for it. Tests and tools link the whole shell statically instead.
#pragma once

#include "shell/application.h"

namespace skiffdeck::shell {

// run_window's work, over SDL: the static shell's run_window and the module's entry call it.
orrisong::Result<void, ShellError> run_sdl_window(const std::string& app_name, const WindowOptions& options,
                                                  const AppCreator& creator, LoopCounters* counters);

inline constexpr const char* kWindowModuleName = "orrisong-skiffdeck-window.so";
inline constexpr const char* kWindowModuleEntry = "skiffdeck_window_module_run";

// The module's one entry: run_window with its error carried back through `error`. Returns whether
// the run succeeded; on failure `error` holds the shell's error.
using WindowModuleRun = bool (*)(const std::string& app_name, const WindowOptions& options, const AppCreator& creator,
                                 LoopCounters* counters, ShellError* error);

}  // namespace skiffdeck::shell
