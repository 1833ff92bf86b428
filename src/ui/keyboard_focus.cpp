#include "ui/keyboard_focus.h"

#include <algorithm>

#include "ui/painter.h"
#include "ui/theme.h"

namespace skiffdeck::ui {
namespace {

constexpr float kRingWidth = 2.0f;
constexpr float kRingRadius = 4.0f;  // around the 3-point corners of the widgets

template <typename Areas>
auto find_area(Areas& areas, ImGuiID id) {
    return std::find_if(areas.begin(), areas.end(), [id](const auto& area) { return area.id == id; });
}
template <typename Areas>
bool contains(const Areas& areas, ImGuiID id) { return find_area(areas, id) != areas.end(); }

// Tab and Enter move and activate the focus with Shift or without it; with Ctrl, Alt or the Super
// key they are left to whoever wants them.
bool plain_enough(const shell::Modifiers& m) { return !m.ctrl && !m.alt && !m.command; }

}  // namespace

KeyboardFocus& KeyboardFocus::current() {
    ImGuiContext& g = *GImGui;
    for (const ImGuiContextHook& hook : g.Hooks)
        if (hook.Callback == &KeyboardFocus::on_hook) return *static_cast<KeyboardFocus*>(hook.UserData);
    // Owned by the context: its shutdown hook frees it.
    auto* focus = new KeyboardFocus();
    for (ImGuiContextHookType type :
         {ImGuiContextHookType_NewFramePre, ImGuiContextHookType_EndFramePre, ImGuiContextHookType_Shutdown}) {
        ImGuiContextHook hook;
        hook.Type = type;
        hook.Callback = &KeyboardFocus::on_hook;
        hook.UserData = focus;
        ImGui::AddContextHook(&g, &hook);
    }
    return *focus;
}

void KeyboardFocus::on_hook(ImGuiContext*, ImGuiContextHook* hook) {
    auto* focus = static_cast<KeyboardFocus*>(hook->UserData);
    switch (hook->Type) {
        case ImGuiContextHookType_NewFramePre: focus->begin_frame(); break;
        case ImGuiContextHookType_EndFramePre: focus->end_frame(); break;
        case ImGuiContextHookType_Shutdown: delete focus; break;
        default: break;
    }
}

void KeyboardFocus::to_reading_order(std::vector<Area>& areas) {
    for (auto first = areas.begin(); first != areas.end();) {
        const ImGuiID row = first->right_to_left_row;
        const auto last = std::find_if(first, areas.end(), [row](const Area& a) { return a.right_to_left_row != row; });
        if (row != 0) {
            // The row's own areas go by their left edges; those of a pop-up one of them opened (another
            // window) take its left edge, and stay right after it.
            const ImGuiID window = first->window;
            float opener = first->left;
            for (auto it = first; it != last; ++it) {
                if (it->window == window)
                    opener = it->left;
                else
                    it->left = opener;
            }
            std::stable_sort(first, last, [](const Area& a, const Area& b) { return a.left < b.left; });
        }
        first = last;
    }
}

void KeyboardFocus::begin_frame() {
    to_reading_order(laid_out_);
    last_laid_out_.swap(laid_out_);
    laid_out_.clear();
    if (focused_ != 0 && !contains(last_laid_out_, focused_)) focused_ = 0;  // no longer drawn
    activated_ = 0;
    moved_ = false;
    ring_.reset();
}

void KeyboardFocus::end_frame() {
    ImGuiContext& g = *GImGui;
    // A press of any pointer button moves the focus to the area it went down on, or clears it.
    if (std::any_of(std::begin(g.IO.MouseClicked), std::end(g.IO.MouseClicked), [](bool c) { return c; })) {
        const bool on_area = g.ActiveId != 0 && g.ActiveIdIsJustActivated && contains(laid_out_, g.ActiveId);
        focused_ = on_area ? g.ActiveId : 0;
        from_keyboard_ = false;
        ring_.reset();
    }
    if (!ring_) return;
    // Drawn over everything its window drew, within the window's clip rectangle: just outside the
    // area where there is room, inside it along the clip's edges (a row as wide as its list).
    ImRect ring = ring_->rect;
    ring.Expand(kRingWidth);
    ring.ClipWithFull(ring_->clip);
    if (ring.GetWidth() <= 0 || ring.GetHeight() <= 0) return;
    ImDrawList& list = *ring_->list;
    list.PushClipRect(ring_->clip.Min, ring_->clip.Max, false);
    DrawListPainter(list).rounded_rect_outline(ring, kRingRadius, Stroke{kRingWidth, palette::kAccent});
    list.PopClipRect();
}

void KeyboardFocus::read_keys(shell::KeyQueue& keys) {
    if (last_laid_out_.empty()) return;  // nothing to focus: the keys stay in the queue
    bool taken = false;
    for (const shell::KeyPress& press : keys.presses()) {
        if ((press.key != shell::Key::Tab && press.key != shell::Key::Enter) || !plain_enough(press.modifiers)) continue;
        taken = true;
        if (press.key == shell::Key::Tab) {
            move(press.modifiers.shift);
        } else if (focused_ != 0) {
            activated_ = focused_;
            from_keyboard_ = true;
        }
    }
    if (!taken) return;
    while (keys.consume(shell::Key::Tab, plain_enough)) {
    }
    while (keys.consume(shell::Key::Enter, plain_enough)) {
    }
}

void KeyboardFocus::move(bool backwards) {
    const std::vector<Area>& order = last_laid_out_;
    const auto at = find_area(order, focused_);
    size_t index;
    if (focused_ == 0 || at == order.end()) {
        index = backwards ? order.size() - 1 : 0;
    } else {
        const size_t from = static_cast<size_t>(at - order.begin());
        index = backwards ? (from + order.size() - 1) % order.size() : (from + 1) % order.size();
    }
    focused_ = order[index].id;
    from_keyboard_ = true;
    moved_ = true;
}

bool KeyboardFocus::add(shell::UiContext& ctx, ImGuiID id, const ImRect& rect, ImGuiID right_to_left_row) {
    if (keys_frame_ != ImGui::GetFrameCount()) {
        keys_frame_ = ImGui::GetFrameCount();
        read_keys(ctx.input().keys);
    }
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    laid_out_.push_back(Area{id, right_to_left_row, window->ID, rect.Min.x});
    if (id != focused_) return false;
    // An area that Tab moved to in a list or pop-up is scrolled into view; the scroll shows in the
    // next frame. Panels are not scrollable, and are left alone.
    if (moved_ && (window->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup)) != 0) {
        const ImVec2 scrolled = ImGui::ScrollToRectEx(window, rect, ImGuiScrollFlags_NoScrollParent);
        if (scrolled.x != 0 || scrolled.y != 0) ctx.request_repaint();
    }
    moved_ = false;
    if (from_keyboard_) ring_ = Ring{window->DrawList, rect, window->ClipRect};
    return activated_ == id;
}

}  // namespace skiffdeck::ui
