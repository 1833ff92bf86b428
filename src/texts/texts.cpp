/*
 * Joins the per-language text tables into one lookup by Language, lists a table's slots for code
 * that walks them, and fills the placeholders of a template. A caller picks a text from TEXTS and
 * passes it to fill_placeholders, which builds a new string, so the shared tables stay unchanged.
 */
#include "texts/texts.h"

namespace skiffdeck {

// Keep this list in declaration order and extend it with the struct: the header's static_assert
// counts the fields only, and a list that is too short still compiles, leaving empty views at the
// end.
std::array<std::string_view, kTextSlotCount> Texts::slots() const {
    return {
        nothing_playing, unknown_artist, drop_hint, no_artwork, drop_to_add, volume_percent, play_tip,
        pause_tip, stop_tip, previous_tip, next_tip, open_files_tip, playlist_tip, artwork_tip,
        spectrum_tip, settings_tip, pin_tip, pin_tip_to_xwayland, pin_tip_to_wayland, minimize_tip,
        close_tip, playlist_title, playlist_empty, one_track, n_tracks, add_files_tip,
        remove_selected_tip, clear_playlist_tip, repeat_off_tip, repeat_all_tip, repeat_one_tip,
        shuffle_tip, playlist_drop_hint, menu_play, menu_remove, audio_unavailable, scanning_folders,
        no_supported_files, cannot_play, cannot_open_main_app, pin_needs_xwayland, cannot_restart,
        playlist_lost, update_ready, update_available, continue_in_main_app, open_dialog_title,
        audio_filter_name, settings_title, language_label, system_language_item, check_updates_label,
        about_title, tagline, version_line, license_line, built_on_line, source_link, verb_play,
        verb_enqueue, app_description, audio_file_type, playlist_file_type, no_file_dialog, output_lost,
        playlist_cut_short, playlist_cut_short_one,
    };
}

// Indexed by the Language value, so the order here must be that of the enum.
const TextTable TEXTS = {{
    &kEnglishTexts, &kFrenchTexts, &kGermanTexts, &kSpanishTexts,
    &kItalianTexts, &kChineseTexts, &kJapaneseTexts, &kKoreanTexts,
}};

// Each pair works on the previous pair's result, so a value that may itself hold braces, such as
// an error text, is best given last.
std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> pairs) {
    std::string current(text);
    for (const auto& [key, value] : pairs) {
        const std::string pattern = "{" + std::string(key) + "}";
        std::string next;
        next.reserve(current.size());
        size_t from = 0;
        while (true) {
            const size_t at = current.find(pattern, from);
            if (at == std::string::npos) break;
            next.append(current, from, at - from);
            next.append(value);
            // Resuming past the pattern in the old string keeps inserted values out of this
            // search: in "{n} tracks, {t}" with n = "3", from becomes 3 and the tail " tracks,
            // {t}" follows the "3".
            from = at + pattern.size();
        }
        next.append(current, from);
        current = std::move(next);
    }
    return current;
}

}  // namespace skiffdeck
