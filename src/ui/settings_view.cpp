#include "ui/settings_view.h"

#include <algorithm>

#include "desktop/program.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/theme.h"

namespace skiffdeck::ui {
namespace {

constexpr float kLanguageTextSize = 12.0f;
constexpr std::string_view kSeparator = "\xC2\xB7";  // the middle dot alone

void language_choice(std::vector<UiAction>& actions, Ui& ui, std::string_view code, std::string_view label,
                     bool selected) {
    ImGui::PushID(static_cast<int>(ImHashData(code.data(), code.size())));
    const std::string text(label);
    // The entry's line, known before ImGui lays it out: one scrolled out of the pop-up has no rectangle
    // of its own, and Tab scrolls it into view.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImRect line(pos, ImVec2(pos.x + ImGui::GetContentRegionAvail().x, pos.y + ImGui::GetTextLineHeight()));
    const bool clicked = themed_item(selected, [&] { return ImGui::Selectable(text.c_str(), selected); });
    const bool entered = ui.focusable_item(ImGui::GetID(text.c_str()), line);
    if (entered) ImGui::CloseCurrentPopup();  // as a click on it does
    if ((clicked || entered) && !selected) actions.push_back(UiAction::SetLanguage{std::string(code)});
    ImGui::PopID();
}

void about_header(Ui& ui, const Texts& texts) {
    ui.set_spacing(ImVec2(8, 0));
    ui.label(texts.about_title, TextFont{FontFace::Regular, 12}, palette::kSecondaryText);
    const ImGuiID logo_id = ui.next_auto_id();
    const ImRect logo = ui.allocate(ImVec2(18, 18));
    if (ui.interact(logo, logo_id, Sense::Hover).visible) {
        DrawListPainter painter(ui.draw_list(), ui.fonts());
        paint_icon(painter, logo, Icon::Logo, palette::kAccent);
    }
    ui.label(kProductName, TextFont{FontFace::Bold, 13}, palette::kPrimaryText);
    ui.label(fill_placeholders(texts.version_line, {{"v", kProgramVersion}}), TextFont{FontFace::Regular, 11.5f},
             palette::kDimText);
}

}  // namespace

std::vector<size_t> credit_line_starts(std::span<const float> widths, float separator_width, float spacing,
                                       float room) {
    std::vector<size_t> starts;
    float x = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        // After another item on its line, an item comes behind a separator, spaced on both sides.
        const float lead = starts.empty() || starts.back() == i ? 0.0f : spacing + separator_width + spacing;
        if (i == 0 || (x > 0 && x + lead + widths[i] > room)) {
            starts.push_back(i);
            x = widths[i];
        } else {
            x += lead + widths[i];
        }
    }
    return starts;
}

namespace {

// The credits row: the credits, the licence and the link flow left to right, a separator between two
// on the same line, and go on under when the width is used up; a line never ends with a separator.
void about_links(Ui& ui, const Texts& texts, LinkOpener& links) {
    const TextFont font{FontFace::Regular, 11};
    const ImVec2 spacing(6, 2);
    const std::string_view items[] = {texts.built_on_line, texts.license_line, texts.source_link};
    float widths[std::size(items)];
    for (size_t i = 0; i < std::size(items); ++i) {
        const ImFont* f = ui.font(font, items[i]);
        widths[i] = f != nullptr ? text_width(*f, font.size, items[i]) : 0.0f;
    }
    const ImFont* f = ui.font(font, kSeparator);
    const float separator_width = f != nullptr ? text_width(*f, font.size, kSeparator) : 0.0f;
    const float room = ui.available().x;
    const std::vector<size_t> line_starts = credit_line_starts(widths, separator_width, spacing.x, room);
    const float height = float(line_starts.size()) * font.size + float(line_starts.size() - 1) * spacing.y;
    Ui rows = ui.child(ImVec2(room, height), Flow::TopDown);
    rows.set_spacing(spacing);
    for (size_t line = 0; line < line_starts.size(); ++line) {
        Ui row = rows.child(ImVec2(room, font.size), Flow::LeftToRight);
        row.set_spacing(ImVec2(spacing.x, 0));
        const size_t end = line + 1 < line_starts.size() ? line_starts[line + 1] : std::size(items);
        for (size_t i = line_starts[line]; i < end; ++i) {
            if (i > line_starts[line]) row.label(kSeparator, font, palette::kDimText);
            if (i + 1 == std::size(items))
                hyperlink(row, items[i], font, palette::kLightAccent, kSourceRepository, links);
            else
                row.label(items[i], font, palette::kDimText);
        }
    }
}

}  // namespace

