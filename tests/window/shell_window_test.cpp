// The real window under the X server and window manager of scripts/with-services.sh, driven with
// xdotool and checked with xwininfo, xprop and the window's own read-back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <imgui_internal.h>

#include "foreign_frame.h"
#include "shell/application.h"
#include "support/test_support.h"

using namespace skiffdeck::shell;
using namespace std::chrono_literals;
using test_support::wait_until;

namespace {

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The id of the window with this exact title, waiting for it to appear.
std::string find_window(const std::string& title) {
    std::string id;
    wait_until(
        [&] {
            id = capture("xdotool search --name '^" + title + "$' 2>/dev/null | head -n1");
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
            return !id.empty();
        },
        10s);
    return id;
}

// A number from xwininfo's output, e.g. "Width" or "Absolute upper-left X".
int xwininfo_value(const std::string& window, const std::string& field) {
    const std::string out = capture("xwininfo -id " + window + " 2>/dev/null");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(field + ":\\s+(-?\\d+)"))) return -1;
    return std::stoi(m[1]);
}

// "IsViewable", "IsUnMapped" or "IsUnviewable" as xwininfo tells; empty when there is no such window.
std::string map_state(const std::string& window) {
    const std::string out = capture("xwininfo -id " + window + " 2>/dev/null");
    std::smatch m;
    return std::regex_search(out, m, std::regex("Map State:\\s+(\\w+)")) ? m[1].str() : std::string();
}

// An application whose behaviour the test scripts per frame. Its records are read by the driver
// thread under the mutex.
class ScriptedApp : public Application {
public:
    std::function<void(UiContext&)> logic_step;
    std::function<void(UiContext&)> ui_step;

    void logic(UiContext& ctx) override {
        if (stop) ctx.send_viewport_cmd(command::Close{});
        std::function<void(UiContext&)> step;
        {
            std::lock_guard lock(mutex);
            step = logic_step;
            frame_times.push_back(std::chrono::steady_clock::now());
            for (const KeyPress& p : ctx.input().keys.presses()) keys.push_back(p);
            if (ctx.input().screenshot) screenshot = ctx.input().screenshot;
            focused = ctx.viewport_info()->focused.value_or(false);
            inner_rect = ctx.viewport_info()->inner_rect;
            hidden = ctx.viewport_info()->hidden.value_or(false);
        }
        if (step) step(ctx);
    }
    void ui(UiContext& ctx) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), IM_COL32(16, 185, 129, 255));
        ImGui::End();
        std::function<void(UiContext&)> step;
        {
            std::lock_guard lock(mutex);
            step = ui_step;
            waker = ctx.waker();
        }
        if (step) step(ctx);
    }
    void on_exit() override { ++exits; }
    bool ready_to_show() const override { return ++show_asked > not_ready_frames; }
    std::array<float, 4> clear_color() const override { return {8 / 255.f, 8 / 255.f, 8 / 255.f, 180 / 255.f}; }

    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> frame_times;
    std::vector<KeyPress> keys;
    std::optional<RgbaImage> screenshot;
    bool focused = false;
    bool hidden = false;
    std::optional<Rect> inner_rect;
    Waker waker;
    std::atomic<int> exits{0};
    std::atomic<bool> stop{false};  // the driver failed to close the window: close it from inside
    int not_ready_frames = 0;  // frames the window is not to be shown with
    mutable std::atomic<int> show_asked{0};
};

WindowOptions player_options(const std::string& title) {
    WindowOptions options;
    options.viewport.title = title;
    options.viewport.app_id = "app.orrisong.skiffdeck";
    options.viewport.inner_size = ImVec2(420, 154);
    options.viewport.min_inner_size = ImVec2(320, 154);
    options.viewport.max_inner_size = ImVec2(8192, 154);
    options.viewport.decorations = false;
    return options;
}

// Runs the window on this thread while `driver` runs on another; the driver ends the run by
// closing the window through the window manager (Alt+F4 to the active window).
struct WindowRun {
    ScriptedApp* app = nullptr;  // valid while the window runs
    LoopCounters counters;
    orrisong::Result<void, ShellError> result = orrisong::Result<void, ShellError>();

