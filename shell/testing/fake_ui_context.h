// A UI context without windows, for tests of the App and of views: it records repaint requests on a
// clock the test moves, viewport commands, cursors, textures and second-window descriptions, and
// serves per-viewport input that the test fills. ImGui frames are run by HeadlessUi (headless_ui.h),
// which drives this context.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/texture_store.h"
#include "shell/ui_context.h"
#include "shell/window_input.h"

namespace skiffdeck::shell::testing {

// Records repaint requests from any thread, as deadlines on the fake clock.
class RecordingRepaintTarget final : public RepaintTarget {
public:
    void request_repaint_at(Instant deadline) override;
    Instant now() const override;
    void set_now(Instant now);

    std::vector<Instant> requests() const;
    size_t count() const;
    std::optional<Instant> earliest() const;
    void clear();
    // After close() requests are dropped, like the shell's after its window has closed.
    void close();

private:
    mutable std::mutex mutex_;
    Instant now_{std::chrono::seconds(1000)};  // guarded by mutex_
    std::vector<Instant> requests_;            // guarded by mutex_
    bool closed_ = false;                      // guarded by mutex_
};

struct FakeViewport {
    ViewportInfo info;
    WindowInput input;
    std::vector<ViewportCommand> commands;  // every command sent to it, in order
    std::optional<CursorShape> cursor;      // this frame's
    std::optional<ViewportBuilder> builder; // last description given (second windows)
    uint64_t times_shown = 0;
};

struct Upload {
    std::string name;
    TextureHandle handle;
    uint32_t width = 0;
    uint32_t height = 0;
    TextureOptions options;
};

class FakeUiContext : public UiContext {
public:
    // The player window starts open with an inner rectangle of `size` at (100, 100).
    explicit FakeUiContext(ImVec2 size = ImVec2(420, 154));
    ~FakeUiContext() override;

    // --- the test's controls ---
    RecordingRepaintTarget& repaints() { return *repaints_; }
    void advance(std::chrono::nanoseconds by) { repaints_->set_now(repaints_->now() + by); }
    // From now on every reading of the clock moves it on by `step` first (zero: it moves only when
    // the test says), as if the work between two readings took that long.
    void tick_on_every_reading(std::chrono::nanoseconds step) { tick_ = step; }
    FakeViewport& viewport(ViewportId id);  // made on first use
    bool has_viewport(ViewportId id) const { return viewports_.count(id) != 0; }
    std::vector<ViewportId> viewport_ids() const;
    void close_viewport(ViewportId id) { viewports_.erase(id); }
    // All commands sent to `id`, in order.
    const std::vector<ViewportCommand>& commands_to(ViewportId id) { return viewport(id).commands; }
    // Second windows: shown natively (default) or embedded in the player window.
    void set_viewport_class(ViewportClass c) { viewport_class_ = c; }
    // How show_viewport_immediate runs its content; HeadlessUi sets it to run an ImGui frame.
    using ViewportHost = std::function<void(ViewportId, const std::function<void(UiContext&, ViewportClass)>&,
                                            ViewportClass)>;
    void set_viewport_host(ViewportHost host) { host_ = std::move(host); }
    void set_current_viewport(ViewportId id) { current_ = id; }
    const std::vector<Upload>& uploads() const { return uploads_; }
    const TextureStore& textures() const { return textures_; }
    // Clears the per-frame input and cursors of every viewport.
    void end_frame();

    // --- UiContext ---
    Waker waker() const override { return Waker(repaints_); }
    Instant now() const override {
        if (tick_ > std::chrono::nanoseconds::zero()) repaints_->set_now(repaints_->now() + tick_);
        return repaints_->now();
    }
    ViewportId current_viewport() const override { return current_; }
    std::optional<ViewportInfo> viewport_info(ViewportId id) const override;
    FrameInput& input() override { return viewport(current_).input.frame(); }
    FrameInput* input_of(ViewportId id) override;
    void send_viewport_cmd_to(ViewportId id, ViewportCommand command) override;
    void set_cursor(CursorShape shape) override { viewport(current_).cursor = shape; }
    void show_viewport_immediate(ViewportId id, const ViewportBuilder& builder,
                                 const std::function<void(UiContext&, ViewportClass)>& draw) override;
    TextureHandle upload_texture(const char* name, const RgbaImage& image, TextureOptions options) override;
    void free_texture(TextureHandle handle) override { textures_.remove(handle); }
    ImFontAtlas& font_atlas() override { return *atlas_; }

private:
    std::shared_ptr<RecordingRepaintTarget> repaints_ = std::make_shared<RecordingRepaintTarget>();
    std::map<ViewportId, FakeViewport> viewports_;
    ViewportId current_ = ViewportId::root();
    ViewportClass viewport_class_ = ViewportClass::Immediate;
    ViewportHost host_;
    TextureStore textures_;
    std::vector<Upload> uploads_;
    std::unique_ptr<ImFontAtlas> atlas_ = std::make_unique<ImFontAtlas>();
    std::chrono::nanoseconds tick_{0};
};

}  // namespace skiffdeck::shell::testing
