/*
 * Copies the constant theme tables into one ImGui style, converting each 8-bit colour to ImGui's
 * float form. Colours and shapes are written first, spacing second; the two steps set separate
 * fields and neither reads what the other wrote. Nothing is kept here between calls.
 */
#include "ui/theme.h"

namespace skiffdeck::ui {

void install_visuals(ImGuiStyle& style) {
    // Must come first: it writes ImGui's whole colour table, so later it would undo the theme.
    // Slots not set below keep these dark values.
    ImGui::StyleColorsDark(&style);
    const Visuals& v = kVisuals;
    ImVec4* c = style.Colors;

    c[ImGuiCol_Text] = v.text_override.to_vec4();
    // The views' panels are ImGui windows; menus, combo lists and tooltips are its pop-ups.
    c[ImGuiCol_WindowBg] = v.panel_fill.to_vec4();
    c[ImGuiCol_PopupBg] = v.window_fill.to_vec4();
    // ImGui draws window, pop-up and frame borders from this one slot, so the hovered and pressed
    // border colours reach only the separators.
    c[ImGuiCol_Border] = v.window_stroke.colour.to_vec4();

    c[ImGuiCol_FrameBg] = v.inactive.fill.to_vec4();
    c[ImGuiCol_FrameBgHovered] = v.hovered.fill.to_vec4();
    c[ImGuiCol_FrameBgActive] = v.active.fill.to_vec4();
    c[ImGuiCol_Button] = v.inactive.fill.to_vec4();
    c[ImGuiCol_ButtonHovered] = v.hovered.fill.to_vec4();
    c[ImGuiCol_ButtonActive] = v.active.fill.to_vec4();
    // Selectables and menu items: the chosen one shows the selection, the others the widget states.
    c[ImGuiCol_Header] = v.selection_fill.to_vec4();
    c[ImGuiCol_HeaderHovered] = v.hovered.fill.to_vec4();
    c[ImGuiCol_HeaderActive] = v.active.fill.to_vec4();
    c[ImGuiCol_CheckMark] = v.inactive.foreground.colour.to_vec4();
    c[ImGuiCol_SliderGrab] = palette::kAccent.to_vec4();
    c[ImGuiCol_SliderGrabActive] = palette::kLightAccent.to_vec4();
    c[ImGuiCol_Separator] = v.noninteractive.border.colour.to_vec4();
    c[ImGuiCol_SeparatorHovered] = v.hovered.border.colour.to_vec4();
    c[ImGuiCol_SeparatorActive] = v.active.border.colour.to_vec4();
    c[ImGuiCol_TextSelectedBg] = v.selection_fill.to_vec4();
    c[ImGuiCol_NavHighlight] = v.selection_stroke.colour.to_vec4();

    style.WindowRounding = v.window_corner_radius;
    style.WindowBorderSize = v.window_stroke.width;
    style.PopupRounding = v.menu_corner_radius;
    style.PopupBorderSize = v.window_stroke.width;
    // ImGui has one frame radius for every state; the idle one stands for all, 3 by default.
    style.FrameRounding = v.inactive.corner_radius;
    style.GrabRounding = v.inactive.corner_radius;
    style.FrameBorderSize = v.inactive.border.width;
}

void apply_style(ImGuiStyle& style) {
    const StyleSizes& s = kStyle;
    // Each Ui region built directly starts with this spacing, 6 across and 4 down.
    style.ItemSpacing = ImVec2(s.item_spacing.x, s.item_spacing.y);
    style.FramePadding = ImVec2(s.button_padding.x, s.button_padding.y);
    // Pop-ups take this padding too, unless a narrower one is pushed, as Ui::tooltip does.
    style.WindowPadding = ImVec2(s.window_margin, s.window_margin);
}

void install_theme(ImGuiStyle& style) {
    install_visuals(style);
    apply_style(style);
}

}  // namespace skiffdeck::ui
