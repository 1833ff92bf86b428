// The seams of the App: what it starts or calls in the player's other subsystems, gathered so that
// tests give fakes (a thread starter that fails, a lookup that answers at once) and each subsystem
// plugs its real entry in default_app_services() when it lands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/engine.h"
#include "common/channel.h"
#include "common/result.h"
#include "shell/ui_context.h"
#include "update/install_on_exit.h"
#include "update/update_status.h"

namespace skiffdeck {

class App;

// Wakes the GUI thread from any thread; a no-op once the window has closed.
using RepaintCallback = std::function<void()>;
// A repaint callback on the context's waker (an immediate repaint of the player window).
RepaintCallback repaint_callback(const shell::UiContext& ctx);

struct AppServices {
    // Starts a thread that nothing joins; unnamed when `name` is empty. Fails with the system's
    // error text when no thread can be started.
    std::function<orrisong::Status(std::string name, std::function<void()> body)> spawn_detached;
    // Fonts, visuals and styles on the UI context, before the first frame.
    std::function<void(shell::UiContext&)> install_visuals;
    // Bodies of the library workers "skiffdeck-metadata" and "skiffdeck-artwork": each serves its
    // requests and calls the repaint callback after each message it sends.
    std::function<void(RepaintCallback)> metadata_worker;
    std::function<void(RepaintCallback)> artwork_worker;
    // Body of the lookup thread: the executable of an installed main application that takes a
    // hand-off, or none.
    std::function<std::optional<std::string>()> find_main_app;
    // Body of the unnamed update thread, started only while update checks are on: it sends at most
    // one status and asks for a frame.
    std::function<void(orrisong::Sender<update::UpdateStatus>, RepaintCallback)> update_thread;
    // Starts a ready update's installer at exit, without waiting for it.
    update::Spawner spawn_installer;
    // Starts the audio engine (ensure_engine calls it).
    std::function<orrisong::Result<std::unique_ptr<audio::Engine>>(audio::EngineStartOptions)> start_engine;
};

// The player's real entries.
AppServices default_app_services();

}  // namespace skiffdeck
