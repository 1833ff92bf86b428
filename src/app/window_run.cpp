#include "app/window_run.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <memory>

#include "audio/open_ahead.h"
#include "audio/playback_track.h"
#include "common/log.h"
#include "desktop/app_icon.h"
#include "desktop/program.h"
#include "library/scan.h"
#include "scanner/extract.h"
#include "sys/termination_signals.h"

namespace skiffdeck {
namespace log = orrisong::log;

namespace {
// How long the window waits for the engine started ahead before its libraries load.
constexpr std::chrono::milliseconds kEngineHeadStart{50};
}  // namespace

shell::WindowOptions window_options(const Settings& settings) {
    shell::WindowOptions options;
    shell::ViewportBuilder& v = options.viewport;
    v.title = std::string(kPlayerTitle);
    v.app_id = std::string(kApplicationId);
    if (settings.expanded) {
        v.inner_size = ImVec2(settings.expanded_size.width, settings.expanded_size.height);
        v.max_inner_size = ImVec2(8192, 8192);
    } else {
        v.inner_size = ImVec2(settings.compact_width, kCompactHeight);
        v.max_inner_size = ImVec2(8192, kCompactHeight);
    }
    v.min_inner_size = ImVec2(320, kCompactHeight);
    v.decorations = false;
    v.drag_and_drop = true;
    v.level = settings.always_on_top ? shell::WindowLevel::AlwaysOnTop : shell::WindowLevel::Normal;
    return options;
}

orrisong::Result<shell::RgbaImage> decode_app_icon() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::span<const uint8_t> png = app_icon_png();
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return orrisong::fail(std::string("icon: ") + image.message);
    // The icon is ours and small; a picture of another size is a build fault, not something to show.
    if (image.width != 128 || image.height != 128) {
        png_image_free(&image);
        return orrisong::fail("icon: not 128 x 128");
    }
    image.format = PNG_FORMAT_RGBA;
    shell::RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
        return orrisong::fail(std::string("icon: ") + image.message);
    return out;
}

shell::AppCreator make_app_creator(LaunchPlan plan, Settings settings, AppServices services,
                                   std::optional<ipc::IpcServer> server, std::shared_ptr<EngineAhead> engine_ahead,
                                   std::shared_ptr<CloseRequest> close_request) {
    // The shell calls the creator once; what it captured moves into the App then.
    auto captured = std::make_shared<std::tuple<LaunchPlan, Settings, AppServices, std::optional<ipc::IpcServer>,
                                                std::shared_ptr<EngineAhead>, std::shared_ptr<CloseRequest>>>(
        std::move(plan), std::move(settings), std::move(services), std::move(server), std::move(engine_ahead),
        std::move(close_request));
    return [captured](shell::CreationContext& creation) -> std::unique_ptr<shell::Application> {
        auto& [plan, settings, services, server, engine_ahead, close_request] = *captured;
        LaunchValues launch{std::move(settings), std::move(plan.paths), plan.restart_lost, false,
                            std::move(plan.resume), std::move(server), std::move(engine_ahead),
                            std::move(close_request)};
        auto app = App::create(creation.ui, std::move(launch), std::move(services));
        const auto elapsed = std::chrono::steady_clock::now() - plan.start_instant;
        const long long elapsed_ms =
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        log::info(kMainTarget, "window ready", {{"elapsed_ms", elapsed_ms}});
        return app;
    };
}

// Whether the launch starts an engine before its window (see start_engine_ahead).
bool launch_starts_engine(const LaunchPlan& plan, const AppServices& services) {
    return !plan.paths.empty() && !plan.resume && services.start_engine;
}

