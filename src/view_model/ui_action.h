// UiAction: what the views and the keyboard shortcuts ask of the App. Views append actions to the
// frame's list while drawing; the App applies them in append order after both windows are drawn, so
// an action's effect shows in the next frame.
//
// Plain values; the variant index is the action's tag (PlayPause 0 ... SetCheckUpdates 25).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace skiffdeck {

struct UiAction {
    struct PlayPause { friend bool operator==(PlayPause, PlayPause) = default; };
    struct Stop { friend bool operator==(Stop, Stop) = default; };
    struct Next { friend bool operator==(Next, Next) = default; };
    struct Previous { friend bool operator==(Previous, Previous) = default; };
    struct SeekPreview { float fraction = 0; friend bool operator==(SeekPreview, SeekPreview) = default; };
    struct Seek { float fraction = 0; friend bool operator==(Seek, Seek) = default; };
    struct SetVolume { float volume = 0; friend bool operator==(SetVolume, SetVolume) = default; };
    struct ToggleArtwork { friend bool operator==(ToggleArtwork, ToggleArtwork) = default; };
    struct TogglePlaylist { friend bool operator==(TogglePlaylist, TogglePlaylist) = default; };
    struct ToggleSpectrum { friend bool operator==(ToggleSpectrum, ToggleSpectrum) = default; };
    struct HidePlaylist { friend bool operator==(HidePlaylist, HidePlaylist) = default; };
    struct ToggleAlwaysOnTop { friend bool operator==(ToggleAlwaysOnTop, ToggleAlwaysOnTop) = default; };
    struct Minimize { friend bool operator==(Minimize, Minimize) = default; };
    struct Close { friend bool operator==(Close, Close) = default; };
    struct OpenFiles { friend bool operator==(OpenFiles, OpenFiles) = default; };
    struct PlayIndex { size_t index = 0; friend bool operator==(PlayIndex, PlayIndex) = default; };
    struct Select { std::optional<size_t> index; friend bool operator==(const Select&, const Select&) = default; };
    struct Remove { size_t index = 0; friend bool operator==(Remove, Remove) = default; };
    struct RemoveSelected { friend bool operator==(RemoveSelected, RemoveSelected) = default; };
    struct ClearPlaylist { friend bool operator==(ClearPlaylist, ClearPlaylist) = default; };
    struct CycleRepeat { friend bool operator==(CycleRepeat, CycleRepeat) = default; };
    struct ToggleShuffle { friend bool operator==(ToggleShuffle, ToggleShuffle) = default; };
    struct ToggleSettings { friend bool operator==(ToggleSettings, ToggleSettings) = default; };
    // The language code as the settings keep it; empty: follow the system's language.
    struct SetLanguage { std::string code; friend bool operator==(const SetLanguage&, const SetLanguage&) = default; };
    struct ContinueInMainApp { friend bool operator==(ContinueInMainApp, ContinueInMainApp) = default; };
    struct SetCheckUpdates { bool enabled = false; friend bool operator==(SetCheckUpdates, SetCheckUpdates) = default; };

    using Variant = std::variant<PlayPause, Stop, Next, Previous, SeekPreview, Seek, SetVolume, ToggleArtwork,
                                 TogglePlaylist, ToggleSpectrum, HidePlaylist, ToggleAlwaysOnTop, Minimize, Close,
                                 OpenFiles, PlayIndex, Select, Remove, RemoveSelected, ClearPlaylist, CycleRepeat,
                                 ToggleShuffle, ToggleSettings, SetLanguage, ContinueInMainApp, SetCheckUpdates>;

    Variant value;

    // Any of the variants above converts: `out.push_back(UiAction::Next{})`.
    template <typename T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, UiAction>)
    UiAction(T&& action) : value(std::forward<T>(action)) {}

    size_t tag() const { return value.index(); }
    template <typename T>
    const T* get_if() const { return std::get_if<T>(&value); }
    friend bool operator==(const UiAction&, const UiAction&) = default;
};
static_assert(std::variant_size_v<UiAction::Variant> == 26, "an action is missing from the list");

}  // namespace skiffdeck
