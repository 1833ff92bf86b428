// Files from later launches: the single-instance server puts each hand-off into the inbox and
// wakes the GUI thread; the frame takes them all, in arrival order. A "play" hand-off replaces the
// queue only with what its scan finds (see take_queue_over); an "enqueue" one adds to it.
#include "app/app.h"
#include "app/open_paths.h"

namespace skiffdeck {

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

}  // namespace skiffdeck