    template <class F>
    auto locked(F f) {
        std::lock_guard lock(app->mutex);
        return f(*app);
    }
    int not_ready_frames = 0;

    void operator()(const std::string& title, const std::function<void(WindowRun&, const std::string& window)>& driver,
                    WindowOptions options = {}) {
        if (options.viewport.title.empty()) options = player_options(title);
        std::atomic<ScriptedApp*> created{nullptr};
        std::atomic<bool> finished{false};
        std::thread thread([&] {
            if (!wait_until([&] { return created.load() != nullptr; }, 10s)) return;
            const std::string window = find_window(title);
            EXPECT_FALSE(window.empty());
            if (!window.empty()) {
                driver(*this, window);
                close(window);
            }
            if (!wait_until([&] { return finished.load(); }, 5s)) {
                ADD_FAILURE() << "the window did not close through the window manager";
                created.load()->stop = true;
                locked([](ScriptedApp& a) { return a.waker; }).request_repaint();
            }
        });
        result = run_window(title, options,
                            [&](CreationContext&) {
                                auto made = std::make_unique<ScriptedApp>();
                                made->not_ready_frames = not_ready_frames;
                                app = made.get();
                                created = made.get();
                                return made;
                            },
                            &counters);
        finished = true;
        thread.join();
    }

    static void close(const std::string& window) {
        test_support::run_command("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4");
    }
    void set_ui(std::function<void(UiContext&)> step) {
        locked([&](ScriptedApp& a) { a.ui_step = std::move(step); return 0; });
        locked([](ScriptedApp& a) { return a.waker; }).request_repaint();
    }
};

class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the X server of scripts/with-services.sh";
    }
};

}  // namespace

TEST_F(ShellWindow, OpensBorderlessWithItsClassSizeAndLimitsAndClosesThroughTheWindowManager) {
    WindowRun run;
    std::string props, hints;
    int width = 0, height = 0;
    Waker kept;
    run("Shell Test Open", [&](WindowRun& r, const std::string& window) {
        wait_until([&] { return xwininfo_value(window, "Map State") != -1 && r.counters.frames > 0; }, 5s);
        width = xwininfo_value(window, "Width");
        height = xwininfo_value(window, "Height");
        props = capture("xprop -id " + window + " WM_CLASS _MOTIF_WM_HINTS");
        hints = capture("xprop -id " + window + " WM_NORMAL_HINTS");
        kept = r.locked([](ScriptedApp& a) { return a.waker; });
    });
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
    EXPECT_EQ(width, 420);
    EXPECT_EQ(height, 154);
    EXPECT_NE(props.find("\"app.orrisong.skiffdeck\", \"app.orrisong.skiffdeck\""), std::string::npos) << props;
    // Motif hints: flags 2 (decorations given), decorations 0.
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
    EXPECT_NE(hints.find("minimum size: 320 by 154"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 8192 by 154"), std::string::npos) << hints;
    EXPECT_EQ(run.counters.frames.load() > 0, true);

    // Workers that outlive the window may still call their waker.
    std::thread late([kept] { kept.request_repaint_after(10ms); });
    late.join();
}

// A new window waits for a frame it can be shown with (one whose text the fonts hold), drawn at
// once without input, and for no more than kMaxHiddenFrames frames.
TEST_F(ShellWindow, ANewWindowIsShownWithTheFirstFrameTheApplicationIsReadyFor) {
    struct Case {
        int not_ready_frames;
        int frames_hidden;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{100, kMaxHiddenFrames}}) {
        SCOPED_TRACE(testing::Message() << c.not_ready_frames << " frames not ready");
        WindowRun run;
        run.not_ready_frames = c.not_ready_frames;
        std::string state;
        run("Shell Test Ready", [&](WindowRun& r, const std::string& window) {
            wait_until([&] {
                state = capture("xwininfo -id " + window + " 2>/dev/null");
                return state.find("IsViewable") != std::string::npos;
            }, 5s);
            EXPECT_EQ(r.app->show_asked.load(), c.frames_hidden + 1) << "asked no more once shown";
            EXPECT_GE(r.counters.frames.load(), uint64_t(c.frames_hidden + 1));
        });
        ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
        EXPECT_NE(state.find("IsViewable"), std::string::npos) << state;
    }
}

TEST_F(ShellWindow, DrawsNothingWhileIdleAndOneFrameForARepaintRequestedFromAnotherThread) {
    WindowRun run;
    run("Shell Test Idle", [&](WindowRun& r, const std::string&) {
        // Start-up frames (first frame, map, focus) settle into a sleep without a deadline.
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load() && r.counters.frames > 0; }, 5s));
        const uint64_t repaint_frames = r.counters.repaint_frames;
        const size_t frames_before = r.locked([](ScriptedApp& a) { return a.frame_times.size(); });

        const auto asked = std::chrono::steady_clock::now();
        std::thread worker([waker = r.locked([](ScriptedApp& a) { return a.waker; })] {
            waker.request_repaint_after(250ms);
        });
        worker.join();
        ASSERT_TRUE(wait_until([&] { return r.counters.repaint_frames > repaint_frames; }, 5s));
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load(); }, 5s));

        EXPECT_EQ(r.counters.repaint_frames, repaint_frames + 1);
        const auto frame_at = r.locked([&](ScriptedApp& a) {
            EXPECT_EQ(a.frame_times.size(), frames_before + 1) << "no other frame ran meanwhile";
            return a.frame_times.back();
        });
        EXPECT_GE(frame_at - asked, 250ms);
        EXPECT_LT(frame_at - asked, 400ms);
    });
    ASSERT_TRUE(run.result.has_value());
}

