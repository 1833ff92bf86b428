/*
 * Draws one frame of the playlist: a title bar at the top, a toolbar at the bottom and the list in
 * what remains, each in a child window. playlist_window_ui is the entry point; it takes the close
 * request, window geometry, drops and keys from the frame's input before it draws the panels. Keys
 * and clicks append to the one `actions` vector, so keyboard actions precede those of the panels,
 * and the toolbar's precede the list's. When embedded, it draws into the ImGui window already
 * current instead of beginning a full-size one.
 */
#include "ui/playlist_window.h"

#include <algorithm>
#include <limits>

#include "ui/resize_zones.h"
#include "ui/widgets.h"
#include "view_model/player_view.h"

namespace skiffdeck::ui {
namespace {

constexpr float kSelectionLabelSize = 11.0f;
// Used twice in the toolbar, in the width kept for the mode buttons and as the space after the
// label; the two must agree or the buttons no longer fit.
constexpr float kSelectionLabelGap = 6.0f;
const ImVec2 kToolbarSpacing{3, 0};

// NoDecoration removes the scroll bar as well; the list scrolls in a child of its own inside its
// panel.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;

// One panel: a child window over `rect` with its fill and inner margins (left and right the same,
// top and bottom the same), running `body` in its content region.
template <class Body>
void panel(const char* name, const ImRect& rect, Colour fill, ImVec2 margin, Body&& body) {
    // The panel is placed by screen position, wherever the previous one left the cursor, so the
    // panels can be drawn in an order other than top to bottom.
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, fill.to_vec4());
    // BeginChild reads a size of 0 as "the space left", so a panel squeezed to nothing is given 1
    // point instead of spreading over the others. Without AlwaysUseWindowPadding a child with no
    // border ignores `margin`.
    const bool open = ImGui::BeginChild(name, ImMax(rect.GetSize(), ImVec2(1, 1)), false,
                                        kPanelFlags | ImGuiWindowFlags_AlwaysUseWindowPadding);
    // Popped before the body runs, so that windows begun inside it do not inherit the panel's fill
    // and padding.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (open) body();
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the test.
    ImGui::EndChild();
}

// Runs for a window of its own only. Without viewport info the size and place keep the values the
// host put in the report, absent in a fresh one.
void read_window_state(shell::UiContext& ctx, shell::FrameInput& in, PlaylistWindowReport& report) {
    if (const std::optional<shell::ViewportInfo> info = ctx.viewport_info()) {
        if (info->inner_rect) report.inner_size = info->inner_rect->size();
        report.outer_rect = info->outer_rect;
    }
    // Cleared first, so a report used again does not deliver old drops twice.
    report.dropped_paths.clear();
    for (const std::string& path : in.dropped_files)
        if (!path.empty()) report.dropped_paths.push_back(path);
}

}  // namespace

uint64_t total_duration_ms(const Queue& queue) { return queue.total_duration_ms(); }

// An empty queue ignores `total_ms`. The singular text is given just the clock {t}; the plural
// also gets the count {n}, so 12 entries of 2,889,000 ms in all fill in "12" and "48:09".
std::string playlist_subtitle(const Texts& texts, size_t entry_count, uint64_t total_ms) {
    if (entry_count == 0) return std::string(texts.playlist_empty);
    const std::string clock = format_clock(total_ms);
    if (entry_count == 1) return fill_placeholders(texts.one_track, {{"t", clock}});
    return fill_placeholders(texts.n_tracks, {{"n", std::to_string(entry_count)}, {"t", clock}});
}

// Index 2 of 10 entries gives "3 / 10". Adding one to the largest size_t would wrap to 0, so that
// number is written out as 2^64. The selection is not held to the entry count and can show a
// number above it.
std::string selection_position_text(size_t selection, size_t entry_count) {
    const std::string number =
        selection == std::numeric_limits<size_t>::max() ? "18446744073709551616" : std::to_string(selection + 1);
    return number + " / " + std::to_string(entry_count);
}

void playlist_title_bar(Ui& ui, const Queue& queue, const Texts& texts, std::vector<UiAction>& actions) {
    const std::string subtitle = playlist_subtitle(texts, queue.size(), total_duration_ms(queue));
    const std::optional<TitleBarButton> clicked =
        title_bar(ui, texts, texts.playlist_title, subtitle, std::nullopt, false, std::nullopt);
    // Close hides the playlist through an action; it does not set the report's close_requested,
    // which stands for the window system's own request.
    if (clicked == TitleBarButton::Close) actions.push_back(UiAction::HidePlaylist{});
}

