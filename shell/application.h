// The application interface that the shell drives, and the shell's run operation.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/image.h"
#include "shell/ui_context.h"
#include "shell/viewport.h"

namespace skiffdeck::shell {

// The program behind the window. The shell calls, per frame and in this order: logic (outside
// ImGui's frame: read input, change state, no drawing), then ui (inside the player window's ImGui
// frame: all drawing, including the second windows). Everything runs on the GUI thread.
class Application {
public:
    virtual ~Application() = default;

    // 1. Per-frame logic, before any drawing.
    virtual void logic(UiContext& ui) { (void)ui; }
    // 2. Per-frame drawing.
    virtual void ui(UiContext& ui) = 0;
    // 3. Save hook: at the auto-save interval (checked at the end of frames, never on a timer of its
    //    own) and once before the exit hook.
    virtual void save() {}
    // 4. Exit hook: once, when the player window closes.
    virtual void on_exit() {}
    // 5. Interval between save hooks.
    virtual std::chrono::seconds auto_save_interval() const { return std::chrono::seconds(30); }
    // 6. Colour the player window is cleared with before drawing (RGBA, 0..1).
    virtual std::array<float, 4> clear_color() const { return {0.0f, 0.0f, 0.0f, 1.0f}; }
    // 7. Whether ImGui's own UI memory is kept between runs. The shell keeps ImGui's memory for the
    //    whole run and writes no file for it.
    virtual bool persist_ui_memory() const { return true; }
    // 8. Raw-input hook, before the frame's input reaches ImGui.
    virtual void raw_input_hook(UiContext& ui) { (void)ui; }
    // 9. Whether a window not shown yet may be shown with the frame just drawn: false while that
    //    frame is not what the window will show (its text drawn by stand-ins until the fonts hold
    //    it). The shell then draws again at once, and shows the window after kMaxHiddenFrames
    //    frames at the latest.
    virtual bool ready_to_show() const { return true; }
    // 10. Display-lost hook: at most once, when the connection to the window system is lost while the
    //     application lives (the X server ended under it); neither the save hook nor the exit hook
    //     runs then, and the process ends with a non-zero status as soon as this returns. It runs on
    //     the GUI thread from inside the SDL call that found the connection gone, which may be in the
    //     middle of a frame or of any other hook: it must not call the shell, SDL or the window
    //     system, nor wait for a lock or a thread that the GUI thread may be holding or waiting for.
    virtual void on_display_lost() {}
};

inline constexpr int kMaxHiddenFrames = 2;

using AppCreator = std::function<std::unique_ptr<Application>(CreationContext&)>;

// Why the shell could not run. `message` is the description shown after "Error: ".
struct ShellError {
    enum class Kind { VideoInit, Window, Renderer };
    Kind kind;
    std::string message;
};

// The player window's description: its viewport builder with the program icon.
struct WindowOptions {
    ViewportBuilder viewport;
    std::optional<RgbaImage> icon;
};

// Counters of the running loop, for tests and benchmarks; any thread may read them.
struct LoopCounters {
    std::atomic<uint64_t> frames{0};             // frames run (logic, ui, drawing)
    std::atomic<uint64_t> logic_passes{0};       // wake-ups that ran the logic alone: every window hidden
    std::atomic<uint64_t> repaint_frames{0};     // frames run for a requested repaint alone (no input)
    std::atomic<uint64_t> wakeups{0};            // returns from the event wait
    std::atomic<bool> waiting_forever{false};    // asleep with no deadline: nothing asked for a frame
};

// Takes over the calling thread as the GUI thread: opens the player window, creates the
// application, runs frames until the window closes (then the save and exit hooks run and the
// application is destroyed) and returns; a lost display connection ends the process instead, once
// the display-lost hook has run. Fails when the window system, the window or its renderer
// cannot be made; the creator is then never called. `counters`, when given, is kept up to date.
orrisong::Result<void, ShellError> run_window(const std::string& app_name, const WindowOptions& options,
                                              const AppCreator& creator, LoopCounters* counters = nullptr);

}  // namespace skiffdeck::shell