// The shell changes no variable, before, while or after the video driver starts (the player's
// main sets what the driver reads while it runs one thread), and names its windows' class itself.
TEST_F(ShellWindow, TheEnvironmentIsLeftAloneAndTheWindowClassIsNamed) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"XCOMPOSEFILE", "DBUS_SESSION_BUS_ADDRESS", "SDL_VIDEO_X11_WMCLASS"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    setenv("XCOMPOSEFILE", "/home/someone/.XCompose", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("SDL_VIDEO_X11_WMCLASS");

    WindowRun run;
    std::optional<std::string> compose, bus, window_class;
    std::string props;
    run("Shell Test Environment", [&](WindowRun& r, const std::string& window) {
        // Closed through the window manager afterwards: it must have taken the window first.
        wait_until([&] { return xwininfo_value(window, "Map State") != -1 && r.counters.frames > 0; }, 5s);
        auto read = [](const char* name) {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
        compose = read("XCOMPOSEFILE");
        bus = read("DBUS_SESSION_BUS_ADDRESS");
        window_class = read("SDL_VIDEO_X11_WMCLASS");
        props = capture("xprop -id " + window + " WM_CLASS");
    });
    for (const Saved& s : saved) {
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
        else
            unsetenv(s.name);
    }
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
    EXPECT_EQ(compose, std::optional<std::string>("/home/someone/.XCompose"));
    EXPECT_EQ(bus, std::nullopt);
    EXPECT_EQ(window_class, std::nullopt);
    EXPECT_NE(props.find("\"app.orrisong.skiffdeck\""), std::string::npos) << props;
}

TEST_F(ShellWindow, KeyPressesReachTheFocusedWindowsQueueWithTheirModifiers) {
    WindowRun run;
    run("Shell Test Keys", [&](WindowRun& r, const std::string& window) {
        test_support::run_command("xdotool windowactivate --sync " + window);
        ASSERT_TRUE(wait_until([&] { return r.locked([](ScriptedApp& a) { return a.focused; }); }, 5s));
        test_support::run_command("xdotool key n shift+Right ctrl+o");
        ASSERT_TRUE(wait_until([&] { return r.locked([](ScriptedApp& a) { return a.keys.size() >= 3; }); }, 5s));
        r.locked([](ScriptedApp& a) {
            EXPECT_EQ(a.keys[0].key, Key::N);
            EXPECT_EQ(a.keys[0].modifiers, Modifiers{});
            EXPECT_EQ(a.keys[1].key, Key::ArrowRight);
            EXPECT_EQ(a.keys[1].modifiers, Modifiers{.shift = true});
            EXPECT_EQ(a.keys[2].key, Key::O);
            EXPECT_EQ(a.keys[2].modifiers, Modifiers{.ctrl = true});
            return 0;
        });
    });
    ASSERT_TRUE(run.result.has_value());
}

TEST_F(ShellWindow, AQuickClickOpensAComboBoxWhosePopupIsShownWithoutFurtherInput) {
    // xdotool's click sends the press and the release together, as a touchpad tap does. The combo
    // box opens on the release, and ImGui lays a new popup out hidden in its first frame: the
    // window must draw once more after that without any further event.
    WindowRun run;
    std::atomic<int> hidden_frames{0}, shown_frames{0};
    run("Shell Test Combo", [&](WindowRun& r, const std::string& window) {
        r.set_ui([&](UiContext&) {
            ImGui::SetNextWindowPos(ImVec2(100, 20));
            ImGui::SetNextWindowSize(ImVec2(200, 40));
            ImGui::Begin("combo", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            ImGui::SetNextItemWidth(180);
            if (ImGui::BeginCombo("##choice", "Alpha")) {
                ImGui::Selectable("Alpha", true);
                ImGui::Selectable("Bravo", false);
                ++(ImGui::GetCurrentWindowRead()->Hidden ? hidden_frames : shown_frames);
                ImGui::EndCombo();
            }
            ImGui::End();
        });
        test_support::run_command("xdotool mousemove --window " + window + " 180 30");
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load(); }, 5s));
        test_support::run_command("xdotool click 1");
        EXPECT_TRUE(wait_until([&] { return shown_frames.load() > 0; }, 5s))
            << "frames with the popup hidden: " << hidden_frames.load();
        EXPECT_GT(hidden_frames.load(), 0) << "the popup opened without its hidden first frame";
    });
    ASSERT_TRUE(run.result.has_value());
}

