// The user's preferences and the settings file that keeps them: "settings.json" in the folder
// "orrisong-skiffdeck" of the roaming application-data folder ($XDG_CONFIG_HOME, else ~/.config).
//
// Loading never fails: a missing, unreadable or malformed file gives the defaults (one WARN unless
// the file is simply missing), and each value out of its range is replaced by that key's default,
// never clamped. The player's own load keeps a refused file: it is renamed beside the settings
// ("settings.json.refused", else "settings.json.refused-2" and on, never over an earlier one), so
// that the next save cannot overwrite what the user wrote. Saving never fails its caller: problems
// are logged and the previous file stays. A settings.json that is a symbolic link is saved through
// it: the link stays, and its target is replaced (the temporary file is written beside the target).
// A save keeps the permission bits of the file it replaces (a file the user made private stays so).
//
// Threads: load_settings runs on the main thread before the window exists; save_settings runs on the
// GUI thread (the same thread), synchronously. Only the one running player saves, so nothing locks.
// Log target: orrisong_skiffdeck::config.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/result.h"
#include "sys/environment.h"

namespace skiffdeck {

inline constexpr std::string_view kConfigTarget = "orrisong_skiffdeck::config";
// A settings file is a few hundred bytes; anything past this is not one.
inline constexpr size_t kMaxSettingsBytes = 1024 * 1024;

// The repeat setting, written "off", "all", "one"; the queue keeps a mirror of it.
enum class RepeatMode : uint8_t { Off, All, One };
std::string_view repeat_mode_name(RepeatMode mode);

// A window's inner size in the window shell's logical pixels.
struct WindowSize {
    float width = 0.0f;
    float height = 0.0f;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The twelve keys in file order; a default-built record holds the defaults.
struct Settings {
    float compact_width = 420.0f;               // accepted 320..4096
    WindowSize expanded_size{420.0f, 574.0f};   // width 320..8192, height 234..8192
    bool expanded = false;                      // artwork mode
    bool always_on_top = false;
    float volume = 0.8f;                        // accepted 0..1
    bool show_playlist = false;
    bool show_spectrum = true;
    WindowSize playlist_size{340.0f, 420.0f};   // width 240..4096, height 160..4096
    std::string language;                       // a language code; empty: the system's language
    RepeatMode repeat = RepeatMode::Off;
    bool shuffle = false;
    bool check_updates = true;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// "<roaming app data>/orrisong-skiffdeck/settings.json", or none when the folder is unknown (no
// absolute $XDG_CONFIG_HOME and no $HOME).
std::optional<std::filesystem::path> settings_path(const sys::EnvLookup& env = sys::process_environment());

// What a load does with a file it refuses: leave it (launches that only read the language), or
// move it aside (the player, which saves later).
enum class RefusedFile { Leave, MoveAside };

// The settings from the file at settings_path; the defaults when there is none.
Settings load_settings(RefusedFile refused = RefusedFile::Leave);
// Writes the whole record to the file at settings_path (creating its folder); nothing without a path.
void save_settings(const Settings& settings);

// The same two steps for a file given by path.
Settings load_settings_from(const std::filesystem::path& path, RefusedFile refused = RefusedFile::Leave);
void save_settings_to(const std::filesystem::path& path, const Settings& settings,
                      orrisong::RenameFunction rename_function = nullptr);

// The record a settings text holds, with out-of-range values replaced by their defaults. The text
// is an object with any of the twelve keys (exact case; unknown keys skipped; a key given twice is
// an error) or an array of at most twelve values in key order; a missing key takes its default.
// Errors name the fault with its line and column.
orrisong::Result<Settings> parse_settings(std::string_view text);

// The file's text: the twelve keys in order, two-space indent, no line break after the final "}".
// A float that is not finite is written as that key's default.
std::string settings_json(const Settings& settings);

}  // namespace skiffdeck
