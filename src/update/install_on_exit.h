// Installing a ready update when the player closes. App::on_exit saves the settings and stops the
// engine first (the audio device is released before any installer runs), then hands the ready
// update here. The installer runs on after the player has ended; nothing waits for it.
//
// Runs on the GUI thread, once, at exit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/update_status.h"

namespace skiffdeck::update {

// The installer's arguments: silent, and no restart of the player afterwards.
inline const std::vector<std::string> kInstallerArguments = {"/S", "/NS"};
inline constexpr std::string_view kInstallFailureTarget = "orrisong_skiffdeck::app";

// Starts a program with arguments and does not wait for it.
using Spawner = std::function<orrisong::Status(const std::filesystem::path& program,
                                               const std::vector<std::string>& args)>;

// The real spawner: standard input from /dev/null, output and error inherited, no other descriptor.
orrisong::Status spawn_installer(const std::filesystem::path& program, const std::vector<std::string>& args);

// Nothing without a ready update, or while the window closes for the restart of the pin (the package
// stays in the cache for the next check). Otherwise INFO "installing the update" and, for a copy
// from the maker's installer, the package started with "/S" "/NS"; a failure to start it is logged
// (ERROR "the update could not be installed", field err) and the exit goes on.
void install_on_exit(std::optional<UpdateStatus::Ready> ready, bool closing_for_restart,
                     const Spawner& spawn = spawn_installer);

}  // namespace skiffdeck::update