TEST_F(ShellWindow, CommandsResizeMoveRaiseAndReadBackTheWindow) {
    WindowRun run;
    run("Shell Test Commands", [&](WindowRun& r, const std::string& window) {
        r.set_ui([sent = false](UiContext& ctx) mutable {
            if (sent) return;
            sent = true;
            ctx.send_viewport_cmd(command::MaxInnerSize{ImVec2(8192, 8192)});
            ctx.send_viewport_cmd(command::InnerSize{ImVec2(480, 200)});
            ctx.send_viewport_cmd(command::OuterPosition{ImVec2(200, 300)});
            ctx.send_viewport_cmd(command::Level{WindowLevel::AlwaysOnTop});
            ctx.send_viewport_cmd(command::Screenshot{});
        });
        EXPECT_TRUE(wait_until([&] { return xwininfo_value(window, "Width") == 480; }, 5s));
        EXPECT_EQ(xwininfo_value(window, "Height"), 200);
        EXPECT_TRUE(wait_until([&] { return xwininfo_value(window, "Absolute upper-left X") == 200; }, 5s));
        EXPECT_EQ(xwininfo_value(window, "Absolute upper-left Y"), 300);
        EXPECT_TRUE(wait_until(
            [&] { return capture("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; },
            5s));
        ASSERT_TRUE(wait_until([&] { return r.locked([](ScriptedApp& a) { return a.screenshot.has_value(); }); }, 5s));
        r.locked([](ScriptedApp& a) {
            const RgbaImage& shot = *a.screenshot;
            EXPECT_TRUE(shot.is_valid());
            const size_t inside = (size_t(20) * shot.width + 20) * 4;
            EXPECT_EQ(shot.pixels[inside + 0], 16);
            EXPECT_EQ(shot.pixels[inside + 1], 185);
            EXPECT_EQ(shot.pixels[inside + 2], 129);
            return 0;
        });
    });
    ASSERT_TRUE(run.result.has_value());
}

TEST_F(ShellWindow, AfterTheWindowManagerTookADragTheNextPressReachesTheWindow) {
    // The first press hands a resize from the bottom-right corner to the window manager, which then
    // takes the button's release. The press after it must still reach the window, as it does after
    // every move or resize of a window without a frame.
    WindowRun run;
    std::atomic<int> presses{0};
    int width = 0;
    run("Shell Test Drag", [&](WindowRun& r, const std::string& window) {
        r.set_ui([&](UiContext& ctx) {
            if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return;
            if (++presses == 1) ctx.send_viewport_cmd(command::BeginResize{ResizeDirection::SouthEast});
        });
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load(); }, 5s));
        test_support::run_command("xdotool mousemove --window " + window + " 410 144 mousedown 1");
        ASSERT_TRUE(wait_until([&] { return presses.load() == 1; }, 5s));
        // The window manager resizes once it holds the pointer: each step is a move it may see.
        const bool grew = wait_until(
            [&] {
                test_support::run_command("xdotool mousemove_relative -- 4 0");
                return xwininfo_value(window, "Width") > 420;
            },
            10s);
        test_support::run_command("xdotool mouseup 1");
        width = xwininfo_value(window, "Width");
        ASSERT_TRUE(grew) << "the window manager did not take the resize";

        test_support::run_command("xdotool mousemove --window " + window + " 100 70 click 1");
        EXPECT_TRUE(wait_until([&] { return presses.load() == 2; }, 5s)) << "the press after the drag was lost";
    });
    ASSERT_TRUE(run.result.has_value());
    EXPECT_GT(width, 420);
}

