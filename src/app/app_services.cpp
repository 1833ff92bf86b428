/*
 * Builds the table of real entry points through which the App reaches its workers, scans, dialogs,
 * updates and audio engine. Most slots take a function directly or through a thin lambda that
 * adapts argument order or result type; the engine slots also complete the options they are given.
 * Filling the table starts nothing: threads and the engine start only when a slot is called.
 */
#include "app/app_services.h"

#include "app/actions.h"
#include "audio/playback_track.h"
#include "common/log.h"
#include "common/thread_group.h"
#include "desktop/orrisong.h"
#include "library/artwork_worker.h"
#include "library/metadata_worker.h"
#include "library/scan.h"
#include "sys/audio/audio_device.h"
#include "sys/executable.h"
#include "ui/theme.h"
#include "update/check_process.h"
#include "update/update_check.h"

namespace skiffdeck {

RepaintCallback repaint_callback(const shell::UiContext& ctx) {
    // The lambda keeps the waker rather than the context, so worker threads can hold the callback
    // without a reference to the context.
    return [waker = ctx.waker()] { waker.request_repaint(); };
}

namespace {

orrisong::Status spawn_thread(orrisong::ThreadGroup& owner, std::string name, std::function<void()> body) {
    auto started = owner.spawn(std::move(name), std::move(body));
    // Only the error's text is passed on, which callers log or replace with a fallback of their
    // own.
    if (!started) return orrisong::fail(started.error().message());
    return {};
}

// The player's fonts for the interface language, and its theme on the player window's context.
std::unique_ptr<ui::Fonts> install_visuals(shell::UiContext& ctx, Language language) {
    const auto info = ctx.viewport_info(shell::ViewportId::root());
    // With no viewport info, or a scale of zero or below, the fonts are baked at 1.0; a reported
    // 1.5 is used as it is.
    const float pixels_per_point = info && info->pixels_per_point > 0 ? info->pixels_per_point : 1.0f;
    const std::vector<std::string_view> texts = ui::interface_texts(language);
    auto fonts = ui::Fonts::create(ctx.font_atlas(), ui::load_font_definitions(), texts, pixels_per_point);
    if (ImGui::GetCurrentContext() != nullptr) {  // a context without ImGui (a test's) draws nothing
        ui::install_theme(ImGui::GetStyle());
        ImGui::GetIO().FontGlobalScale = fonts->font_global_scale();
    }
    return fonts;
}

}  // namespace

AppServices default_app_services() {
    AppServices s;
    s.spawn_thread = spawn_thread;
    s.install_visuals = install_visuals;
    s.apply_action = apply_action;
    s.metadata_worker = [](orrisong::Receiver<library::MetadataRequest> requests,
                           orrisong::Sender<library::LibraryEvent> events, RepaintCallback repaint) {
        library::metadata_thread(std::move(requests), std::move(events), std::move(repaint));
    };
    s.artwork_worker = [](orrisong::Receiver<library::MetadataRequest> requests,
                          orrisong::Sender<library::LibraryEvent> events, RepaintCallback repaint) {
        library::artwork_thread(std::move(requests), std::move(events), std::move(repaint));
    };
    s.scan_paths = library::scan_paths;
    s.scan_thread = [](library::ScanJob job, orrisong::Sender<library::LibraryEvent> events, RepaintCallback repaint) {
        library::scan_thread(std::move(events), std::move(job), std::move(repaint));
    };
    s.find_main_app = [] {
        const auto exe = main_app::find_main_app();
        return exe ? std::optional<std::string>(exe->string()) : std::nullopt;
    };
    s.open_files_dialog = [](const sys::FileDialogRequest& request) { return sys::open_files_dialog(request); };
    s.hand_off = [](const std::string& exe, const orrisong::handoff::HandoffState& state) {
        return main_app::hand_off_to_main_app(exe, state);
    };
    s.own_executable = sys::plain_exe_path;
    s.update_thread = update::update_thread_in_process_of_its_own;
    s.spawn_installer = update::spawn_installer;
    s.audio_host = sys::pulse_audio_host;
    // Fills only empty fields, so a sound server connection the caller already began is kept. Both
    // ways of starting the engine share it and so get the same defaults.
    auto fill_in = [](audio::EngineStartOptions& options) {
        if (!options.host) options.host = sys::pulse_audio_host();
        if (!options.opener) options.opener = audio::playback_track_opener();
    };
    s.start_engine = [fill_in](audio::EngineStartOptions options) {
        fill_in(options);
        return audio::start_engine(std::move(options));
    };
    s.launch_engine = [fill_in](audio::EngineStartOptions options) {
        fill_in(options);
        // The first half runs here, before the second is returned. std::function needs a copyable
        // callable, so the launch sits behind a shared_ptr and copies of the second half refer to
        // the same launch.
        auto launched = std::make_shared<orrisong::Result<audio::EngineLaunch>>(audio::launch_engine(std::move(options)));
        return [launched]() -> orrisong::Result<std::unique_ptr<audio::Engine>> {
            // A first half that failed is reported only here, when the caller asks for the engine.
            if (!*launched) return orrisong::fail(launched->error());
            return (*launched)->finish();
        };
    };
    return s;
}

}  // namespace skiffdeck
