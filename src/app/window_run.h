// The last step of an ordinary launch: read the settings, describe the player window, log the
// start and run the window shell until the window closes. The shell calls back once to create the
// App from what this step captured.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/engine_ahead.h"
#include "desktop/app_identity.h"
#include "launch/launch_plan.h"
#include "shell/application.h"

namespace skiffdeck {

// The player window's description for these settings (sizes in points).
shell::WindowOptions window_options(const Settings& settings);

// The program icon compiled into the executable, decoded to RGBA.
orrisong::Result<shell::RgbaImage> decode_app_icon();

// Runs the player window; returns when it has closed, or the shell's error. SIGTERM, SIGINT and
// SIGHUP (the terminal it was started from closed) close the window as its close button does (INFO
// "closing on a termination signal", field `signal`); a second one ends the process at once. The
// engine of a launch with files starts first, its connection to the sound server before anything
// else (connect_ahead, start_engine_ahead); once its first sound is under way (or after a short
// limit) the signals are watched and a claimed single-instance socket is served (the accept thread
// starts before the window exists); when it cannot be, the player runs without it (WARN
// "single-instance socket unavailable; running standalone"). Should the display connection be lost
// (the X server ended under the player), the exit's settings save runs (WARN "display lost; saving
// and ending") and the process ends at once with status 1 (App::on_display_lost): this does not
// return then.
orrisong::Result<void, shell::ShellError> run_player_window(LaunchPlan plan,
                                                            AppServices services = default_app_services());

// The creator the shell calls once with its context: builds the App, logs "window ready".
shell::AppCreator make_app_creator(LaunchPlan plan, Settings settings, AppServices services,
                                   std::optional<ipc::IpcServer> server = std::nullopt,
                                   std::shared_ptr<EngineAhead> engine_ahead = nullptr,
                                   std::shared_ptr<CloseRequest> close_request = nullptr);

// A launch with files starts the engine before the window (engine_ahead.h), opening and playing its
// first file when that is a file the scan takes as a track; none for a launch without files, a
// restart (its track may start paused, or not at all) or when the start thread cannot run.
// `host` is the output layer that engine starts on (the services' default where null).
std::shared_ptr<EngineAhead> start_engine_ahead(const LaunchPlan& plan, const Settings& settings,
                                                const AppServices& services,
                                                std::shared_ptr<sys::AudioHost> host = nullptr);

// For a launch that starts its engine before the window: the services' output layer, which has
// begun connecting to the sound server (AudioHost::connect_ahead); null for any other launch.
std::shared_ptr<sys::AudioHost> connect_ahead(const LaunchPlan& plan, const AppServices& services);

}  // namespace skiffdeck