TEST_F(ShellWindow, ASecondWindowIsATransientUtilityWithoutTaskbarEntryWhileShown) {
    WindowRun run;
    std::atomic<bool> show{true};
    std::atomic<int> closes{0};
    const ViewportId playlist = ViewportId::from_name("skiffdeck.playlist");
    run("Shell Test Owner", [&](WindowRun& r, const std::string& player) {
        r.set_ui([&](UiContext& ctx) {
            if (!show) return;
            ViewportBuilder b;
            b.title = "Playlist - Shell Test Owner";
            b.app_id = "app.orrisong.skiffdeck";
            b.position = ImVec2(600, 200);
            b.inner_size = ImVec2(340, 420);
            b.min_inner_size = ImVec2(240, 160);
            b.decorations = false;
            b.taskbar = false;
            b.utility = true;
            ctx.show_viewport_immediate(playlist, b, [&](UiContext& inner, ViewportClass) {
                ImGui::Text("rows");
                if (inner.input().close_requested) ++closes;
            });
        });
        const std::string second = find_window("Playlist - Shell Test Owner");
        ASSERT_FALSE(second.empty());
        EXPECT_TRUE(wait_until([&] { return xwininfo_value(second, "Absolute upper-left X") == 600; }, 5s));
        EXPECT_EQ(xwininfo_value(second, "Width"), 340);
        const std::string props =
            capture("xprop -id " + second + " WM_TRANSIENT_FOR _NET_WM_STATE _NET_WM_WINDOW_TYPE WM_CLASS");
        EXPECT_NE(props.find("window id # " + capture("printf 0x%x " + player)), std::string::npos) << props;
        EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
        EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props;
        EXPECT_NE(props.find("app.orrisong.skiffdeck"), std::string::npos) << props;

        // Closing it through the window manager is reported to its content; it stays until the
        // program stops describing it.
        test_support::run_command("xdotool windowactivate --sync " + second + " key --clearmodifiers alt+F4");
        EXPECT_TRUE(wait_until([&] { return closes.load() > 0; }, 5s));
        show = false;
        r.locked([](ScriptedApp& a) { return a.waker; }).request_repaint();
        EXPECT_TRUE(wait_until([&] { return xwininfo_value(second, "Width") == -1; }, 5s));
    });
    ASSERT_TRUE(run.result.has_value());
}

