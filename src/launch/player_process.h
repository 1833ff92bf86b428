// Why the program is two executables.
//
// A launch must be quick in both of its outcomes. Most launches from a file manager only hand their
// files to the running player and end; they must not pay for what only the player uses. The player
// links the engine (codecs, TagLib), PulseAudio and the cover decoders: some fifty shared libraries
// that the dynamic loader maps and relocates before main, milliseconds on this kind of machine,
// several times the whole cost of a hand-off. (Libraries of rare paths, libcurl for the update check,
// libtiff for TIFF covers and ICU for artist keys, are opened only when those run, and SDL2 with X11
// and Wayland comes with the window module: see common/shared_library.h.) So "orrisong-skiffdeck" is
// a small program (command line, logging, settings and texts for --help, the desktop integration,
// the restart state, the single-instance step) that links none of them. When it decides to become the player it execs "orrisong-skiffdeck-player", which lies beside
// it, in the same process (same pid, same standard streams), handing down:
//   - descriptor 3: the launch plan (files, restart state, flags, start instant, the program's path),
//     in a sealed memory file;
//   - descriptor 4, when the launch claimed it: the bound, listening single-instance socket, which
//     the player serves early in its start (app/window_run.h says when; later launches that connect
//     meanwhile wait in its backlog).
// exec rather than the whole player loaded as a module with dlopen: the player stays an ordinary
// executable built like every other (no position-independent build of the whole engine; only the
// small SDL part of the shell is a module), and the process that runs the window is the one that was
// started.
//
// The program's path that the player reports (plain_exe_path) is the small program's, so that the
// desktop entry check, a restart and the update name what the user starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "launch/launch_plan.h"

namespace skiffdeck {

inline constexpr std::string_view kPlayerExecutableName = "orrisong-skiffdeck-player";
inline constexpr int kPlanDescriptor = 3;
inline constexpr int kSocketDescriptor = 4;
// The player's one argument pair: "--plan-fd" "3".
inline constexpr std::string_view kPlanOption = "--plan-fd";

// What travels from the small program to the player.
struct PlayerLaunch {
    LaunchPlan plan;           // `plan.socket` holds the adopted socket on the player's side
    std::string program_path;  // the small program's own path, as plain_exe_path gave it (may be empty)
};

// The plan as bytes (the socket travels as a descriptor, only its name here). The paths are bytes,
// not necessarily UTF-8.
std::string encode_launch_plan(const LaunchPlan& plan, std::string_view program_path);
// Decodes those bytes; `socket`, when the plan had one, holds the name and an empty listener. Error:
// bytes that are not such a plan (cut short, a length past the end, another format).
orrisong::Result<PlayerLaunch> decode_launch_plan(std::string_view bytes);

// The small program's side: execs the player beside this executable with the plan. Returns only
// when that fails, with the reason ("cannot start the player <path>: <system error>").
orrisong::Error exec_player(LaunchPlan plan);

// The player's side: takes the plan from the descriptors named by its arguments. Error when the
// player was not started by the small program.
orrisong::Result<PlayerLaunch> take_player_launch(int argc, char** argv);

}  // namespace skiffdeck