void playlist_toolbar(Ui& ui, const PlaylistWindowInput& input, std::vector<UiAction>& actions) {
    const Texts& texts = *input.texts;
    const Queue& queue = *input.queue;
    // The edit buttons use up `row` from the left, and `modes` later takes what is left of it, so
    // they must be laid out first.
    Ui row = ui.rest(Flow::LeftToRight);
    row.set_spacing(kToolbarSpacing);
    const float w = kToolbarToggleSize.x;
    const float h = kToolbarToggleSize.y;

    // The edit buttons, from the left.
    if (icon_toggle_button(row, Icon::Plus, w, h, texts.add_files_tip, true, false).clicked)
        actions.push_back(UiAction::OpenFiles{});
    // Enabled by the presence of a selection; the index is not compared with the queue's size.
    if (icon_toggle_button(row, Icon::Minus, w, h, texts.remove_selected_tip, input.selection.has_value(), false)
            .clicked)
        actions.push_back(UiAction::RemoveSelected{});
    if (icon_toggle_button(row, Icon::Trash, w, h, texts.clear_playlist_tip, !queue.empty(), false).clicked)
        actions.push_back(UiAction::ClearPlaylist{});

    // The mode buttons and the position, from the right.
    Ui modes = row.rest(Flow::RightToLeft);
    // Right to left, the first thing placed is the rightmost: the label, then shuffle, then repeat
    // to its left.
    modes.set_spacing(kToolbarSpacing);
    if (input.selection) {
        // The label gets what the two mode buttons leave: in a narrow window a long position is cut
        // (its whole text then shows as its tooltip) rather than pushing the buttons over the edit ones.
        const float buttons = 2 * w + 2 * kToolbarSpacing.x + kSelectionLabelGap;
        ImRect room = modes.available_rect();
        // The room starts two button widths plus 12 points (two spacings of 3 and the gap of 6)
        // further right. The min stops it at the right edge, so a very narrow toolbar gives a
        // label width of 0, not a negative one.
        room.Min.x = std::min(room.Min.x + buttons, room.Max.x);
        Ui label_region(modes.context(), modes.fonts(), room, modes.next_auto_id(), Flow::RightToLeft);
        const Response label = label_region.label(selection_position_text(*input.selection, queue.size()),
                                                  TextFont{FontFace::Regular, kSelectionLabelSize}, palette::kDimText);
        // The label was laid out in a separate region, so `modes` has not moved; claiming the
        // label's width here keeps the shuffle button from landing on top of it.
        modes.allocate(ImVec2(label.rect.GetWidth(), 0));
        modes.add_space(kSelectionLabelGap);
    }
    if (icon_toggle_button(modes, Icon::Shuffle, w, h, texts.shuffle_tip, true, queue.shuffle()).clicked)
        actions.push_back(UiAction::ToggleShuffle{});
    // Off and All share an icon and are told apart by the tip and the toggle's state; One has an
    // icon of its own.
    const RepeatMode repeat = queue.repeat();
    const Icon repeat_icon = repeat == RepeatMode::One ? Icon::RepeatOne : Icon::Repeat;
    const std::string_view repeat_tip = repeat == RepeatMode::Off   ? texts.repeat_off_tip
                                        : repeat == RepeatMode::All ? texts.repeat_all_tip
                                                                    : texts.repeat_one_tip;
    if (icon_toggle_button(modes, repeat_icon, w, h, repeat_tip, true, repeat != RepeatMode::Off).clicked)
        actions.push_back(UiAction::CycleRepeat{});
}

bool playlist_window_ui(shell::UiContext& ctx, const Fonts* fonts, shell::ViewportClass viewport_class,
                        const PlaylistWindowInput& input, PlaylistWindowReport& report,
                        std::vector<UiAction>& actions) {
    shell::FrameInput& in = ctx.input();
    report.close_requested = in.close_requested;
    // This one value decides the Begin, the matching End and the resize zones; embedded, the
    // report's geometry and drops are left untouched.
    const bool own_window = viewport_class != shell::ViewportClass::Embedded;
    if (own_window) read_window_state(ctx, in, report);

    // The player's shortcuts work while this window has the focus; then Delete, without Ctrl.
    keyboard_actions(ctx, input.key_snapshot, actions);
    // Each press consumed appends one action, whether or not there is a selection, unlike the
    // Minus button, which needs one.
    const auto without_ctrl = [](const shell::Modifiers& m) { return !m.ctrl && !m.command; };
    while (in.keys.consume(shell::Key::Delete, without_ctrl)) actions.push_back(UiAction::RemoveSelected{});

    if (own_window) {
        // One borderless ImGui window over the whole native window holds the panels.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // Set anew each frame, so the panels follow a resize of the native window.
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::Begin("playlist", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                         ImGuiWindowFlags_NoNav);
        // The zero padding and border are for this window alone and must be gone before the panels
        // are drawn.
        ImGui::PopStyleVar(3);
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 room = ImMax(ImGui::GetContentRegionAvail(), ImVec2(0, 0));
    const float bottom = origin.y + room.y;
    // At a height of 300 from 0 the title takes 0 to 26, the list 26 to 266 and the toolbar 266 to
    // 300. At 50 the toolbar starts at 26 and the list has no height; at 20 the title takes
    // everything. The title thus wins over the toolbar, and the toolbar over the list.
    const float title_bottom = std::min(origin.y + kPlaylistTitleHeight, bottom);
    const float toolbar_top = std::max(bottom - kPlaylistToolbarHeight, title_bottom);
    const float right = origin.x + room.x;

    panel("playlist-title", ImRect(origin.x, origin.y, right, title_bottom), palette::kTitleBar, ImVec2(8, 0), [&] {
        Ui ui = Ui::in_current_window(ctx, fonts);
        playlist_title_bar(ui, *input.queue, *input.texts, actions);
    });
    panel("playlist-toolbar", ImRect(origin.x, toolbar_top, right, bottom), palette::kWindowFill, ImVec2(6, 5), [&] {
        Ui ui = Ui::in_current_window(ctx, fonts);
        playlist_toolbar(ui, input, actions);
    });
    panel("playlist-list", ImRect(origin.x, title_bottom, right, toolbar_top), palette::kPanelFill, ImVec2(0, 0), [&] {
        Ui ui = Ui::in_current_window(ctx, fonts);
        // Set while the list panel is open; otherwise the report keeps the range it came with.
        report.shown_rows = playlist_list(ui, PlaylistListInput{input.queue, input.texts, input.selection}, actions);
    });
    // The content's extent is the region it was given: no scrolling of the window itself.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(room);

    if (own_window) {
        ImGui::End();
        // Borderless: the window manager gives it no frame to resize by.
        resize_zones_ui(ctx, fonts, ImRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize), true);
    }
    return report.close_requested;
}

}  // namespace skiffdeck::ui