// Asks for a frame every 0.2 ms from another thread for `how_long`.
void ask_relentlessly(const Waker& waker, std::chrono::milliseconds how_long) {
    std::thread asker([waker, how_long] {
        const auto end = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < end) {
            waker.request_repaint();
            std::this_thread::sleep_for(200us);
        }
    });
    asker.join();
}

TEST_F(ShellWindow, FramesComeAtMostAtTheDisplaysRateHoweverOftenTheyAreAskedFor) {
    WindowRun run;
    run("Shell Test Pace", [&](WindowRun& r, const std::string&) {
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load() && r.counters.frames > 0; }, 5s));
        const uint64_t frames = r.counters.frames;
        const auto start = std::chrono::steady_clock::now();
        ask_relentlessly(r.locked([](ScriptedApp& a) { return a.waker; }), 1000ms);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t drawn = r.counters.frames - frames;
        // Xvfb tells no refresh rate: 60 Hz, plus the frame the first request ran at once.
        EXPECT_LE(double(drawn), seconds * 60.0 + 2.0);
        EXPECT_GT(drawn, 5u);
    });
    ASSERT_TRUE(run.result.has_value());
}

TEST_F(ShellWindow, AMinimizedWindowDrawsNoFramesButRunsItsLogicAndDrawsAtOnceWhenRestored) {
    WindowRun run;
    run("Shell Test Minimized", [&](WindowRun& r, const std::string& window) {
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load() && r.counters.frames > 0; }, 5s));
        test_support::run_command("xdotool windowminimize --sync " + window);
        const Waker waker = r.locked([](ScriptedApp& a) { return a.waker; });
        // The logic learns it is hidden (the first wake after the minimize tells it).
        ASSERT_TRUE(wait_until([&] {
            waker.request_repaint();
            return r.locked([](ScriptedApp& a) { return a.hidden; });
        }, 5s));
        const uint64_t frames = r.counters.frames, passes = r.counters.logic_passes;
        ask_relentlessly(waker, 300ms);
        EXPECT_EQ(r.counters.frames, frames) << "frames drawn while minimized";
        EXPECT_GT(r.counters.logic_passes, passes) << "the logic did not run while minimized";

        test_support::run_command("xdotool windowactivate --sync " + window);
        EXPECT_TRUE(wait_until([&] { return r.counters.frames > frames; }, 5s)) << "no frame once restored";
        EXPECT_FALSE(r.locked([](ScriptedApp& a) { return a.hidden; }));
    });
    ASSERT_TRUE(run.result.has_value());
}

TEST_F(ShellWindow, AWindowCoveredEntirelyByAnotherDrawsNoFramesUntilUncovered) {
    WindowRun run;
    run("Shell Test Covered", [&](WindowRun& r, const std::string& window) {
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load() && r.counters.frames > 0; }, 5s));
        test_support::run_command("xdotool windowmove --sync " + window + " 100 100");
        // Another program's window over the whole of it.
        const pid_t cover = fork();
        if (cover == 0) {
            execlp("xmessage", "xmessage", "-geometry", "900x500+0+0", "-title", "Shell Test Cover", "cover", nullptr);
            _exit(127);
        }
        ASSERT_GT(cover, 0);
        const Waker waker = r.locked([](ScriptedApp& a) { return a.waker; });
        const bool covered = wait_until([&] {
            waker.request_repaint();
            return r.locked([](ScriptedApp& a) { return a.hidden; });
        }, 10s);
        uint64_t frames = r.counters.frames, passes = r.counters.logic_passes;
        if (covered) {
            ask_relentlessly(waker, 300ms);
            EXPECT_EQ(r.counters.frames, frames) << "frames drawn while covered";
            EXPECT_GT(r.counters.logic_passes, passes);
        }
        kill(cover, SIGTERM);
        waitpid(cover, nullptr, 0);
        ASSERT_TRUE(covered) << "the window was never reported covered";
        EXPECT_TRUE(wait_until([&] { return r.counters.frames > frames; }, 5s)) << "no frame once uncovered";
    });
    ASSERT_TRUE(run.result.has_value());
}

