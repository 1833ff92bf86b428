/*
 * Builds the window's frame in immediate mode: `player_window` splits the display area into
 * rectangles, and `panel` turns each into an ImGui window whose body makes its own `Ui` and draws
 * one view. User input comes back as entries appended to `actions`; no mode changes here, so a
 * toggle can show in a later frame at the earliest. The title bar goes first, then the body for
 * the mode, then the resize zones and the drop overlay.
 */
#include "ui/player_window.h"

#include <algorithm>
#include <string>

#include "ui/control_rows.h"
#include "ui/resize_zones.h"
#include "ui/theme.h"

namespace skiffdeck::ui {

namespace {

// Without NoBringToFrontOnFocus a click on a panel would raise it above the windows that must stay
// in front of it.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

constexpr Colour kOverlayFill = rgba(0x101010, 190);
constexpr float kDropTextSize = 14.0f;

// One panel: a borderless window over `rect` with its fill and inner margins (left and right the
// same, top and bottom the same), running `body` in its content region.
template <class Body>
void panel(const char* name, const ImRect& rect, Colour fill, ImVec2 margin, Body&& body) {
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));  // the title panel is 26 high
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill.to_vec4());
    ImGui::Begin(name, nullptr, kPanelFlags);
    // Begin has already drawn the background and stored the padding, border and rounding in the
    // window, so the styles are popped before the body runs and don't leak into windows it opens.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
    body();
    ImGui::End();
}

void drop_overlay(const Fonts* fonts, const Texts& texts, const ImRect& window) {
    ImDrawList& list = *ImGui::GetForegroundDrawList();
    list.AddRectFilled(window.Min, window.Max, kOverlayFill.packed());
    // A 2-point line inside the rectangle shrunk by 4: its path runs 1 point further in.
    list.AddRect(ImVec2(window.Min.x + 5, window.Min.y + 5), ImVec2(window.Max.x - 5, window.Max.y - 5),
                 palette::kAccent.packed(), 3.0f, 0, 2.0f);
    const std::string_view text = texts.drop_to_add;
    ImFont* font = fonts != nullptr ? fonts->pick(FontFace::Bold, kDropTextSize, text) : ImGui::GetFont();
    // Without a font the dimming and the frame stay, only the text is left out.
    if (font == nullptr) return;
    const float width = text_width(*font, kDropTextSize, text);
    const ImVec2 centre = window.GetCenter();
    draw_text_line(list, *font, kDropTextSize, ImVec2(centre.x - width * 0.5f, centre.y - kDropTextSize * 0.5f),
                   palette::kLightAccent, text, window.Min.x, window.Max.x);
}

}  // namespace

void player_window(shell::UiContext& ctx, const Fonts* fonts, const PlayerWindowFrame& frame,
                   std::vector<UiAction>& actions) {
    // The caller must set `view` and its `texts`: both are dereferenced unchecked.
    const PlayerView& view = *frame.view;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const ImRect window(ImVec2(0, 0), size);

    const ImRect title_rect(0, 0, size.x, kTitlePanelHeight);
    panel("title", title_rect, palette::kTitleBar, ImVec2(8, 0), [&] {
        Ui ui = Ui::in_current_window(ctx, fonts);
        main_title_bar(ui, *view.texts, frame.title_subtitle, view.always_on_top, frame.pin_tooltip,
                       frame.settings_open, actions);
    });

    // A display lower than the title bar gives an empty body, not an inverted one.
    const ImRect body(0, kTitlePanelHeight, size.x, std::max(size.y, kTitlePanelHeight));
    if (frame.settings_open) {
        // Taken before the settings content runs, so that no widget in it sees this press; Escape
        // with a modifier stays queued.
        if (ctx.input().keys.consume_exact(shell::Key::Escape, shell::Modifiers::none()))
            actions.push_back(UiAction::ToggleSettings{});
        panel("central", body, palette::kPanelFill, ImVec2(10, 6), [&] {
            Ui ui = Ui::in_current_window(ctx, fonts);
            if (frame.settings_body) frame.settings_body(ui, actions);
        });
    } else if (view.expanded) {
        // At height 400 the controls start at 272 and the art fills 26 to 272. At height 100 the
        // difference, -28, is raised to 26: the controls get the 74 points left and the art none.
        const float controls_top = std::max(body.Max.y - kControlsPanelHeight, body.Min.y);
        panel("controls", ImRect(0, controls_top, size.x, body.Max.y), palette::kPanelFill, ImVec2(10, 6), [&] {
            Ui ui = Ui::in_current_window(ctx, fonts);
            controls_panel(ui, view, actions);
        });
        // The modes share the name "central", hence one ImGui window; only one branch runs per
        // frame, and position and size are set anew each time.
        panel("central", ImRect(0, body.Min.y, size.x, controls_top), palette::kCoverBackground, ImVec2(0, 0), [&] {
            Ui ui = Ui::in_current_window(ctx, fonts);
            artwork_view(ui, view);
        });
    } else {
        panel("central", body, palette::kPanelFill, ImVec2(10, 6), [&] {
            Ui ui = Ui::in_current_window(ctx, fonts);
            controls_panel(ui, view, actions);
        });
    }

    resize_zones_ui(ctx, fonts, window, view.expanded);  // the compact window's height is fixed

    if (ctx.input().files_hovering) drop_overlay(fonts, *view.texts, window);
}

}  // namespace skiffdeck::ui
