/*
 * Draws the controls from a read-only PlayerView and reports input only by appending UiActions, so
 * a click shows its effect once a later view carries the new state. The volume functions share
 * kMutedVolume: the icon turns to muted at the same level at which the speaker button restores
 * sound instead of cutting it. The order of calls is the layout, as each item takes its room from
 * what the earlier ones left.
 */
#include "ui/row_controls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/theme.h"
#include "ui/widgets.h"
#include "view_model/keyboard.h"

namespace skiffdeck::ui {

void view_toggles(Ui& ui, const PlayerView& view, std::vector<UiAction>& actions, uint64_t position_ms,
                  std::optional<uint64_t> duration_ms) {
    const Texts& texts = *view.texts;
    ui.set_spacing(ImVec2(3, 0));
    if (icon_toggle_button(ui, Icon::Playlist, kToggleSize.x, kToggleSize.y, texts.playlist_tip, true,
                           view.show_playlist)
            .clicked)
        actions.push_back(UiAction::TogglePlaylist{});
    if (icon_toggle_button(ui, Icon::Artwork, kToggleSize.x, kToggleSize.y, texts.artwork_tip, true, view.expanded)
            .clicked)
        actions.push_back(UiAction::ToggleArtwork{});
    // The test comes before the button call, so without a usable main application no room is taken
    // and the readout gets it.
    if (view.main_app_usable &&
        icon_toggle_button(ui, Icon::Logo, kToggleSize.x, kToggleSize.y, texts.continue_in_main_app,
                           view.loaded || view.can_next, false)
            .clicked)
        actions.push_back(UiAction::ContinueInMainApp{});
    ui.add_space(6);

    std::string readout = format_clock(position_ms);
    if (duration_ms) readout += " / " + format_clock(*duration_ms);
    // Centred in the space left; cut with an ellipsis when it does not fit.
    Ui area = ui.rest(Flow::LeftToRight);
    const TextFont font{FontFace::Regular, 12};
    if (ImFont* f = area.font(font, readout)) {
        const float room = area.available().x;
        const float width = text_width(*f, font.size, readout);
        // For example, 200 points of room and a 120 point text give 40 points in front. A text
        // that fills the room starts at its left edge.
        if (width < room) area.add_space((room - width) * 0.5f);
    }
    area.label(readout, font, palette::kSecondaryText);
}

Icon speaker_icon(float volume) {
    if (volume <= kMutedVolume) return Icon::VolumeMuted;
    if (volume < 0.5f) return Icon::VolumeLow;
    return Icon::VolumeHigh;
}

uint32_t volume_percent(float volume) {
    // In single precision, as the volume is kept: 0.005 gives 0.5 and rounds up to 1.
    const float percent = std::round(volume * 100.0f);  // halves away from zero
    // Written as a negated comparison so that NaN, for which every comparison is false, ends here
    // too.
    if (!(percent > 0.0f)) return 0;
    // As a float the limit is 2^32. Converting a value that large to uint32_t would be undefined,
    // so it is capped first.
    if (percent >= 4294967295.0f) return UINT32_MAX;
    return static_cast<uint32_t>(percent);
}

void volume_control(Ui& ui, const PlayerView& view, float slider_width, std::vector<UiAction>& actions) {
    ui.set_spacing(ImVec2(0, 0));
    const SliderResponse slider = slim_slider(ui, "volume", view.volume, slider_width, true);
    // A release takes precedence over a drag, so the slider adds at most one SetVolume a frame.
    if (slider.released)
        actions.push_back(UiAction::SetVolume{*slider.released});
    else if (slider.dragging)
        actions.push_back(UiAction::SetVolume{*slider.dragging});

    const std::string percent = std::to_string(volume_percent(view.volume));
    const std::string tooltip = fill_placeholders(view.texts->volume_percent, {{"n", percent}});
    const Response speaker = icon_button(ui, speaker_icon(view.volume), tooltip, false);
    // The level before muting is not kept: from 0.6 one click gives 0 and the next gives 0.8.
    if (speaker.clicked)
        actions.push_back(UiAction::SetVolume{view.volume <= kMutedVolume ? kUnmuteVolume : 0.0f});
    else if (!slider.released && !slider.dragging && (slider.hovered || speaker.hovered)) {
        // The wheel over the slider or the speaker steps the volume as the arrow keys do, a step a
        // notch (SetVolume keeps it within 0 and 1).
        const float notches = ImGui::GetIO().MouseWheel;
        if (notches != 0.0f) actions.push_back(UiAction::SetVolume{view.volume + notches * kVolumeKeyStep});
    }
}

}  // namespace skiffdeck::ui
