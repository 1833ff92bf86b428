// The seams of the App: what it starts or calls in the player's other subsystems, gathered so that
// tests give fakes (a thread starter that fails, a lookup that answers at once) and each subsystem
// plugs its real entry in default_app_services() when it lands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "common/channel.h"
#include "common/result.h"
#include "common/thread_group.h"
#include "handoff/handoff_file.h"
#include "library/library_event.h"
#include "library/scan.h"
#include "library/scan_job.h"
#include "shell/ui_context.h"
#include "sys/file_dialog.h"
#include "texts/language.h"
#include "ui/fonts.h"
#include "update/install_on_exit.h"
#include "update/update_status.h"
#include "view_model/ui_action.h"

namespace skiffdeck {

class App;

// Wakes the GUI thread from any thread; a no-op once the window has closed.
using RepaintCallback = std::function<void()>;
// A repaint callback on the context's waker (an immediate repaint of the player window).
RepaintCallback repaint_callback(const shell::UiContext& ctx);

struct AppServices {
    // Starts a thread that `owner` joins (the App's threads); unnamed when `name` is empty. Fails
    // with the system's error text when no thread can be started.
    std::function<orrisong::Status(orrisong::ThreadGroup& owner, std::string name, std::function<void()> body)>
        spawn_thread;
    // Fonts, visuals and styles on the UI context, before the first frame: returns the fonts baked
    // for the interface language (none: the views draw with ImGui's own font).
    std::function<std::unique_ptr<ui::Fonts>(shell::UiContext&, Language)> install_visuals;
    // Applies one user action: the shortcuts of the frame, and after both windows are drawn the
    // actions their views appended. apply_action (actions.h); a test may watch them instead.
    std::function<void(App&, shell::UiContext&, UiAction)> apply_action;
    // Bodies of the library workers "skiffdeck-metadata" and "skiffdeck-artwork": each serves the
    // requests of its channel until it closes, answers on the library event channel and calls the
    // repaint callback after each message it sends.
    using LibraryWorker = std::function<void(orrisong::Receiver<library::MetadataRequest>,
                                             orrisong::Sender<library::LibraryEvent>, RepaintCallback)>;
    LibraryWorker metadata_worker;
    LibraryWorker artwork_worker;
    // Body of a scan thread "skiffdeck-scan": scans the job's paths, always answers with one
    // LibraryEvent::ScanDone (empty when the scan failed), then calls the repaint callback.
    std::function<void(library::ScanJob, orrisong::Sender<library::LibraryEvent>, RepaintCallback)> scan_thread;
    // The scan itself, run on the GUI thread when no scan thread can be started.
    library::ScanFunction scan_paths;
    // Body of the lookup thread: the executable of an installed main application that takes a
    // hand-off, or none.
    std::function<std::optional<std::string>()> find_main_app;
    // Body of the unnamed update thread, started only while update checks are on: it sends at most
    // one status and asks for a frame.
    std::function<void(orrisong::Sender<update::UpdateStatus>, RepaintCallback)> update_thread;
    // Starts a ready update's installer at exit, without waiting for it.
    update::Spawner spawn_installer;
    // The native open-files dialog: the chosen paths, none when cancelled, an error when no dialog
    // can be shown. Holds the frame until it closes.
    std::function<orrisong::Result<std::optional<std::vector<std::string>>>(const sys::FileDialogRequest&)>
        open_files_dialog;
    // Writes the hand-off file and starts the main application `exe` with it, without waiting.
    std::function<orrisong::Status(const std::string& exe, const orrisong::handoff::HandoffState&)> hand_off;
    // The path of the executable the user starts, which a restart for the pin runs again.
    std::function<orrisong::Result<std::string>()> own_executable;
    // Starts the audio engine, waiting for the sound server (ensure_engine runs it on a thread of its
    // own, started through spawn_thread as "skiffdeck-engine-ahead"). The options carry the repaint callback,
    // the volume and the spectrum flag; the default fills in the sound server and the track opener
    // where they are empty.
    std::function<orrisong::Result<std::unique_ptr<audio::Engine>>(audio::EngineStartOptions)> start_engine;
    // The same start in two halves, for the launch's engine started before the window (see
    // EngineAhead::begin_launched): the first starts the engine's threads and returns at once with
    // the second, which waits for the sound server. Where empty, start_engine serves.
    std::function<std::function<orrisong::Result<std::unique_ptr<audio::Engine>>()>(audio::EngineStartOptions)>
        launch_engine;
    // The output layer for the launch's engine, which starts connecting to it before anything else
    // (see run_player_window). Where empty, that engine's start fills one in as any other.
    std::function<std::shared_ptr<sys::AudioHost>()> audio_host;
};

// The player's real entries.
AppServices default_app_services();

}  // namespace skiffdeck