void language_choices(Ui& ui, std::vector<UiAction>& actions, const std::string& system_label,
                      std::optional<Language> current) {
    language_choice(actions, ui, "", system_label, !current.has_value());
    for (Language language : kLanguages)
        language_choice(actions, ui, code(language), native_name(language), current == language);
}

namespace {

// The box of a combo box with its list `open` or not, in the theme's colours for its state.
void paint_combo_box(ImDrawList& list, const ImRect& box, ImGuiID combo_id, bool open) {
    const ImGuiContext& g = *GImGui;
    const WidgetVisuals& look = open                      ? kVisuals.open
                                : g.ActiveId == combo_id  ? kVisuals.active
                                : g.HoveredId == combo_id ? kVisuals.hovered
                                                          : kVisuals.inactive;
    DrawListPainter painter(list);
    painter.rounded_rect(box, look.corner_radius, look.fill);
    painter.rounded_rect_outline(box, look.corner_radius, look.border);
    // The arrow where ImGui draws it: in the square at the box's right end, inset by the frame's
    // vertical padding.
    const float padding = ImGui::GetStyle().FramePadding.y;
    const float arrow_left = std::max(box.Min.x, box.Max.x - box.GetHeight());
    ImGui::RenderArrow(&list, ImVec2(arrow_left + padding, box.Min.y + padding), look.foreground.colour.packed(),
                       ImGuiDir_Down, 1.0f);
}

}  // namespace

// ImGui's combo box in the region's rectangle; its preview text is drawn here so that it can end with
// an ellipsis at 12 points.
void language_combo(Ui& ui, const std::string& selected, float width, const std::string& system_label,
                    std::optional<Language> current, std::vector<UiAction>& actions) {
    const ImRect area = ui.max_rect();
    const float height = ImGui::GetFrameHeight();
    const ImVec2 pos(area.Min.x, area.GetCenter().y - height * 0.5f);
    ImGui::SetCursorScreenPos(pos);
    ImGui::SetNextItemWidth(width);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(FLT_MAX, kLanguagePopupMaxHeight));
    ImDrawList& list = ui.draw_list();  // the panel's, also while the popup is open
    // Enter on the focused combo box opens its pop-up, or closes it, as a click does. The pop-up's
    // identifier is ImGui's: made from the combo box's.
    const ImGuiID combo_id = ImGui::GetID("##language");
    if (ui.focusable_item(combo_id, ImRect(pos, ImVec2(pos.x + width, pos.y + height)))) {
        const ImGuiID popup_id = ImHashStr("##ComboPopup", 0, combo_id);
        ImGuiContext& g = *GImGui;
        if (ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) {
            for (int level = 0; level < g.OpenPopupStack.Size; ++level)
                if (g.OpenPopupStack[level].PopupId == popup_id) {
                    ImGui::ClosePopupToLevel(level, true);
                    break;
                }
        } else {
            ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
        }
    }
    // ImGui draws the box with one border colour whatever its state, lights its arrow's square on
    // its own when hovered or open, and shows a pressed box as a hovered one. Its fills and border
    // are left out here (not the pop-up's, which has a border size of its own) and the box is
    // painted over it in the theme's colours for its state.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const bool open = ImGui::BeginCombo("##language", "", ImGuiComboFlags_None);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    paint_combo_box(list, ImRect(pos, ImVec2(pos.x + width, pos.y + height)), combo_id, open);
    if (ImFont* font = ui.font(TextFont{FontFace::Regular, kLanguageTextSize}, selected)) {
        const float padding = ImGui::GetStyle().FramePadding.x;
        const float room = std::max(width - height - 2 * padding, 0.0f);
        draw_text_elided(list, *font, kLanguageTextSize, ImVec2(pos.x + padding, pos.y + (height - kLanguageTextSize) * 0.5f),
                         kVisuals.text_override, selected, room);
    }
    if (open) {
        language_choices(ui, actions, system_label, current);
        ImGui::EndCombo();
    }
}

float language_combo_width(float available, float spacing) {
    return std::min(kLanguageComboMax, std::max(kLanguageComboMin, available - spacing));
}

bool language_label_fits(float available, float spacing, float label_width) {
    return available - spacing >= label_width + spacing + kLanguageComboMax;
}

std::string system_language_label(const Texts& texts, Language system) {
    return fill_placeholders(texts.system_language_item, {{"l", native_name(system)}});
}

std::string release_address(std::string_view version) {
    return std::string(kSourceRepository) + "/releases/tag/v" + std::string(version);
}

