// The App: the player's whole application state, owned by the GUI thread from the moment the window
// shell has made the player window until it closes. No other thread touches it: workers reach it
// through channels and repaint requests only.
//
// The record is plain data grouped as the player's subsystems use it; its operations live in files
// named for their concern:
//   app_create.cpp   App::create (the constructor) and the repaint callbacks
//   status.cpp       the status line
//   window_mode.cpp  apply_window_mode
//   restart_for_pin.cpp  the pin, applied in place or through a relaunch
//   app_frame.cpp    the shell's per-frame entries: App::logic and App::ui
//   player_snapshot.cpp  the snapshot the player window's views draw from (player_snapshot.h)
//   frame_engine.cpp    App::logic's engine steps: xruns, events, bitrate
//   frame_library.cpp   App::logic's library steps: worker answers, the scan pipeline in order
//   frame_display.cpp   App::logic's spectrum smoothing and repaint schedule
//   engine_start.cpp ensure_engine
//   play_index.cpp   play_index: the one road by which a queue entry starts
//   open_paths.cpp   opening paths, scan threads, appending, removing and clearing the queue
//   actions.cpp      apply_action: the user's requests (actions.h; the keys: view_model/keyboard.h)
//   app_exit.cpp     App::on_exit, and App::on_display_lost
//   app_update.cpp   the update check's result, taken each frame
//   window_run.cpp   the window description and the run (create_app)
//   playlist_host.cpp   the playlist window: its description, report and following of the player
// The per-frame logic, the actions and the views add their own files beside these.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_library.h"
#include "app/app_services.h"
#include "app/capture.h"
#include "app/close_request.h"
#include "app/main_app_cell.h"
#include "app/playlist_host.h"
#include "audio/engine.h"
#include "common/channel.h"
#include "desktop/program.h"
#include "ipc/server.h"
#include "launch/restart.h"
#include "library/lyrics.h"
#include "library/queue.h"
#include "settings/config.h"
#include "shell/application.h"
#include "texts/language.h"
#include "ui/fonts.h"
#include "update/update_status.h"

namespace skiffdeck {

class EngineAhead;

inline constexpr std::string_view kAppTarget = "orrisong_skiffdeck::app";

// How long a status line is shown.
inline constexpr std::chrono::seconds kStatusLifetime{6};
// How long the App, when dropped, waits for its threads to end: a scan of a large folder or an
// update check may run on, and the process must not outlive its window by much.
inline constexpr std::chrono::milliseconds kThreadExitWait{500};
// How often an engine is started again while the sound server is away and the player should play.
inline constexpr std::chrono::seconds kOutputRetry{1};
// The compact window's fixed height: the 26-point title panel and the 128-point controls.
inline constexpr float kCompactHeight = 154.0f;
inline constexpr int kSpectrumBands = 32;
// The playlist window's viewport is named by this text.
inline constexpr std::string_view kPlaylistViewportName = "skiffdeck.playlist";

// The one transient line at the bottom of the player.
struct StatusMessage {
    std::string text;
    shell::Instant set_at;
};

// What belongs to the loaded track and goes with it. play_index starts it afresh and
// reset_track_state clears it, each in one assignment; the engine's and the workers' news fill it
// in between. The cover is not part of it: it is held for the entry it shows (`cover_id`), so
// starting that entry again keeps it and asks for nothing.
struct LoadedTrack {
    std::optional<uint64_t> duration_ms;       // from the entry's tags, then from the opened stream
    std::optional<std::string> stream_format;  // the codec label of the opened stream
    std::optional<uint32_t> kbps;              // the bitrate the playback last reached
    std::optional<float> seek_preview;         // the position fraction shown while the slider is held
    std::optional<Lyrics> lyrics;              // lines of the track's .lrc file
    // A seek sent to the engine that the shown position may not hold yet: the decoder thread applies
    // it without an event, so frames are asked for until it shows (or `until` passes).
    struct SeekWait {
        uint64_t target_ms = 0;  // where the engine puts the position (its clamp applied)
        shell::Instant until;
    };
    std::optional<SeekWait> seek_wait;
};

// What the start-up code hands to App::create, beside the UI context.
struct LaunchValues {
    Settings settings;
    std::vector<std::string> paths;      // opened to play, whatever the launch mode was
    bool restart_lost = false;           // a relaunch whose restart state was missing or unusable
    bool no_xwayland = false;            // always false here
    std::optional<Resume> resume;        // a restart state taken over by the launch
    std::optional<ipc::IpcServer> server;  // present when this process holds the single-instance socket
    std::shared_ptr<EngineAhead> engine_ahead;  // the engine the launch started beside the window, if any
    std::shared_ptr<CloseRequest> close_request;  // a termination signal's request to close, if watched
};

class App final : public shell::Application {
public:
    // Builds the App (never fails: every failure inside is logged or absorbed) and applies the
    // launch paths and the restart-lost flag.
    static std::unique_ptr<App> create(shell::UiContext& ctx, LaunchValues launch, AppServices services);

