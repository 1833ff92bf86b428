// The always-on-top pin. Applied to the running window in place whenever the display mode stays;
// otherwise the player hands its play state to a fresh copy of itself through a restart-state file
// and closes.
#include <unistd.h>

#include "app/app.h"
#include "common/log.h"
#include "common/random.h"
#include "launch/restart.h"
#include "sys/folders.h"
#include "sys/process/spawn.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;

namespace {

// The play state a relaunch resumes from.
Resume capture_resume(const App& app) {
    const HandOverPlayState play = hand_over_play_state(app);
    Resume resume;
    resume.paths = queue_paths(app);
    resume.index = app.queue.current();
    resume.position_ms = play.position_ms;
    resume.loaded = play.loaded;
    resume.playing = play.playing;
    return resume;
}

// Writes the restart state and starts the new copy; on a failure after the file was written, the
// file is removed again.
orrisong::Status relaunch(App& app, const Resume& resume) {
    TRY(const std::string json, resume_json(resume));
    TRY(const std::filesystem::path file,
        write_restart_state(json, sys::temporary_dir(), orrisong::system_random_u64()));
    const auto remove_file = [&file] { ::unlink(file.c_str()); };
    auto exe = app.services.own_executable ? app.services.own_executable()
                                           : orrisong::Result<std::string>(orrisong::fail("no executable path"));
    if (!exe) {
        remove_file();
        return orrisong::fail(exe.error());
    }
    // Standard input from /dev/null, output and error shared, no other descriptor (the
    // single-instance socket above all).
    auto child =
        sys::spawn_process(*exe, {"--after-pid", std::to_string(::getpid()), "--restart-state", file.string()});
    if (!child) {
        remove_file();
        return orrisong::fail(child.error());
    }
    sys::reap_in_background(*child);
    return {};
}

}  // namespace

void restart_for_pin(App& app, shell::UiContext& ctx, bool pin, bool xwayland) {
    // Saved first: a relaunched copy reads the pin from the file and opens at the new level.
    app.settings.always_on_top = pin;
    save_settings(app.settings);
    if (xwayland == app.no_xwayland) {
        apply_window_mode(app, ctx, false);
        return;
    }

    const Resume resume = capture_resume(app);
    const orrisong::Status started = relaunch(app, resume);
    if (!started) {
        log::error(kAppTarget, "restarting for the pin failed", {{"err", started.error().text()}});
        app.settings.always_on_top = !app.settings.always_on_top;
        save_settings(app.settings);
        set_status(app, fill_placeholders(TEXTS[app.language].cannot_restart, {{"e", started.error().text()}}));
        return;
    }
    log::info(kAppTarget, "restarting for the pin",
              {{"pinned", app.settings.always_on_top}, {"position_ms", resume.position_ms}, {"playing", resume.playing}});
    app.restarting = true;
    if (app.engine) app.engine->send(audio::EngineCommand::Stop{});
    ctx.send_viewport_cmd_to(shell::ViewportId::root(), shell::command::Close{});
}

}  // namespace skiffdeck