void settings_view(Ui& ui, const Texts& texts, const SettingsSnapshot& snapshot, std::vector<UiAction>& actions,
                   LinkOpener& links) {
    ui.set_spacing(ImVec2(8, 2));
    Ui header = ui.child(ImVec2(ui.available().x, std::max(kStyle.interact_size.y, ImGui::GetFrameHeight())),
                         Flow::LeftToRight);
    settings_header(header, texts, snapshot, actions);

    // The divider is the one pixel row 1 below the free space's top, painted as that row's rectangle:
    // a stroked line is smoothed over the rows beside it (at top + 1.5 it painted two rows).
    const ImRect below = ui.available_rect();
    ui.draw_list().AddRectFilled(ImVec2(below.Min.x, below.Min.y + 1.0f), ImVec2(below.Max.x, below.Min.y + 2.0f),
                                 palette::kWidgetFill.packed());
    ui.add_space(2);

    const ImRect body = ui.available_rect();
    ImGui::SetCursorScreenPos(body.Min);
    if (ImGui::BeginChild("settings-body", ImVec2(std::max(body.GetWidth(), 1.0f), std::max(body.GetHeight(), 1.0f)),
                          false, ImGuiWindowFlags_None)) {
        Ui content = Ui::in_current_window(ui.context(), ui.fonts());
        settings_body(content, texts, snapshot, actions, links);
    }
    ImGui::EndChild();
    ui.allocate(body.GetSize());
}

void settings_header(Ui& ui, const Texts& texts, const SettingsSnapshot& snapshot, std::vector<UiAction>& actions) {
    const ImGuiID gear_id = ui.next_auto_id();
    const ImRect gear = ui.allocate(ImVec2(16, 16));
    if (ui.interact(gear, gear_id, Sense::Hover).visible) {
        DrawListPainter painter(ui.draw_list(), ui.fonts());
        paint_icon(painter, gear, Icon::Settings, palette::kSecondaryText);
    }
    ui.label(texts.settings_title, TextFont{FontFace::Bold, 13}, palette::kPrimaryText);
    Ui right = ui.rest(Flow::RightToLeft);
    language_setting(right, texts, snapshot, actions);
}

void language_setting(Ui& ui, const Texts& texts, const SettingsSnapshot& snapshot, std::vector<UiAction>& actions) {
    if (icon_button(ui, Icon::Close, texts.close_tip, false).clicked) actions.push_back(UiAction::ToggleSettings{});
    ui.add_space(4);
    const float s = ui.spacing().x;
    const float a = ui.available().x;
    const float width = language_combo_width(a, s);
    const std::optional<Language> current = parse_language(snapshot.language);
    const std::string system_label = system_language_label(texts, system_language());
    const std::string selected = current ? std::string(native_name(*current)) : system_label;
    Ui combo = ui.child(ImVec2(width, std::max(kStyle.interact_size.y, ImGui::GetFrameHeight())), Flow::RightToLeft);
    language_combo(combo, selected, width, system_label, current, actions);

    const TextFont label_font{FontFace::Regular, kLanguageTextSize};
    ImFont* font = ui.font(label_font, texts.language_label);
    const float label_width = font != nullptr ? text_width(*font, label_font.size, texts.language_label) : 0.0f;
    if (language_label_fits(a, s, label_width)) ui.label(texts.language_label, label_font, palette::kSecondaryText);
}

void settings_body(Ui& ui, const Texts& texts, const SettingsSnapshot& snapshot, std::vector<UiAction>& actions,
                   LinkOpener& links) {
    ui.set_spacing(ImVec2(8, 2));
    Ui header = ui.child(ImVec2(ui.available().x, kStyle.interact_size.y), Flow::LeftToRight);
    about_header(header, texts);
    ui.wrapped_label(texts.tagline, TextFont{FontFace::Regular, 11}, palette::kSecondaryText);
    about_links(ui, texts, links);
    if (snapshot.update_version) {
        const std::string text = fill_placeholders(texts.update_available, {{"v", *snapshot.update_version}});
        Ui row = ui.child(ImVec2(ui.available().x, 11), Flow::LeftToRight);
        hyperlink(row, text, TextFont{FontFace::Regular, 11}, palette::kLightAccent,
                  release_address(*snapshot.update_version), links);
    }
    ui.add_space(6);
    if (check_box(ui, snapshot.check_updates, texts.check_updates_label, TextFont{FontFace::Regular, 12},
                  palette::kSecondaryText))
        actions.push_back(UiAction::SetCheckUpdates{!snapshot.check_updates});
}

}  // namespace skiffdeck::ui