    // --- the shell's operations ---
    void logic(shell::UiContext& ctx) override;
    void ui(shell::UiContext& ctx) override;
    void save() override {}
    void on_exit() override;
    void on_display_lost() override;
    std::chrono::seconds auto_save_interval() const override { return std::chrono::seconds(30); }
    std::array<float, 4> clear_color() const override {
        return {8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f};
    }
    bool persist_ui_memory() const override { return true; }
    // Not while the frame drew text the fonts are still to bake at its size: a new window is shown
    // once its text is drawn crisp.
    bool ready_to_show() const override;

    // The App's threads (library workers, scans, the lookup, the update check, label refreshes).
    // First, so that it is dropped last, once the channels that end its workers have closed; it
    // waits kThreadExitWait for them, then leaves those still running to be joined when they end.
    orrisong::ThreadGroup threads{kThreadExitWait};

    // --- record, in the order the player's design lists it (fields of later subsystems are added
    //     by them beside their neighbours) ---
    Queue queue{false, RepeatMode::Off, 1};      // replaced by create with the settings' modes
    std::optional<uint64_t> current_id;          // entry last handed to the engine
    LoadedTrack track;                           // what belongs to it
    std::optional<uint64_t> cover_id;            // entry whose cover `cover` holds
    std::optional<uint64_t> cover_request_id;    // entry whose cover request is unanswered
    std::optional<size_t> selection;             // highlighted queue row
    Library library;                             // worker channels and scan bookkeeping
    shell::TextureHandle cover;                  // the cover texture, or none
    uint32_t cover_width_px = 0;                 // its size, kept with it
    uint32_t cover_height_px = 0;
    std::unique_ptr<audio::Engine> engine;       // started on demand by ensure_engine
    // Started by the launch, or on demand by ensure_engine, until its start has ended and the App
    // adopts it.
    std::shared_ptr<EngineAhead> engine_ahead;
    // Where playback stood when the sound server went away: the track stays loaded there, Play goes
    // on from it, and while it was playing an engine is started again in the background (every
    // kOutputRetry) until the server answers. Cleared by any other start or a Stop.
    struct LostOutput {
        uint64_t entry_id = 0;
        uint64_t position_ms = 0;
        bool resume = false;       // playing when lost, or Play pressed since
        shell::Instant retry_at;   // the next background start
    };
    std::optional<LostOutput> lost_output;
    // An engine started in the background after a lost output, with the lost track as its first
    // play; adopted by App::logic once its start has ended, so that the GUI thread never waits
    // for a server that does not answer.
    std::shared_ptr<EngineAhead> engine_restart;
    // The launch's first track, sent to the engine started ahead before the App existed, until the
    // first play_index claims it; while it waits, the engine's events wait in their channel.
    std::optional<audio::PlayRequest> ahead_play;
    std::optional<orrisong::Receiver<bool>> pin_probe;  // nothing on this platform fills it
    Settings settings;
    std::array<float, kSpectrumBands> spectrum_shown{};   // bar levels drawn
    std::array<float, kSpectrumBands> spectrum_target{};  // bar levels the drawn bars move toward
    std::optional<CaptureState> capture;         // armed by SKIFFDECK_CAPTURE_DIR
    std::optional<StatusMessage> status;
    std::optional<std::string> available_version;       // announced by the update check
    // The update check's channel: present from App::create while update checks were on, dropped
    // after its first message or once it closed.
    std::optional<orrisong::Receiver<update::UpdateStatus>> update_rx;
    // Starts the update thread: made by App::create while update checks are on, run by App::logic
    // once the first frame is on the screen, so that the check's program (which opens the TLS
    // libraries) never competes with the making of the window. Empty once run.
    std::function<void()> start_update_check;
    // A verified package that on_exit installs; dropped when update checks are switched off.
    std::optional<update::UpdateStatus::Ready> ready_update;
    shell::Instant spectrum_stepped_at;
    std::optional<shell::Instant> last_play_request;
    std::optional<uint64_t> play_group;          // the hand-off group of the last "play" message
    // Files from later launches (the single-instance server's inbox); present while this process
    // holds the socket.
    std::optional<orrisong::Receiver<ipc::IncomingFiles>> inbox;
    // The single-instance server's accept thread: it serves the socket as long as the App lives.
    std::unique_ptr<ipc::ServerThread> ipc_accepting;
    shell::UiContext* ctx = nullptr;             // the window shell's context; outlives the App
    std::unique_ptr<ui::Fonts> fonts;            // none: the views draw with ImGui's own font
    std::shared_ptr<MainAppCell> main_app = std::make_shared<MainAppCell>();
    std::shared_ptr<CloseRequest> close_request;  // set by a termination signal; closes the window
    uint64_t play_generation = 0;
    uint64_t failures = 0;
    // Tracks in a row, since the last one the user started, that failed or ended without a sound;
    // once a whole cycle of the queue did so, playback stops instead of going round again.
    uint64_t silent_tracks = 0;
    uint64_t continued_generation = 0;  // the generation the last automatic move-on started
    uint64_t opened_generation = 0;
    uint64_t pending_start_ms = 0;
    uint64_t scan_epoch = 0;
    uint64_t xruns_seen = 0;
    std::optional<ImVec2> playlist_placement;
    PlaylistFollow playlist_follow;              // where the playlist window sits beside the player
    bool first_frame_done = false;
    bool minimized = false;
    bool hidden = false;                          // nobody can see the player window (minimized, covered)
    bool settings_open = false;
    bool play_when_ready = false;
    bool no_xwayland = false;
    bool restarting = false;
    bool closing = false;                        // the window was asked to close from outside
    audio::PlaybackState state = audio::PlaybackState::Stopped;
    Language language = Language::En;