// The window manager unmaps a window it keeps on another workspace. Asked back as a hand-off from a
// second launch asks (restored, then raised), the window comes to the workspace shown, or that
// workspace to it, and the loop goes on meanwhile: SDL's own showing of it waited for a mapping
// that never came.
TEST_F(ShellWindow, AWindowLeftOnAnotherWorkspaceIsAskedBackAndTheLoopGoesOn) {
    WindowRun run;
    enum Phase { Idle, Ask, Asked };
    std::atomic<int> phase{Idle};
    std::atomic<int> passes_after_asking{0};
    run("Shell Test Workspace", [&](WindowRun& r, const std::string& window) {
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load() && r.counters.frames > 0; }, 5s));
        r.locked([&](ScriptedApp& a) {
            a.logic_step = [&](UiContext& ctx) {
                if (phase == Asked) ++passes_after_asking;
                if (phase != Ask) return;
                phase = Asked;
                ctx.send_viewport_cmd(command::Minimized{false});
                ctx.send_viewport_cmd(command::Focus{});
            };
            return 0;
        });
        test_support::run_command("xdotool set_desktop_for_window " + window + " 1");
        ASSERT_TRUE(wait_until([&] { return map_state(window) == "IsUnMapped"; }, 5s));
        const Waker waker = r.locked([](ScriptedApp& a) { return a.waker; });
        phase = Ask;
        waker.request_repaint();
        const bool went_on = wait_until([&] {
            waker.request_repaint();
            return passes_after_asking.load() > 0;
        }, 10s);
        const bool back = wait_until([&] { return map_state(window) == "IsViewable"; }, 10s);
        const std::string desktop = capture("xdotool get_desktop");
        if (!went_on || !back) {
            // Showing the workspace the window is on maps it, which ends SDL's wait; the window is
            // then brought to the first workspace for the close.
            test_support::run_command("xdotool set_desktop 1");
            wait_until([&] { return map_state(window) == "IsViewable"; }, 10s);
            test_support::run_command("xdotool set_desktop_for_window " + window + " 0 set_desktop 0");
        }
        EXPECT_TRUE(went_on) << "the loop stopped when the window was asked back";
        EXPECT_TRUE(back) << "the window stayed on the other workspace; the one shown is " << desktop;
    });
    ASSERT_TRUE(run.result.has_value());
}

// A window manager that frames a window late, or one started in another's place, changes the
// window's parent; the frame then moves with the window inside at rest, and SDL's copy of the
// position, kept from the window's own events, stays where it was.
TEST_F(ShellWindow, AWindowsPositionIsTheXServersAfterItsParentChangedUnderAMove) {
    ForeignFrame frame;
    ASSERT_TRUE(frame.open({300, 250}));
    WindowRun run;
    std::optional<Rect> seen;
    run("Shell Test Parent", [&](WindowRun& r, const std::string& window) {
        ASSERT_TRUE(wait_until([&] { return r.counters.waiting_forever.load() && r.counters.frames > 0; }, 5s));
        ASSERT_TRUE(frame.take(std::stoull(window), {10, 20})) << "the window manager kept the window";
        frame.move({500, 350});
        const Waker waker = r.locked([](ScriptedApp& a) { return a.waker; });
        wait_until([&] {
            waker.request_repaint();
            seen = r.locked([](ScriptedApp& a) { return a.inner_rect; });
            return seen && seen->min.x == 510 && seen->min.y == 370;
        }, 5s);
        EXPECT_TRUE(frame.give_back({40, 60})) << "the window manager did not take the window back";
    });
    ASSERT_TRUE(run.result.has_value());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->min.x, 510);
    EXPECT_EQ(seen->min.y, 370);
    EXPECT_EQ(seen->width(), 420);
}

TEST_F(ShellWindow, WithoutADisplayTheRunFailsWithTheShellsError) {
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    bool created = false;
    auto result = run_window("Shell Test No Display", player_options("Shell Test No Display"), [&](CreationContext&) {
        created = true;
        return std::unique_ptr<Application>();
    });
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ShellError::Kind::VideoInit);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_FALSE(created);
}
