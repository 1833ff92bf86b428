// The settings view, shown in the player window's central panel while the settings are open: a
// header row (gear, title, language choice, close button), a divider, and a scroll area with the
// about block, the release link of a newer version and the update-check option.
//
// It reads a per-frame snapshot and appends UiActions (ToggleSettings, SetLanguage,
// SetCheckUpdates); links go to the given opener. GUI thread only, inside a frame.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "texts/language.h"
#include "texts/texts.h"
#include "ui/widget_ui.h"
#include "ui/widgets.h"
#include "view_model/ui_action.h"

namespace skiffdeck::ui {

// What App::ui hands the view each frame; texts borrowed for the frame.
struct SettingsSnapshot {
    std::string_view language;                    // the stored setting: "" is the system's language
    std::optional<std::string_view> update_version;  // a newer version the update check reported
    bool check_updates = true;
};

inline constexpr float kLanguageComboMin = 110.0f;
inline constexpr float kLanguageComboMax = 190.0f;
inline constexpr float kLanguagePopupMaxHeight = 96.0f;

void settings_view(Ui& ui, const Texts& texts, const SettingsSnapshot& snapshot, std::vector<UiAction>& actions,
                   LinkOpener& links);
void settings_header(Ui& ui, const Texts& texts, const SettingsSnapshot& snapshot, std::vector<UiAction>& actions);
void language_setting(Ui& ui, const Texts& texts, const SettingsSnapshot& snapshot, std::vector<UiAction>& actions);
// The combo box "language" filling the region; its popup lists the system entry and the eight
// languages, at most 96 points tall.
void language_combo(Ui& ui, const std::string& selected, float width, const std::string& system_label,
                    std::optional<Language> current, std::vector<UiAction>& actions);
// The popup's entries as ImGui selectables: a click (or Enter on the focused entry) on another entry
// than the selected one appends SetLanguage with its code ("" for the system entry).
void language_choices(Ui& ui, std::vector<UiAction>& actions, const std::string& system_label,
                      std::optional<Language> current);
void settings_body(Ui& ui, const Texts& texts, const SettingsSnapshot& snapshot, std::vector<UiAction>& actions,
                   LinkOpener& links);

// The combo box's width for the width a left of the close button and the spacing s.
float language_combo_width(float available, float spacing);
// Whether the "Language" label of width L fits beside the combo box.
bool language_label_fits(float available, float spacing, float label_width);
// The system entry's label: "System language (Deutsch)".
std::string system_language_label(const Texts& texts, Language system);
// The lines of the credits row: the index of each line's first item, for items of `widths` laid out
// greedily in `room`, with a separator of `separator_width` and `spacing` on both of its sides between
// two items of a line. An item wider than the room has a line of its own.
std::vector<size_t> credit_line_starts(std::span<const float> widths, float separator_width, float spacing,
                                       float room);
// The release page of a version: the repository address, "/releases/tag/v" and the version.
std::string release_address(std::string_view version);

}  // namespace skiffdeck::ui