    // The seams the App was built with (engine start, workers, lookup, update check, ...).
    AppServices services;

private:
    App() = default;
};

// Replaces the status line and asks for the frame that removes it kStatusLifetime later.
void set_status(App& app, std::string text);
// Whether a status line set at `set_at` is still shown at `now` (a clock that went backwards
// still shows it).
bool status_is_live(shell::Instant set_at, shell::Instant now);
// Removes the status line once its time is over; until then asks again, each frame, for the
// frame that will remove it.
void expire_status(App& app);

// Where an engine command goes: the running engine, else the engine being started. A start runs in
// the background (EngineAhead), so that the GUI thread never waits for the sound server: the output
// thread opens the device, then the decoder thread starts and gets the saved volume as its first
// command, then the commands sent meanwhile, in order. The App adopts the engine once the start has
// ended (here, or in follow_engine_start). None when it cannot start; the failure is logged (ERROR
// "audio engine unavailable") and shown ("Audio unavailable: {e}"), and the next call tries again
// from the beginning.
audio::CommandSink* ensure_engine(App& app);
// Adopts the engine being started once its start has ended (App::logic, before the engine's
// events). A start that failed is reported as ensure_engine reports it, and what was waiting for it
// stops.
void follow_engine_start(App& app);

// Starts queue entry `index` at `start_ms` (paused there unless `play`): a new play generation,
// the per-track state reset, the entry's lyrics loaded, Play sent, its cover asked for.
// `keep_history`: the start steps back or repeats. Does nothing for an index past the end or
// while the engine cannot start.
void play_index(App& app, size_t index, uint64_t start_ms, bool play, bool keep_history);

// The position the player shows: the start position while a new track opens, 0 without an
// engine, else what the engine has played.
uint64_t current_position_ms(const App& app);

// The play state handed over to another process (the main application, a relaunched player):
// nothing loaded when stopped or ended; else loaded at current_position_ms, playing when it plays
// or, for a track still opening, when it was asked to play.
struct HandOverPlayState {
    bool loaded = false;
    bool playing = false;
    uint64_t position_ms = 0;
};
HandOverPlayState hand_over_play_state(const App& app);

// Appends scan results as queue entries (each asked about by ask_for_metadata); with nothing found
// shows "No supported audio files" when `report_empty`; with `play` starts the first new entry when
// nothing is loading, playing or paused.
void append_tracks(App& app, std::vector<std::string> items, bool report_empty, bool play);
// Sends the metadata worker a request for each entry not asked about yet, in queue order, while
// fewer than kMetadataRequestsInFlight are unanswered. An entry whose request cannot be sent (the
// worker has gone) stays without tags.
void ask_for_metadata(App& app);
// Says in the status line that a scan left `left_out` playlist entries out past the playlists'
// cap; nothing when it left none out.
void report_entries_left_out(App& app, uint64_t left_out);
// Empties the queue and makes every scan and engine event in flight stale.
void clear_queue(App& app);
// The tracks of job `job_id`, of the "play" hand-off group `group`, take the queue's place: unless
// an earlier job of the group did so already, the queue is emptied and playback stopped, and
// results of older jobs (still being appended, or arriving late) are dropped; newer jobs stay.
// Newer jobs that went ahead of this one (it outlasted the head wait) have added tracks already:
// those, and what of them was still to be appended, come back as one result that the caller
// appends after this job's own tracks.
std::optional<library::LibraryEvent::ScanDone> take_queue_over(App& app, uint64_t group, uint64_t job_id);
// Removes queue entry `index` (nothing for an index past the end; the selection still follows);
// removing the loaded entry stops it. The selection follows its row.
void remove_entry(App& app, size_t index);
// Every queue entry's path made absolute without touching the file (an empty path, or one that
// cannot be made absolute, stays as it is), so that index i of the list is entry i.
std::vector<std::string> queue_paths(const App& app);
// Forgets what belonged to the loaded track: `track`, and the cover with `cover_id`.
void reset_track_state(App& app);
// Frees the cover texture and forgets its size; `cover_id` is left to the caller.
void release_cover(App& app);
// Starts one scan thread for `job`; fails with the system's reason, changing nothing.
orrisong::Status spawn_scan_thread(App& app, library::ScanJob job);

// App::logic's steps, in the order it runs them.
void drain_engine_events(App& app);
// After a lost output: starts an engine in the background when one is due, adopts it once its start
// has ended and goes on from the lost position (App::logic, after the engine's events).
void follow_lost_output(App& app);
// Play while the output is lost: goes on from the lost position as soon as an engine starts.
void resume_lost_output(App& app);
void drain_library_events(App& app);
// Lets go of the launch's first track when every scan is applied and none claimed it.
void drop_unclaimed_ahead_play(App& app);
void follow_bitrate(App& app);
// Whether the decoder should analyse the spectrum: it is shown, the settings are not in its place,
// and the player window can be seen.
bool spectrum_wanted(const App& app);
// Follows whether the player window can be seen; while it cannot, nothing animates (the spectrum,
// the title and the lyric line ask for no frames) and the decoder analyses no spectrum.
void follow_visibility(App& app, bool hidden);
// Smooths the spectrum bars one step; true while the frame needs animation.
bool step_spectrum(App& app);
void schedule_repaint(App& app, bool needs_animation);
// Takes every message of the single-instance inbox without waiting and opens its files
// (App::logic, each frame); a taken message brings the player window forward.
void receive_incoming_files(App& app, shell::UiContext& ctx);
// The player is closing: the single-instance socket closes (later launches start a player of their
// own rather than hand their files to this one), and files answered since the last frame go to a
// new launch of the program, which waits until this process has ended (App::on_exit, right after
// the exit save).
void stop_serving(App& app);

// Takes the update check's result, if one has come, without waiting (App::logic, each frame).
void receive_update_status(App& app);

// The player window's size limits and level for the current mode; with `resize` also its size.
void apply_window_mode(App& app, shell::UiContext& ctx, bool resize);

// Whether a window of `size` shows a `saved` size that is larger than the usable area `work_area` on
// some side, cut to that area (within a point): the shell opens and resizes no window beyond it. Such
// a size is not recorded over the saved one, which a larger screen shows again; any other size is
// the user's.
bool is_saved_size_cut_to_screen(ImVec2 size, ImVec2 saved, const std::optional<shell::Rect>& work_area);

// Where a window whose outer rectangle is `window` goes to lie inside `area`: moved no further than
// it must on each axis, at the area's start on an axis where it is larger than the area.
ImVec2 moved_into(const shell::Rect& window, const shell::Rect& area);

// A player window that no screen shows any more (the monitor it was on was turned off or unplugged,
// the screen was made smaller) is moved into the usable area of the nearest screen: without a frame
// it has no title bar for the window manager's own move, and a window manager need not bring it
// back. A minimized window is left as it is. App::logic, each frame.
void keep_player_on_screen(shell::UiContext& ctx, const shell::ViewportInfo& info);

// Stores the pin (always on top) and saves it, then applies it to the running window when `xwayland`
// equals the App's `no_xwayland`; otherwise hands the play state over to a new copy of the program
// through a restart-state file and closes the window. A failed relaunch turns the pin back and says
// so in the status line.
void restart_for_pin(App& app, shell::UiContext& ctx, bool pin, bool xwayland);

}  // namespace skiffdeck