std::shared_ptr<EngineAhead> start_engine_ahead(const LaunchPlan& plan, const Settings& settings,
                                                const AppServices& services,
                                                std::shared_ptr<sys::AudioHost> host) {
    if (!launch_starts_engine(plan, services)) return nullptr;
    audio::EngineStartOptions options;
    options.host = std::move(host);
    options.volume = settings.volume;
    options.show_spectrum = settings.show_spectrum;
    // A file the scan takes as a track is the queue's first entry, and the launch plays it: it opens
    // while the engine starts and plays as soon as the engine runs; the App's first play claims it.
    // A folder or playlist is walked first.
    const std::string& first = plan.paths.front();
    std::optional<audio::PlayRequest> first_play;
    std::error_code ec;
    if (std::filesystem::is_regular_file(first, ec) && !library::is_playlist_path(first) &&
        orrisong::scanner::is_indexable(first)) {
        audio::OpenAhead ahead = audio::start_open_ahead(audio::playback_track_opener(), first);
        options.opener = std::move(ahead.opener);
        options.pending_open = std::move(ahead.pending);
        first_play = audio::PlayRequest{first, EngineAhead::kFirstPlayGeneration, 0, true};
    }
    // The engine's threads start from here: a thread started only to start them would first have to
    // be scheduled itself.
    if (services.launch_engine)
        return EngineAhead::begin_launched(services.launch_engine, std::move(options), std::move(first_play));
    return EngineAhead::begin(services.start_engine, std::move(options), std::move(first_play));
}

std::shared_ptr<sys::AudioHost> connect_ahead(const LaunchPlan& plan, const AppServices& services) {
    if (!launch_starts_engine(plan, services) || !services.audio_host) return nullptr;
    std::shared_ptr<sys::AudioHost> host = services.audio_host();
    if (host) host->connect_ahead();
    return host;
}

orrisong::Result<void, shell::ShellError> run_player_window(LaunchPlan plan, AppServices services) {
    // The engine starts first: its connection to the sound server and the open of the first track
    // run while the rest of the launch does. The connection, the longest of its steps, begins
    // before anything else.
    std::shared_ptr<sys::AudioHost> host = connect_ahead(plan, services);
    Settings settings = load_settings(RefusedFile::MoveAside);
    std::shared_ptr<EngineAhead> engine_ahead = start_engine_ahead(plan, settings, services, std::move(host));

    shell::WindowOptions options = window_options(settings);
    // The window's libraries are mapped once the launch's first sound is under way, or after
    // kEngineHeadStart at the latest: mapping and relocating them meanwhile holds up the engine's
    // start (new threads wait for the loader, the sound-server connection for the address space) by
    // several milliseconds, while the window waits about as long. The icon's decoder (libpng, opened
    // when first called) is one of them. The signal watch's and the single-instance server's threads
    // start after that wait too: started beside the engine's threads, they held its connection and
    // so its first sound up by one to two milliseconds. Until then a termination signal ends the
    // process at once (nothing it could save has changed yet), and a launch that hands its files over
    // meanwhile waits in the socket's backlog.
    if (engine_ahead) engine_ahead->wait_under_way(kEngineHeadStart);

    // SIGTERM, SIGINT and SIGHUP close the window as its close button does, from now on.
    auto close_request = std::make_shared<CloseRequest>();
    auto signals = sys::TerminationWatch::start([close_request](int signal_number) {
        log::info(kMainTarget, "closing on a termination signal", {{"signal", sys::signal_name(signal_number)}});
        close_request->request();
    });
    if (!signals) log::warn(kMainTarget, "termination signals not watched", {{"err", signals.error().text()}});

    std::optional<ipc::IpcServer> server;
    if (plan.socket) {
        ipc::IpcServerOptions server_options;
        server_options.name = plan.socket->name;
        auto served = ipc::serve_single_instance(std::move(plan.socket->listener), std::move(server_options));
        plan.socket.reset();
        if (served)
            server = std::move(*served);
        else
            log::warn(kMainTarget, "single-instance socket unavailable; running standalone",
                      {{"error", served.error().text()}});
    }
    auto icon = decode_app_icon();
    if (icon)
        options.icon = std::move(*icon);
    else
        log::warn(kMainTarget, "app icon not loaded", {{"err", icon.error().text()}});
    log::info(kMainTarget, "starting Orrisong Skiffdeck", {{"version", kProgramVersion}, {"files", plan.paths.size()}});
    return shell::run_window(std::string(kPlayerTitle), options,
                             make_app_creator(std::move(plan), std::move(settings), std::move(services),
                                              std::move(server), std::move(engine_ahead), std::move(close_request)));
}

}  // namespace skiffdeck
