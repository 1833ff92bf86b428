/*
 * Builds interactive controls on top of a Ui region: icon buttons, a slider, a link, a check box,
 * a lit row around an ImGui item, and a title bar composed from some of these. The simple controls
 * take an identifier, allocate a rectangle, register it with interact and then paint from the
 * Response, so the look follows this frame's input. No state is kept here: values such as checked,
 * active or the slider's position come in as arguments each frame, and changes go back in the
 * return value for the caller to store.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

#include "ui/painter.h"

namespace skiffdeck::ui {
namespace {

// Moves each edge inwards by `by`, so a side of 24 with 5 becomes 14. Nothing clamps it: once `by`
// passes half a side, Min lies beyond Max.
ImRect shrink(const ImRect& rect, float by) {
    return ImRect(rect.Min.x + by, rect.Min.y + by, rect.Max.x - by, rect.Max.y - by);
}

// Keeps the rectangle's centre and ignores its size, so the caller must pick a side that fits: 10
// in a 40 by 20 rectangle at the origin spans (15, 5) to (25, 15).
ImRect centred_square(const ImRect& rect, float side) {
    const ImVec2 c = rect.GetCenter();
    return ImRect(c.x - side * 0.5f, c.y - side * 0.5f, c.x + side * 0.5f, c.y + side * 0.5f);
}

}  // namespace

// `active` changes only the icon's colour. A click does not flip it: a caller that wants a toggle
// changes its own flag when `clicked` is set.
Response icon_button(Ui& ui, Icon icon, std::string_view tooltip, bool active) {
    const ImGuiID id = ui.next_auto_id();
    const ImRect rect = ui.allocate(ImVec2(kIconButtonSide, kIconButtonSide));
    Response response = ui.interact(rect, id, Sense::Click);
    if (response.visible) {
        DrawListPainter painter(ui.draw_list(), ui.fonts());
        // The press can outlast the hover when the pointer moves off with the button held, so
        // either one lights the background; the pressed fill wins when both hold.
        if (response.hovered || response.pressed) {
            painter.rounded_rect(rect, 3.0f, response.pressed ? palette::kWidgetFill : palette::kHoveredFill);
            ui.set_cursor(shell::CursorShape::PointingHand);
        }
        Colour colour;
        if (active)
            colour = response.hovered ? palette::kLightAccent : palette::kAccent;
        else
            colour = response.hovered ? palette::kPrimaryText : palette::kSecondaryText;
        paint_icon(painter, shrink(rect, kIconButtonInset), icon, colour);
    }
    ui.tooltip(response, tooltip);
    return response;
}

Response icon_toggle_button(Ui& ui, Icon icon, float width, float height, std::string_view tooltip, bool enabled,
                            bool active) {
    // The identifier is taken whether or not the button is enabled, and the disabled one is
    // derived from it, so both states come from the same place in the layout.
    const ImGuiID id = ui.next_auto_id();
    const ImRect rect = ui.allocate(ImVec2(width, height));
    // A disabled button listens to hover only, under an identifier of its own: it can never be
    // pressed, and keeps its tooltip.
    Response response = enabled ? ui.interact(rect, id, Sense::Click)
                                : ui.interact(rect, Ui::derive_id(id, "disabled"), Sense::Hover);
    if (response.visible) {
        // The first match wins, in the order disabled, pressed, hovered: a held button under the
        // pointer shows the accent border, not the hovered one.
        Colour fill = palette::kWidgetFill;
        Colour border = palette::kBorder;
        if (!enabled) {
            fill = palette::kWindowFill;
        } else if (response.pressed) {
            fill = palette::kWindowFill;
            border = palette::kAccent;
        } else if (response.hovered) {
            fill = palette::kHoveredFill;
            border = palette::kHoveredButtonBorder;
        }
        DrawListPainter painter(ui.draw_list(), ui.fonts());
        painter.rounded_rect(rect, 3.0f, fill);
        painter.rounded_rect_outline(rect, 3.0f, Stroke{1.0f, border});
        Colour colour = palette::kDimText;
        if (enabled) colour = active ? palette::kLightAccent : palette::kPrimaryText;
        // The icon scales with the shorter side, so it stays square in a wide button: 40 by 24
        // gives a side of 0.46 * 24 = 11.04.
        paint_icon(painter, centred_square(rect, 0.46f * std::min(width, height)), icon, colour);
    }
    if (enabled && response.hovered) ui.set_cursor(shell::CursorShape::PointingHand);
    ui.tooltip(response, tooltip);
    return response;
}

// Maps a pointer's x to 0..1 along the track, which is the rectangle less kSliderInset at each
// end. With a track from 10 to 110, x = 35 gives 0.25, x = 5 gives 0 and x = 200 gives 1, so a
// drag past either end holds at that end.
float slider_fraction(const ImRect& rect, float pointer_x) {
    const float x0 = rect.Min.x + kSliderInset;
    const float x1 = rect.Max.x - kSliderInset;
    // At least 1, so a slider narrower than its two insets does not divide by zero or by a
    // negative length.
    const float length = std::max(x1 - x0, 1.0f);
    const float fraction = (pointer_x - x0) / length;
    if (!(fraction > 0.0f)) return 0.0f;  // NaN included
    return std::min(fraction, 1.0f);
}

// Reports `dragging` while the knob is held and `released` when a drag ends or the track is
// clicked; both stay empty otherwise. `value` is only read, so the caller applies the result and
// passes the new value in a later frame. When disabled, only the bare track is drawn, with no fill
// or knob.
SliderResponse slim_slider(Ui& ui, std::string_view id_text, float value, float width, bool enabled) {
    SliderResponse result;
    const ImGuiID auto_id = ui.next_auto_id();
    const ImRect rect = ui.allocate(ImVec2(width, kSliderHeight));
    bool hot = false;
    bool visible = false;
    if (enabled) {
        const Response response = ui.interact(rect, auto_id, Sense::ClickAndDrag);
        visible = response.visible;
        if (response.dragged && response.pointer) result.dragging = slider_fraction(rect, response.pointer->x);
        if ((response.drag_stopped || response.clicked) && response.pointer)
            result.released = slider_fraction(rect, response.pointer->x);
        result.hovered = response.hovered;
        hot = response.hovered || response.dragged;
        if (hot) ui.set_cursor(shell::CursorShape::PointingHand);
    } else {
        visible = ui.interact(rect, ui.make_id(id_text), Sense::Hover).visible;
    }
    // The input is already in `result` by now, so a slider outside the clip still reports a drag
    // and only the painting is skipped.
    if (!visible) return result;

    const float x0 = rect.Min.x + kSliderInset;
    const float length = std::max(rect.Max.x - kSliderInset - x0, 0.0f);  // a narrower slider has no track
    const float cy = (rect.Min.y + rect.Max.y) * 0.5f;
    DrawListPainter painter(ui.draw_list(), ui.fonts());
    painter.rounded_rect(ImRect(x0, cy - 1.5f, x0 + length, cy + 1.5f), 2.0f, palette::kSliderTrack);
    if (!enabled) return result;
    // During a drag the knob follows the pointer rather than `value`, so the caller may wait for
    // `released` before acting on the change.
    float shown = result.dragging.value_or(value);
    shown = shown > 0.0f ? std::min(shown, 1.0f) : 0.0f;  // NaN shows as 0
    const float knob_x = x0 + length * shown;
    const float radius = hot ? 6.0f : 5.0f;
    // The fill and the knob in a draw command of their own (a clip rectangle that cuts nothing):
    // while a track plays they move a little in every frame, and the renderer then looks again at
    // their triangles only, not the window's.
    const ImVec2 reach(radius + 2.0f, radius + 2.0f);
    // The rectangle reaches past the slider by the knob's radius plus 2, which leaves room for the
    // outline. It is intersected with the clip in force, so the knob still cannot show outside the
    // window, and it must be popped before returning.
    ui.draw_list().PushClipRect(ImVec2(rect.Min.x - reach.x, cy - reach.y), ImVec2(rect.Max.x + reach.x, cy + reach.y), true);
    painter.rounded_rect(ImRect(x0, cy - 1.5f, knob_x, cy + 1.5f), 2.0f, hot ? palette::kLightAccent : palette::kAccent);
    painter.circle(ImVec2(knob_x, cy), radius, palette::kPrimaryText);
    painter.circle_outline(ImVec2(knob_x, cy), radius, Stroke{1.0f, palette::kTitleBar});
    ui.draw_list().PopClipRect();
    return result;
}

Response hyperlink(Ui& ui, std::string_view text, const TextFont& text_font, Colour colour, std::string_view address,
                   LinkOpener& links) {
    const ImGuiID id = ui.next_auto_id();
    ImFont* font = ui.font(text_font, text);
    // Without a font the width is 0 and nothing is drawn, but the link still takes its identifier
    // and its place in the layout.
    const float width = font != nullptr ? text_width(*font, text_font.size, text) : 0.0f;
    // Cut like a label where it does not fit (a release link names a version of any length).
    const float room = ui.available().x;
    const bool cut = width > room;
    const ImRect rect = ui.allocate(ImVec2(cut ? room : width, text_font.size));
    const Response response = ui.interact(rect, id, Sense::Click);
    if (response.visible && font != nullptr) {
        if (cut)
            draw_text_elided(ui.draw_list(), *font, text_font.size, rect.Min, colour, text, rect.GetWidth());
        else
            draw_text_line(ui.draw_list(), *font, text_font.size, rect.Min, colour, text, ui.clip_rect().Min.x,
                           ui.clip_rect().Max.x);
        if (response.hovered)
            ui.draw_list().AddLine(ImVec2(rect.Min.x, rect.Max.y), ImVec2(rect.Max.x, rect.Max.y), colour.packed(), 1.0f);
    }
    if (response.hovered) ui.set_cursor(shell::CursorShape::PointingHand);
    // The tooltip shows the whole text, so it is needed only when the ellipsis hides part of it.
    if (cut) ui.tooltip(response, text);
    if (response.clicked) links.open_link(address);
    return response;
}

// Returns whether the box was clicked this frame, not its new state: the caller flips its own flag
// and passes it back as `checked`. The label belongs to the clickable area, so a text 50 wide
// makes it 14 + 6 + 50 = 70 wide.
bool check_box(Ui& ui, bool checked, std::string_view text, const TextFont& text_font, Colour colour) {
    constexpr float kBox = 14.0f;
    constexpr float kGap = 6.0f;
    const ImGuiID id = ui.next_auto_id();
    ImFont* font = ui.font(text_font, text);
    const float width = font != nullptr ? text_width(*font, text_font.size, text) : 0.0f;
    const ImRect rect = ui.allocate(ImVec2(kBox + kGap + width, std::max(kBox, text_font.size)));
    const Response response = ui.interact(rect, id, Sense::Click);
    if (response.visible) {
        const float cy = rect.GetCenter().y;
        const ImRect box(rect.Min.x, cy - kBox * 0.5f, rect.Min.x + kBox, cy + kBox * 0.5f);
        const WidgetVisuals& look = response.pressed ? kVisuals.active
                                    : response.hovered ? kVisuals.hovered
                                                       : kVisuals.inactive;
        DrawListPainter painter(ui.draw_list(), ui.fonts());
        painter.rounded_rect(box, look.corner_radius, look.fill);
        painter.rounded_rect_outline(box, look.corner_radius, look.border);
        if (checked) {
            // The stroke runs down to the right, then up. For a box from (0, 0) to (14, 14), cy is
            // 7 and the points are (3, 7), (6, 10) and (11, 3.5).
            const ImVec2 tick[] = {ImVec2(box.Min.x + 3.0f, cy), ImVec2(box.Min.x + 6.0f, cy + 3.0f),
                                   ImVec2(box.Max.x - 3.0f, cy - 3.5f)};
            painter.polyline(tick, Stroke{2.0f, look.foreground.colour});
        }
        if (font != nullptr)
            draw_text_line(ui.draw_list(), *font, text_font.size, ImVec2(box.Max.x + kGap, cy - text_font.size * 0.5f),
                           colour, text, ui.clip_rect().Min.x, ui.clip_rect().Max.x);
    }
    return response.clicked;
}

// Runs `item`, which submits an ImGui item, and paints this theme's highlight beneath it in place
// of ImGui's own. The last item `item` submits must be the row to light, because its identifier
// and rectangle are read from LastItemData afterwards. Returns what `item` returned.
bool themed_item(bool selected, const std::function<bool()>& item) {
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // The item draws into the upper channel; its light, known once the item has run, goes under it.
    ImDrawListSplitter splitter;
    splitter.Split(&list, 2);
    splitter.SetCurrentChannel(&list, 1);
    // Transparent header colours hide ImGui's highlight, which would otherwise cover the one
    // painted below. The pop count must match these three pushes.
    const ImVec4 none(0, 0, 0, 0);
    ImGui::PushStyleColor(ImGuiCol_Header, none);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, none);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, none);
    const bool result = item();
    ImGui::PopStyleColor(3);
    const ImGuiContext& g = *GImGui;
    const ImGuiID id = g.LastItemData.ID;
    // ImGui widens the row by half the item spacing on each side, into the window's margin, where
    // the window's clip would cut its border off at the sides (a menu's margin is 4): it is lit
    // within the clip across.
    ImRect row = g.LastItemData.Rect;
    const ImRect& clip = ImGui::GetCurrentWindow()->ClipRect;
    row.Min.x = std::max(row.Min.x, clip.Min.x);
    row.Max.x = std::min(row.Max.x, clip.Max.x);
    // Pressed only while also hovered, as ImGui lights it. A menu's entry acts on the release without
    // holding the press: it is pressed while the primary button, pressed on it, is down.
    const bool hovered = id != 0 && g.HoveredId == id;
    const bool pressed =
        hovered && (g.ActiveId == id || (g.IO.MouseDown[ImGuiMouseButton_Left] && row.Contains(g.IO.MouseClickedPos[ImGuiMouseButton_Left])));
    splitter.SetCurrentChannel(&list, 0);
    // Clipping can leave no width when the row lies wholly to one side of the clip, and then
    // nothing is lit. A row that is selected but not hovered gets the selection fill without a
    // border.
    if ((hovered || selected) && row.GetWidth() > 0) {
        const WidgetVisuals& look = pressed ? kVisuals.active : hovered ? kVisuals.hovered : kVisuals.inactive;
        DrawListPainter painter(list);
        painter.rounded_rect(row, look.corner_radius, hovered ? look.fill : kVisuals.selection_fill);
        if (hovered) painter.rounded_rect_outline(row, look.corner_radius, look.border);
    }
    // Puts the lower channel's highlight before the item's own drawing in the list. Every path
    // must reach this after Split, or the list stays divided.
    splitter.Merge(&list);
    return result;
}

// Returns the button clicked this frame, if any, and leaves acting on it to the caller; only the
// window drag is started here. An empty `pin` or `settings` leaves that button out, and an empty
// `subtitle` leaves out the text.
std::optional<TitleBarButton> title_bar(Ui& ui, const Texts& texts, std::string_view title,
                                        std::optional<std::string_view> subtitle, std::optional<PinEntry> pin,
                                        bool show_minimize, std::optional<SettingsEntry> settings) {
    const ImRect whole = ui.max_rect();
    DrawListPainter painter(ui.draw_list(), ui.fonts());
    painter.rounded_rect(whole, 0.0f, palette::kTitleBar);
    // The half point centres the 1-point rule on the bar's last row: in a bar from 0 to 32 it is
    // drawn at 31.5 and covers 31 to 32.
    painter.line_segment(ImVec2(whole.Min.x, whole.Max.y - 0.5f), ImVec2(whole.Max.x, whole.Max.y - 0.5f),
                         Stroke{1.0f, palette::kTitleRule});

    std::optional<TitleBarButton> clicked;
    // Uses up all the space of `ui`, so the drag area further down is taken from max_rect and not
    // from what is left.
    Ui left = ui.rest(Flow::LeftToRight);
    left.set_spacing(ImVec2(6, 0));
    {
        const ImGuiID logo_id = left.next_auto_id();
        const ImRect logo = left.allocate(ImVec2(16, 16));
        if (left.interact(logo, logo_id, Sense::Hover).visible) paint_icon(painter, logo, Icon::Logo, palette::kAccent);
        left.label(title, TextFont{FontFace::Bold, kTitleFontSize}, palette::kPrimaryText);

        // Takes what the title left and fills it from the right edge. Close comes first, so it
        // stands in the corner whichever optional buttons follow it.
        Ui buttons = left.rest(Flow::RightToLeft);
        buttons.set_spacing(ImVec2(2, 0));
        if (icon_button(buttons, Icon::Close, texts.close_tip, false).clicked) clicked = TitleBarButton::Close;
        if (show_minimize && icon_button(buttons, Icon::Minimize, texts.minimize_tip, false).clicked)
            clicked = TitleBarButton::Minimize;
        if (pin && icon_button(buttons, Icon::Pin, pin->tooltip, pin->active).clicked) clicked = TitleBarButton::Pin;
        if (settings && icon_button(buttons, Icon::Settings, texts.settings_tip, settings->active).clicked)
            clicked = TitleBarButton::Settings;
        // Added to the spacing of 2 already left after the last button, which makes a gap of 8
        // before the subtitle's region.
        buttons.add_space(6);
        if (subtitle) {
            // The subtitle comes after the buttons and gets only the space they left, so a long
            // one is cut with an ellipsis instead of running under them. It reads from the left,
            // next to the title.
            Ui rest = buttons.rest(Flow::LeftToRight);
            rest.label(*subtitle, TextFont{FontFace::Regular, kSubtitleFontSize}, palette::kDimText);
        }
    }

    // The drag area lies under everything above; ImGui gives the pointer to the first item that
    // claims it, so it is registered last. Labels and the logo only listen to hover and leave the
    // press to it.
    ImRect drag_area = whole;
    // ClipWithFull clamps both corners into the clip, so a bar lying wholly outside it becomes an
    // empty rectangle, not an inverted one.
    drag_area.ClipWithFull(ui.clip_rect());
    const Response drag = ui.interact(drag_area, Ui::derive_id(ui.id(), "title_bar"), Sense::ClickAndDrag);
    // drag_started holds for one frame of a drag, so the command is sent once and not again on
    // each movement.
    if (drag.drag_started) ui.context().send_viewport_cmd(shell::command::StartDrag{});
    return clicked;
}

}  // namespace skiffdeck::ui
