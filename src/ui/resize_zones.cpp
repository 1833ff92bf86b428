/*
 * Lets a borderless window be resized by its edges and corners. For each strip around the rim it
 * places a transparent ImGui window in front of the panels, which shows the resize cursor and,
 * when a drag starts, asks the viewport to begin resizing. The geometry is computed apart from the
 * drawing and afresh from the window's rectangle in each call.
 */
#include "ui/resize_zones.h"

#include <string>

#include "ui/widget_ui.h"

namespace skiffdeck::ui {

namespace {

using shell::CursorShape;
using shell::ResizeDirection;

void resize_zone(shell::UiContext& ctx, const Fonts* fonts, const ResizeZone& zone, const ImRect& clip) {
    ImRect rect = zone.rect;
    rect.ClipWithFull(clip);
    // In a window narrower or lower than two corners an edge strip comes out with a negative
    // length; it is skipped here.
    if (rect.GetWidth() <= 0 || rect.GetHeight() <= 0) return;
    const std::string name = "##resize" + std::to_string(zone.index);
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // ImGui's default minimum window size is larger than a thin strip and would make it cover the
    // panels beside it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(3);
    // In front of every panel, also of one made after the zones (a mode change makes new panels).
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    Ui ui = Ui::in_current_window(ctx, fonts);
    // The id depends on the zone's index and not its place, so it stays the same while the
    // window's size changes under a drag.
    const Response response =
        ui.interact(rect, Ui::derive_id(ImHashStr("skiffdeck.resize"), std::to_string(zone.index)), Sense::ClickAndDrag);
    // A drag keeps the cursor even after the pointer has left the thin strip.
    if (response.hovered || response.dragged) ui.set_cursor(zone.cursor);
    // Sent when the drag starts, not on each frame of it.
    if (response.drag_started)
        ctx.send_viewport_cmd_to(ctx.current_viewport(), shell::command::BeginResize{zone.direction});
    ImGui::End();
}

}  // namespace

// Edges stop one corner length short at both ends, so they meet the corner squares without
// covering them: in a window 400 wide, north runs from c to 400 − c.
std::vector<ResizeZone> resize_zones(const ImRect& r, bool vertical) {
    const float e = kResizeEdge;
    const float c = kResizeCorner;
    const ResizeZone all[8] = {
        {0, ResizeDirection::West, ImRect(r.Min.x, r.Min.y + c, r.Min.x + e, r.Max.y - c), CursorShape::ResizeHorizontal},
        {1, ResizeDirection::East, ImRect(r.Max.x - e, r.Min.y + c, r.Max.x, r.Max.y - c), CursorShape::ResizeHorizontal},
        {2, ResizeDirection::North, ImRect(r.Min.x + c, r.Min.y, r.Max.x - c, r.Min.y + e), CursorShape::ResizeVertical},
        {3, ResizeDirection::South, ImRect(r.Min.x + c, r.Max.y - e, r.Max.x - c, r.Max.y), CursorShape::ResizeVertical},
        {4, ResizeDirection::NorthWest, ImRect(r.Min.x, r.Min.y, r.Min.x + c, r.Min.y + c), CursorShape::ResizeNwSe},
        {5, ResizeDirection::NorthEast, ImRect(r.Max.x - c, r.Min.y, r.Max.x, r.Min.y + c), CursorShape::ResizeNeSw},
        {6, ResizeDirection::SouthWest, ImRect(r.Min.x, r.Max.y - c, r.Min.x + c, r.Max.y), CursorShape::ResizeNeSw},
        {7, ResizeDirection::SouthEast, ImRect(r.Max.x - c, r.Max.y - c, r.Max.x, r.Max.y), CursorShape::ResizeNwSe},
    };
    std::vector<ResizeZone> zones;
    // Without `vertical` the north and south edges drop out and six zones remain, corners
    // included. Indices are fixed in the table, so the others keep their window names and ids.
    for (const ResizeZone& zone : all)
        if (vertical || (zone.direction != ResizeDirection::North && zone.direction != ResizeDirection::South))
            zones.push_back(zone);
    return zones;
}

void resize_zones_ui(shell::UiContext& ctx, const Fonts* fonts, const ImRect& window, bool vertical) {
    // Corners come last and each zone is brought to the front, so where zones overlap in a tiny
    // window a corner lies over an edge.
    for (const ResizeZone& zone : resize_zones(window, vertical)) resize_zone(ctx, fonts, zone, window);
}

}  // namespace skiffdeck::ui
