/*
 * Keeps what the shell would do with real windows in plain maps and vectors, so a test can set up
 * input and read back what was asked. The code under test writes commands, cursors and uploads
 * through the UiContext calls, and end_frame() then clears only input and cursors; commands and
 * uploads pile up across frames. The repaint target has its own mutex, while the viewports have
 * none and belong to one thread.
 */
#include "shell/testing/fake_ui_context.h"

#include <algorithm>

namespace skiffdeck::shell::testing {

void RecordingRepaintTarget::request_repaint_at(Instant deadline) {
    std::lock_guard lock(mutex_);
    // Equal deadlines are kept as separate entries, so count() is the number of requests made.
    if (!closed_) requests_.push_back(deadline);
}

Instant RecordingRepaintTarget::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void RecordingRepaintTarget::set_now(Instant now) {
    std::lock_guard lock(mutex_);
    now_ = now;
}

std::vector<Instant> RecordingRepaintTarget::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t RecordingRepaintTarget::count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::optional<Instant> RecordingRepaintTarget::earliest() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    // Requests are stored in order of arrival: after deadlines of 1005 s and then 1002 s, this
    // gives 1002 s.
    return *std::min_element(requests_.begin(), requests_.end());
}

void RecordingRepaintTarget::clear() {
    std::lock_guard lock(mutex_);
    // The clock and the closed state stay as they were; clearing does not reopen the target.
    requests_.clear();
}

void RecordingRepaintTarget::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

FakeUiContext::FakeUiContext(ImVec2 size) {
    FakeViewport& player = viewport(ViewportId::root());
    player.info.inner_rect = Rect{ImVec2(100, 100), ImVec2(100 + size.x, 100 + size.y)};
    // No decorations are modelled, so both rectangles are equal: the default size gives (100, 100)
    // to (520, 254).
    player.info.outer_rect = player.info.inner_rect;
    player.info.minimized = false;
    player.info.focused = true;
}

FakeUiContext::~FakeUiContext() = default;

// References stay valid while other viewports are added, since map nodes do not move;
// close_viewport() ends them.
FakeViewport& FakeUiContext::viewport(ViewportId id) { return viewports_[id]; }

std::vector<ViewportId> FakeUiContext::viewport_ids() const {
    std::vector<ViewportId> ids;
    for (const auto& [id, v] : viewports_) ids.push_back(id);
    return ids;
}

std::optional<ViewportInfo> FakeUiContext::viewport_info(ViewportId id) const {
    auto it = viewports_.find(id);
    if (it == viewports_.end()) return std::nullopt;
    return it->second.info;
}

FrameInput* FakeUiContext::input_of(ViewportId id) {
    auto it = viewports_.find(id);
    return it == viewports_.end() ? nullptr : &it->second.input.frame();
}

void FakeUiContext::send_viewport_cmd_to(ViewportId id, ViewportCommand command) {
    // Unlike the shell, which drops a command for an unknown window, this makes the viewport and
    // records it.
    viewport(id).commands.push_back(std::move(command));
}

void FakeUiContext::show_viewport_immediate(ViewportId id, const ViewportBuilder& builder,
                                            const std::function<void(UiContext&, ViewportClass)>& draw) {
    FakeViewport& v = viewport(id);
    // The builder is empty until the first show, so a later description does not move a window
    // that is already open.
    if (!v.builder && viewport_class_ == ViewportClass::Immediate) {
        // A new window appears where it was asked to, at the size it was given.
        const ImVec2 position = builder.position.value_or(ImVec2(0, 0));
        const ImVec2 size = builder.inner_size.value_or(ImVec2(640, 480));
        v.info.inner_rect = Rect{position, ImVec2(position.x + size.x, position.y + size.y)};
        v.info.outer_rect = v.info.inner_rect;
        v.info.minimized = false;
    }
    // An embedded viewport has no window of its own, so its rectangles are cleared at every show.
    if (viewport_class_ == ViewportClass::Embedded) {
        v.info.inner_rect.reset();
        v.info.outer_rect.reset();
    }
    v.builder = builder;
    ++v.times_shown;
    const ViewportId previous = current_;
    // input() and set_cursor() go by current_, so the content reaches its own viewport while it
    // draws.
    current_ = id;
    if (host_)
        host_(id, draw, viewport_class_);
    else
        draw(*this, viewport_class_);
    current_ = previous;
}

TextureHandle FakeUiContext::upload_texture(const char* name, const RgbaImage& image, TextureOptions options) {
    TextureHandle handle = textures_.add(name != nullptr ? name : "", image, options);
    // A refused upload yields an empty handle and is not listed.
    if (handle) uploads_.push_back(Upload{name != nullptr ? name : "", handle, image.width, image.height, options});
    return handle;
}

void FakeUiContext::end_frame() {
    for (auto& [id, v] : viewports_) {
        v.input.end_frame();
        v.cursor.reset();
    }
}

}  // namespace skiffdeck::shell::testing
