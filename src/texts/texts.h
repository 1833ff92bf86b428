// The interface texts of the player in its eight languages: labels, tooltips, hints, status lines,
// the open-files dialog, and the verb labels and file-type names of the file-manager registration.
// Window titles, command-line output, log messages and engine error texts are fixed English and are
// not here. The texts are built into the program; nothing is read at run time.
//
// Every translation carries exactly the placeholders of the English text of its slot ("{n}", "{t}",
// "{e}", "{v}", "{l}", "{ext}"); a caller fills them with fill_placeholders. Every slot views a
// string literal, so `data()` is also a terminated C string.
//
// Constant tables and a pure function; any thread may use them.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "texts/language.h"

namespace skiffdeck {

inline constexpr size_t kTextSlotCount = 67;

// One language's texts, in slot order.
struct Texts {
    std::string_view nothing_playing;       // title line without a loaded track
    std::string_view unknown_artist;        // artist line of a track without artist
    std::string_view drop_hint;             // player hint: drop files or press Ctrl+O
    std::string_view no_artwork;            // artwork view of a track without cover
    std::string_view drop_to_add;           // hint while files hover: drop to add them
    std::string_view volume_percent;        // speaker tooltip; {n} = volume in percent
    std::string_view play_tip;
    std::string_view pause_tip;
    std::string_view stop_tip;
    std::string_view previous_tip;
    std::string_view next_tip;
    std::string_view open_files_tip;        // the player's Plus button
    std::string_view playlist_tip;
    std::string_view artwork_tip;
    std::string_view spectrum_tip;
    std::string_view settings_tip;
    std::string_view pin_tip;
    std::string_view pin_tip_to_xwayland;   // turning the pin on restarts under XWayland
    std::string_view pin_tip_to_wayland;    // turning the pin off restarts under Wayland
    std::string_view minimize_tip;
    std::string_view close_tip;
    std::string_view playlist_title;
    std::string_view playlist_empty;        // playlist subtitle without entries
    std::string_view one_track;             // {t} = total known duration
    std::string_view n_tracks;              // {n} = count, {t} = total known duration
    std::string_view add_files_tip;         // the playlist's Plus button
    std::string_view remove_selected_tip;
    std::string_view clear_playlist_tip;
    std::string_view repeat_off_tip;
    std::string_view repeat_all_tip;
    std::string_view repeat_one_tip;
    std::string_view shuffle_tip;
    std::string_view playlist_drop_hint;    // hint in an empty playlist
    std::string_view menu_play;             // row context menu
    std::string_view menu_remove;           // row context menu
    std::string_view audio_unavailable;     // status; {e} = error
    std::string_view scanning_folders;      // status
    std::string_view no_supported_files;    // status
    std::string_view cannot_play;           // status; {e} = error
    std::string_view cannot_open_main_app;  // status; {e} = error
    std::string_view pin_needs_xwayland;    // status
    std::string_view cannot_restart;        // status; {e} = error
    std::string_view playlist_lost;         // status at start after a lost restart state
    std::string_view update_ready;          // status; {v} = version
    std::string_view update_available;      // status; {v} = version
    std::string_view continue_in_main_app;  // hand-off button tooltip
    std::string_view open_dialog_title;
    std::string_view audio_filter_name;     // the open dialog's filter
    std::string_view settings_title;
    std::string_view language_label;
    std::string_view system_language_item;  // {l} = own name of the system language
    std::string_view check_updates_label;
    std::string_view about_title;
    std::string_view tagline;
    std::string_view version_line;          // {v} = the program's version
    std::string_view license_line;
    std::string_view built_on_line;
    std::string_view source_link;
    std::string_view verb_play;             // file-manager verb: play the selection
    std::string_view verb_enqueue;          // file-manager verb: add the selection to the playlist
    std::string_view app_description;       // file-manager registration
    std::string_view audio_file_type;       // {ext} = extension in upper case
    std::string_view playlist_file_type;    // {ext} = extension in upper case
    std::string_view no_file_dialog;        // status: the open-files dialog needs a program
    std::string_view output_lost;           // status: the sound output went away, the track waits
    std::string_view playlist_cut_short;    // status; {n} = playlist entries left out past the cap
    std::string_view playlist_cut_short_one;  // the same status when one entry was left out

    // All slots in order, for code that walks them.
    std::array<std::string_view, kTextSlotCount> slots() const;
};
static_assert(sizeof(Texts) == kTextSlotCount * sizeof(std::string_view), "a slot is missing from the count");

extern const Texts kEnglishTexts;
extern const Texts kFrenchTexts;
extern const Texts kGermanTexts;
extern const Texts kSpanishTexts;
extern const Texts kItalianTexts;
extern const Texts kChineseTexts;
extern const Texts kJapaneseTexts;
extern const Texts kKoreanTexts;

// One Texts per Language: TEXTS[language].play_tip.
struct TextTable {
    std::array<const Texts*, kLanguageCount> by_language;
    const Texts& operator[](Language language) const { return *by_language[static_cast<size_t>(language)]; }
};
extern const TextTable TEXTS;

// The template with each "{key}" replaced by its value, pair after pair in the order given: every
// occurrence, left to right, without searching what this pair inserted again, but later pairs do
// search it. Placeholders without a pair stay as they are; keys match exactly, with their case.
using Placeholder = std::pair<std::string_view, std::string_view>;
std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> pairs);

}  // namespace skiffdeck
