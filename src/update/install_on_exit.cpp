#include "update/install_on_exit.h"

#include "common/log.h"
#include "sys/process/spawn.h"

namespace skiffdeck::update {

namespace log = orrisong::log;

orrisong::Status spawn_installer(const std::filesystem::path& program, const std::vector<std::string>& args) {
    TRY(pid_t pid, sys::spawn_process(program.string(), args));
    (void)pid;  // the player ends right after; the installer outlives it
    return {};
}

void install_on_exit(std::optional<UpdateStatus::Ready> ready, bool closing_for_restart, const Spawner& spawn) {
    if (!ready || closing_for_restart) return;
    log::info(kLogTarget, "installing the update", {{"version", ready->version}, {"install", to_string(ready->install)}});
    // Only a copy from the maker's installer is ever handed a package; other kinds are never Ready
    // here, and nothing is installed for them.
    if (!ready->install.is<InstallKind::Windows>()) return;
    if (auto started = spawn(ready->package, kInstallerArguments); !started) {
        log::error(kInstallFailureTarget, "the update could not be installed", {{"err", started.error().text()}});
    }
}

}  // namespace skiffdeck::update
