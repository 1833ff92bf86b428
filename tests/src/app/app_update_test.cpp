/*
 * Drives the App through both ends of a self-update: a check's result that arrives over a channel
 * while frames are drawn, and the installer that on_exit starts. UpdateHarness replaces the thread
 * and installer services, so a test holds the sending end of the channel and decides between two
 * frames what arrives. A check needs two frames before its sender exists, and one more after a
 * send for the App to read the result. The exit tests skip the check: they put a ready package
 * into the App by hand and look at what is saved and released when the installer starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/app.h"
#include "audio/engine.h"
#include "common/files.h"
#include "common/log.h"
#include "shell/testing/headless_ui.h"
#include "support/fake_audio.h"
#include "support/fake_installer.h"
#include "support/test_support.h"

using namespace skiffdeck;
using shell::testing::HeadlessUi;
namespace fs = std::filesystem;

namespace {

using update::InstallKind;
using update::UpdateStatus;

Settings checking_settings() {
    Settings s;
    s.check_updates = true;
    s.language = "en";
    return s;
}

// Threads run at once on the calling thread; the update thread only hands its sender to the test.
struct UpdateHarness {
    // Empty until the App starts a check, so it also shows whether one was started. Resetting it
    // closes the channel.
    std::optional<orrisong::Sender<UpdateStatus>> sender;
    std::vector<std::pair<fs::path, std::vector<std::string>>> installers;
    std::function<void()> on_install;  // runs when the installer is started

    // The functions returned here capture this, so the harness must stay in place and outlive the
    // App. The tests declare it before the App for that reason.
    AppServices services() {
        AppServices s = default_app_services();
        // The workers' bodies would wait on their channels: threads here run at once.
        s.metadata_worker = s.artwork_worker = [](auto&&...) {};
        s.spawn_thread = [](orrisong::ThreadGroup&, std::string, std::function<void()> body) -> orrisong::Status {
            body();
            return {};
        };
        s.update_thread = [this](orrisong::Sender<UpdateStatus> tx, RepaintCallback repaint) {
            // This copy keeps the channel open after the update thread's body has returned.
            // Without it the App would find the channel closed at its next read.
            sender = tx;
            repaint();
        };
        s.spawn_installer = [this](const fs::path& program, const std::vector<std::string>& args) {
            // The hook runs before the process is started, so it sees the state the App had
            // reached when it asked for the installer.
            if (on_install) on_install();
            installers.emplace_back(program, args);
            return update::spawn_installer(program, args);
        };
        return s;
    }
};

UpdateStatus ready(const fs::path& package) { return UpdateStatus::Ready{"1.7.0", package, InstallKind::Windows{}}; }

TEST(AppUpdate, TheFirstResultIsShownAndKeptAndTheChannelLetGo) {
    struct Case { UpdateStatus status; std::string line; bool available; bool ready; };
    const Case cases[] = {
        {UpdateStatus::Available{"1.7.0"}, "Skiffdeck 1.7.0 is available", true, false},
        {ready("/cache/skiffdeck-1.7.0-setup.exe"), "Skiffdeck 1.7.0 will be installed when you close it", false, true},
    };
    // Each case needs an App of its own, because the first result ends the channel.
    for (const auto& c : cases) {
        HeadlessUi ui;
        UpdateHarness harness;
        auto app = App::create(ui.ctx(), LaunchValues{checking_settings(), {}, false, false}, harness.services());
        ASSERT_TRUE(app->update_rx.has_value());
        ui.frame(*app);
        ui.frame(*app);  // the check starts once the first frame is shown; nothing has come yet
        ASSERT_TRUE(harness.sender.has_value());
        EXPECT_TRUE(app->update_rx.has_value());
        EXPECT_FALSE(app->status.has_value());

        // send tells whether a receiver still exists: true here, and false for the second send
        // below, once the App has dropped its end.
        ASSERT_TRUE(harness.sender->send(c.status));
        ui.frame(*app);
        ASSERT_TRUE(app->status.has_value());
        EXPECT_EQ(app->status->text, c.line);
        // The two outcomes exclude each other: an available version leaves ready_update empty, and
        // a ready package leaves available_version empty.
        EXPECT_EQ(app->available_version.has_value(), c.available);
        EXPECT_EQ(app->ready_update.has_value(), c.ready);
        if (c.ready) {
            EXPECT_EQ(app->ready_update->package, fs::path("/cache/skiffdeck-1.7.0-setup.exe"));
        }
        EXPECT_FALSE(app->update_rx.has_value());
        EXPECT_FALSE(harness.sender->send(UpdateStatus::Available{"9.9.9"}));  // nobody listens any more
    }
}

TEST(AppUpdate, AResultAfterChecksWereSwitchedOffAndAClosedChannelChangeNothing) {
    for (bool closed : {false, true}) {
        HeadlessUi ui;
        UpdateHarness harness;
        auto app = App::create(ui.ctx(), LaunchValues{checking_settings(), {}, false, false}, harness.services());
        ui.frame(*app);
        ui.frame(*app);  // the check starts
        if (closed) {
            harness.sender.reset();  // the thread ended without a result
        } else {
            // The setting changes while the check is under way, so the next frame finds a result
            // waiting although checks are now off. It has to drop both the result and the channel.
            app->settings.check_updates = false;
            harness.sender->send(ready("/cache/p.exe"));
        }
        ui.frame(*app);
        EXPECT_FALSE(app->update_rx.has_value()) << closed;
        EXPECT_FALSE(app->ready_update.has_value()) << closed;
        EXPECT_FALSE(app->available_version.has_value()) << closed;
        EXPECT_FALSE(app->status.has_value()) << closed;
    }

    // With checks off from the start, the second frame, where a check would begin, starts no
    // update thread, so the sender stays empty.
    HeadlessUi ui;
    UpdateHarness harness;
    Settings off = checking_settings();
    off.check_updates = false;
    auto app = App::create(ui.ctx(), LaunchValues{off, {}, false, false}, harness.services());
    ui.frame(*app);
    ui.frame(*app);
    EXPECT_FALSE(app->update_rx.has_value());
    EXPECT_FALSE(harness.sender.has_value());
}

// Exit runs with a settings folder of its own and a real engine on a fake output device.
class AppExit : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string at once, since setenv may invalidate the pointer that getenv
        // returned.
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) saved_config_ = saved;
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        installer_ = test_support::write_fake_installer(packages_.path(), "skiffdeck-1.7.0-setup.exe");
    }
    void TearDown() override {
        // The variable belongs to the whole process, so later tests would inherit this fixture's
        // folder without this. One that was not set before is unset again, not left empty.
        if (saved_config_) setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
    }

    // Checks are off so that only the test itself fills ready_update. The engine is put into the
    // App directly, on host_, so that its release can be counted there. A failed start is reported
    // but still returns an App, one without an engine.
    std::unique_ptr<App> make_app(UpdateHarness& harness) {
        Settings s = checking_settings();
        s.check_updates = false;
        auto app = App::create(ui_.ctx(), LaunchValues{s, {}, false, false}, harness.services());
        auto engine = audio::start_engine({host_, [] {}, audio::TrackOpener(), 1.0f, true});
        EXPECT_TRUE(engine);
        if (engine) app->engine = std::move(*engine);
        app->settings.volume = 0.25f;  // changed in memory only until exit
        return app;
    }

    fs::path settings_file() const { return config_.path() / "orrisong-skiffdeck" / "settings.json"; }
    // Searches for the volume that make_app set in memory, so a match proves that on_exit wrote
    // the file. The text includes the space after the colon and thus depends on how the writer
    // formats its output.
    bool settings_saved() const {
        auto text = orrisong::read_regular_file(settings_file(), 1 << 20);
        return text && text->find("\"volume\": 0.25") != std::string::npos;
    }
    // The count must be exactly one, so this holds only while host_ has served a single engine.
    bool engine_released() const { return host_->control()->streams_released == 1; }

    test_support::TempDir config_, packages_;
    std::optional<std::string> saved_config_;
    fs::path installer_;
    HeadlessUi ui_;
    std::shared_ptr<test_support::FakeAudioHost> host_ = std::make_shared<test_support::FakeAudioHost>();
};

TEST_F(AppExit, SavesTheSettingsThenStopsTheEngineThenStartsTheInstaller) {
    UpdateHarness harness;
    auto app = make_app(harness);
    app->ready_update = *ready(installer_).as<UpdateStatus::Ready>();
    bool saved_first = false, engine_stopped_first = false;
    // The hook only records what it sees; both flags stay false if the installer is never started.
    harness.on_install = [&] {
        saved_first = settings_saved();
        engine_stopped_first = engine_released();
    };
    orrisong::log::Capture logs;
    app->on_exit();

    ASSERT_EQ(harness.installers.size(), 1u);
    EXPECT_EQ(harness.installers[0].first, installer_);
    EXPECT_EQ(harness.installers[0].second, (std::vector<std::string>{"/S", "/NS"}));
    EXPECT_TRUE(saved_first);
    EXPECT_TRUE(engine_stopped_first);
    EXPECT_FALSE(app->engine);
    EXPECT_FALSE(app->ready_update.has_value());
    EXPECT_EQ(logs.count("installing the update", "orrisong_skiffdeck::update"), 1u);
    // The installer really ran, with its arguments, and nothing waited for it.
    fs::path args = packages_.path() / "installer-args";
    // The installer is a separate process and may write its file after on_exit has returned, hence
    // the polling.
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(args); }, std::chrono::seconds(20)));
    EXPECT_EQ(*orrisong::read_regular_file(args, 100), "/S\n/NS\n");
}

TEST_F(AppExit, NothingIsInstalledWithoutAnUpdateOrWhenClosingForThePinRestart) {
    for (bool restarting : {false, true}) {
        UpdateHarness harness;
        auto app = make_app(harness);
        // The first round has no update at all. The second has a ready package that only the
        // restarting flag holds back.
        if (restarting) {
            app->ready_update = *ready(installer_).as<UpdateStatus::Ready>();
            app->restarting = true;
        }
        orrisong::log::Capture logs;
        app->on_exit();
        EXPECT_TRUE(harness.installers.empty()) << restarting;
        EXPECT_TRUE(settings_saved()) << restarting;
        EXPECT_FALSE(app->engine) << restarting;
        EXPECT_EQ(logs.count("installing the update"), 0u) << restarting;
        EXPECT_TRUE(fs::exists(installer_));  // the package stays for the next check
        // Without this the second round would find the first round's file, and settings_saved
        // would hold even if on_exit wrote nothing.
        fs::remove(settings_file());
        host_ = std::make_shared<test_support::FakeAudioHost>();
    }
}

}  // namespace
