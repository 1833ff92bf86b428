// Files from later launches: the single-instance server puts each hand-off into the inbox and
// wakes the GUI thread; the frame takes them all, in arrival order. A "play" hand-off replaces the
// queue only with what its scan finds (see take_queue_over); an "enqueue" one adds to it.
#include <unistd.h>

#include <iterator>

#include "app/app.h"
#include "app/open_paths.h"
#include "common/log.h"
#include "sys/process/spawn.h"

namespace skiffdeck {
namespace log = orrisong::log;

namespace {

// A replacing hand-off within this time of the previous one adds to it instead: the file manager
// starts one launch per file when several are opened at once.
constexpr auto kPlayRequestsJoin = std::chrono::milliseconds(500);

}  // namespace

void receive_incoming_files(App& app, shell::UiContext& ctx) {
    if (!app.inbox) return;
    bool taken = false;
    while (true) {
        auto message = app.inbox->try_recv();
        if (!message) break;  // empty, or closed (which is simply empty)
        taken = true;
        ipc::IncomingFiles& files = *message;
        if (files.mode == ipc::OpenMode::Enqueue) {
            open_paths(app, files.paths, false);
            continue;
        }
        const shell::Instant now = ctx.now();
        // A clock that went backwards keeps the queue, as a quick follow-up does.
        const bool joins_previous = app.last_play_request && now >= *app.last_play_request &&
                                    now - *app.last_play_request < kPlayRequestsJoin;
        const bool clock_went_back = app.last_play_request && now < *app.last_play_request;
        // The tracks found replace the queue, once the scan has found any: a hand-off of nothing
        // playable leaves the queue and what plays as they are. Quick follow-ups join the group
        // (the first of them that finds a track replaces the queue, the others add to it).
        if (!files.paths.empty() && !joins_previous && !clock_went_back) app.play_group = app.library.next_scan_id;
        app.last_play_request = now;
        open_paths(app, files.paths, true, app.play_group);
    }
    if (!taken) return;
    const shell::ViewportId root = shell::ViewportId::root();
    if (app.minimized) ctx.send_viewport_cmd_to(root, shell::command::Minimized{false});
    ctx.send_viewport_cmd_to(root, shell::command::Focus{});
}

void stop_serving(App& app) {
    // Joins the connection threads: every "ok" this player will give has been given.
    app.ipc_accepting.reset();
    if (!app.inbox) return;
    std::vector<std::string> paths;
    bool enqueue_only = true;
    while (auto message = app.inbox->try_recv()) {
        enqueue_only = enqueue_only && message->mode == ipc::OpenMode::Enqueue;
        std::move(message->paths.begin(), message->paths.end(), std::back_inserter(paths));
    }
    app.inbox.reset();
    if (paths.empty()) return;
    // Taken, but too late for this player: a new launch opens them once this process has ended.
    std::vector<std::string> args{"--after-pid", std::to_string(::getpid())};
    if (enqueue_only) args.emplace_back("--enqueue");
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    auto passed_on = [&]() -> orrisong::Status {
        if (!app.services.own_executable) return orrisong::fail("no executable path");
        TRY(const std::string exe, app.services.own_executable());
        TRY(const pid_t child, sys::spawn_process(exe, args));
        sys::reap_in_background(child);
        return {};
    }();
    if (passed_on) {
        log::info(kAppTarget, "files that came while closing passed to a new launch", {{"files", paths.size()}});
    } else {
        log::warn(kAppTarget, "files that came while closing not opened",
                  {{"files", paths.size()}, {"err", passed_on.error().text()}});
    }
}

}  // namespace skiffdeck
