// Reading environment variables through a function, so that code which depends on them can be
// given a made-up environment in tests; and the environment the window's libraries start with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace skiffdeck::sys {

// The value of a variable, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment. Read it on one thread at a time with anything that changes it.
EnvLookup process_environment();

// Sets, for this process, the variables the window's libraries read when they start, and keeps the
// environment as it was for the programs this process starts (spawn_process passes
// child_environment()):
//   - SDL_VIDEO_X11_WMCLASS = `window_class`, unless the user set one (the video driver names its
//     input method after it);
//   - XCOMPOSEFILE = /dev/null: the driver opens an input method for text entry, and Xlib's local
//     one parses the locale's whole compose table first (about 10 ms); the windows have no text
//     entry, keys are commands, so the table would never be used;
//   - DBUS_SESSION_BUS_ADDRESS = "disabled:" when no session bus is named: the driver asks the bus
//     for an input method, and libdbus would fork and run dbus-launch to start one, which stalls
//     the audio threads starting beside it; the player has no use for a bus started on its behalf.
// The environment may change only while the process runs one thread: called later, it changes
// nothing and returns false.
bool prepare_window_environment(const std::string& window_class);

// The environment programs started by this process inherit: the one it had before
// prepare_window_environment, else its own.
char* const* child_environment();

}  // namespace skiffdeck::sys
