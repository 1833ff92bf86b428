/*
 * Draws one frame of the player's controls and cover art from a PlayerView and reports input by
 * appending UiActions, without changing the player itself. controls_block works out the known
 * duration and the shown position once, then hands both down, so that the rows agree within a
 * frame. Inside a row, widgets take space in call order: fixed parts first, then what is left goes
 * to the title or to a right-to-left remainder. The small geometry and colour functions take plain
 * numbers and draw nothing.
 */
#include "ui/control_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/row_controls.h"
#include "ui/theme.h"
#include "ui/title_block.h"
#include "ui/widgets.h"

namespace skiffdeck::ui {

namespace {

constexpr std::string_view kPlayerTitle = "Skiffdeck";
// A spectrum bar above zero is at least this tall, so that a faint band still shows.
constexpr float kSmallestBar = 1.5f;

// A colour channel from its base and its growth over the level, rounded half away from zero.
uint8_t channel(float base, float growth, float level) {
    // Half a step rounds up: base 5 and growth 47 at level 0.5 give 28.5, which becomes 29.
    const long value = std::lround(base + growth * level);
    // Clamped before narrowing, or a level above 1 would wrap: green at level 2 is 272, which as a
    // byte would be 16.
    return static_cast<uint8_t>(std::clamp(value, 0L, 255L));
}

// Paints `text` with its top left at `pos`, at `size` or smaller, so that it is never wider than
// `max_width`: an hour-long clock at 26 points would run into the title beside it.
void paint_fitted_text(Ui& ui, const TextFont& font, ImVec2 pos, float max_width, Colour colour,
                       std::string_view text, bool anchor_bottom) {
    // Without a font for this text nothing is drawn.
    ImFont* f = ui.font(font, text);
    if (f == nullptr) return;
    float size = font.size;
    const float width = text_width(*f, size, text);
    // Width grows in proportion to size, so one scaling is enough: a clock 104 wide at 26 points
    // in a 78-wide block is drawn at 19.5.
    if (width > max_width && width > 0) size *= max_width / width;
    // Here pos.y is the bottom edge. This must follow the shrinking, so that smaller text still
    // stands on that edge.
    if (anchor_bottom) pos.y -= size;
    draw_text_line(ui.draw_list(), *f, size, pos, colour, text, pos.x, pos.x + max_width);
}

// Needs view.spectrum to be set, as it is dereferenced unchecked. The block is pinned to the row's
// right edge, outside the row's flow, so track_info_row has to keep that width free of the title.
void spectrum(Ui& row, const PlayerView& view, const ImRect& block, std::vector<UiAction>& actions) {
    const ImRect rect(ImVec2(row.max_rect().Max.x - kSpectrumWidth, block.Min.y + 2),
                      ImVec2(row.max_rect().Max.x, block.Max.y - 2));
    // Registered before the levels are looked at, so a click still toggles the spectrum when there
    // are no bars to draw.
    const Response response = row.interact(rect, Ui::derive_id(row.id(), "spectrum"), Sense::Click);
    const std::vector<float>& levels = *view.spectrum;
    if (response.visible && !levels.empty()) {
        const SpectrumBars bars = spectrum_bars(rect.GetWidth(), levels.size());
        ImDrawList& list = row.draw_list();
        // The bars move in every frame while a track plays. They are plain rectangles, each pixel
        // filled once, which the software renderer fills as rectangles (rounded corners would be
        // many thin triangles to rasterise each time), in a draw command of their own (their clip
        // rectangle), so that the renderer looks again at their triangles only, not the window's.
        list.PushClipRect(ImVec2(rect.Min.x, std::min(rect.Min.y, rect.Max.y - kSmallestBar)), rect.Max, true);
        for (size_t i = 0; i < levels.size(); ++i) {
            const float left = rect.Min.x + static_cast<float>(i) * bars.step;
            const float right = left + bars.bar_width;
            const float level = levels[i] > 0.0f ? std::min(levels[i], 1.0f) : 0.0f;  // NaN counts as 0
            // In a block 46 high, level 0.5 gives a bar of 23, while level 0.01 would give 0.46
            // and is raised to 1.5.
            const float top = level > 0.0f ? rect.Max.y - std::max(rect.GetHeight() * level, kSmallestBar) : rect.Max.y;
            // The background fills just the part above the bar; at full level none is left.
            if (top > rect.Min.y)
                list.AddRectFilled(ImVec2(left, rect.Min.y), ImVec2(right, top), palette::kSpectrumBack.packed());
            if (level > 0.0f)
                list.AddRectFilled(ImVec2(left, top), ImVec2(right, rect.Max.y), spectrum_bar_colour(level).packed());
        }
        list.PopClipRect();
        if (response.hovered) row.set_cursor(shell::CursorShape::PointingHand);
        row.tooltip(response, view.texts->spectrum_tip);
    }
    if (response.clicked) actions.push_back(UiAction::ToggleSpectrum{});
}

}  // namespace

// Zero counts as unknown, which lets seek_row divide by the result without a check of its own.
std::optional<uint64_t> known_duration(const PlayerView& view) {
    if (view.duration_ms && *view.duration_ms > 0) return view.duration_ms;
    return std::nullopt;
}

uint64_t shown_position(const PlayerView& view, std::optional<uint64_t> known) {
    if (!view.seek_preview || !known) return view.position_ms;
    // The preview is a fraction of the duration: 0.25 of 200000 ms shows 50000. Double keeps
    // milliseconds that a float would round off in long tracks.
    const double position = static_cast<double>(*known) * static_cast<double>(*view.seek_preview);
    if (!(position > 0.0)) return 0;  // negative or not a number
    // As a double this limit is 2^64, the first value that does not fit. Converting it or anything
    // larger would be undefined, so it saturates first.
    if (position >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(position);
}

Colour spectrum_bar_colour(float level) {
    return Colour{channel(5, 47, level), channel(150, 61, level), channel(105, 48, level), 255};
}

// Shares the width among bars and the gaps between them: 32 bands in 112 points give bars of about
// 2.05 and a step of 3.55, the last bar ending at the right edge. Bars never go under 1 point, so
// from 46 bands on they run past 112, where spectrum's clip rectangle cuts them.
SpectrumBars spectrum_bars(float width, size_t bands) {
    if (bands == 0) return {};
    const float n = static_cast<float>(bands);
    const float bar = std::max((width - (n - 1) * kSpectrumBarGap) / n, 1.0f);
    return {bar, bar + kSpectrumBarGap};
}

std::optional<ImRect> artwork_rect(const ImRect& area, ImVec2 texture_px) {
    const float width = area.GetWidth();
    const float height = area.GetHeight();
    if (width < kSmallestArtworkArea || height < kSmallestArtworkArea) return std::nullopt;
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes,
    // before the divisions.
    if (!(texture_px.x > 0) || !(texture_px.y > 0)) return std::nullopt;
    // The tighter side decides, and small covers are enlarged too: 500 x 500 in an area of 200 x
    // 100 gets scale 0.2 and becomes 100 x 100.
    const float scale = std::min(width / texture_px.x, height / texture_px.y);
    const ImVec2 size(texture_px.x * scale, texture_px.y * scale);
    // Catches extreme shapes: 1000 x 1 in 200 x 200 would be 0.2 high.
    if (size.x < 1.0f || size.y < 1.0f) return std::nullopt;
    const ImVec2 centre = area.GetCenter();
    return ImRect(ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f),
                  ImVec2(centre.x + size.x * 0.5f, centre.y + size.y * 0.5f));
}

void main_title_bar(Ui& ui, const Texts& texts, std::optional<std::string_view> title_subtitle, bool always_on_top,
                    std::string_view pin_tooltip, bool settings_open, std::vector<UiAction>& actions) {
    // At most one button comes back per call, so a frame adds at most one action here.
    const std::optional<TitleBarButton> button =
        title_bar(ui, texts, kPlayerTitle, title_subtitle, PinEntry{always_on_top, pin_tooltip}, true,
                  SettingsEntry{settings_open});
    if (!button) return;
    switch (*button) {
        case TitleBarButton::Pin: actions.push_back(UiAction::ToggleAlwaysOnTop{}); break;
        case TitleBarButton::Minimize: actions.push_back(UiAction::Minimize{}); break;
        case TitleBarButton::Close: actions.push_back(UiAction::Close{}); break;
        case TitleBarButton::Settings: actions.push_back(UiAction::ToggleSettings{}); break;
    }
}

void controls_panel(Ui& ui, const PlayerView& view, std::vector<UiAction>& actions) {
    controls_block(ui, view, actions);
}

void controls_block(Ui& ui, const PlayerView& view, std::vector<UiAction>& actions) {
    ui.set_spacing(ImVec2(6, 2));
    const std::optional<uint64_t> known = known_duration(view);
    const uint64_t position = shown_position(view, known);
    // Read before the first child takes its space, so that the three rows share one width.
    const float width = ui.available().x;

    Ui info = ui.child(ImVec2(width, kInfoRowHeight), Flow::LeftToRight);
    track_info_row(info, view, position, known, actions);
    ui.add_space(2);
    Ui seek = ui.child(ImVec2(width, kSeekRowHeight), Flow::LeftToRight);
    seek_row(seek, known, view, actions);
    ui.add_space(3);
    Ui transport = ui.child(ImVec2(width, kTransportRowHeight), Flow::LeftToRight);
    transport_row(transport, view, actions, known, position);
}

void track_info_row(Ui& row, const PlayerView& view, uint64_t position_ms, std::optional<uint64_t> duration_ms,
                    std::vector<UiAction>& actions) {
    row.set_spacing(ImVec2(10, 0));
    const float spectrum_width = view.spectrum ? kSpectrumWidth : 0.0f;

    // Allocated first: the spectrum takes its vertical extent from this block, and the title's
    // width is measured from what remains after it.
    const ImRect block = row.allocate(kTimeBlockSize);
    paint_fitted_text(row, TextFont{FontFace::Bold, kTimeFontSize}, ImVec2(block.Min.x, block.Min.y - 2),
                      kTimeBlockSize.x, view.loaded ? palette::kPrimaryText : palette::kDimText,
                      format_clock(position_ms), false);
    // Moved in by 1 and narrowed by 1, so the right limit stays that of the clock above.
    paint_fitted_text(row, TextFont{FontFace::Regular, kDurationFontSize}, ImVec2(block.Min.x + 1, block.Max.y),
                      kTimeBlockSize.x - 1, palette::kSecondaryText,
                      duration_ms ? format_clock(*duration_ms) : std::string("--:--"), true);

    if (view.spectrum) spectrum(row, view, block, actions);

    // With 400 points left and a spectrum shown, the title gets 400 - 112 - 10 = 278. The minimum
    // of 60 wins over the room left in a narrow row.
    const float title_width = std::max(row.available().x - spectrum_width - 10, kSmallestTitleBlock);
    Ui title = row.child(ImVec2(title_width, kTitleBlockHeight), Flow::TopDown);
    track_title_block(title, title_width, view);
}

void seek_row(Ui& row, std::optional<uint64_t> duration_ms, const PlayerView& view, std::vector<UiAction>& actions) {
    row.set_spacing(ImVec2(4, 0));
    const float slider_width = std::max(row.available().x - kSeekRowRight, kSmallestSeekSlider);
    // Uses the playing position, not the seek preview: 45000 of 180000 ms gives 0.25. Without a
    // duration the slider rests at 0 and is disabled.
    const float value =
        duration_ms ? static_cast<float>(static_cast<double>(view.position_ms) / static_cast<double>(*duration_ms))
                    : 0.0f;
    const SliderResponse slider = slim_slider(row, "seek", value, slider_width, duration_ms && view.loaded);
    if (slider.dragging) actions.push_back(UiAction::SeekPreview{*slider.dragging});
    // Tested apart from dragging; if both are set in one frame, the preview is queued before the
    // seek.
    if (slider.released) actions.push_back(UiAction::Seek{*slider.released});

    Ui right = row.rest(Flow::RightToLeft);
    volume_control(right, view, kVolumeSliderWidth, actions);
}

void transport_row(Ui& row, const PlayerView& view, std::vector<UiAction>& actions,
                   std::optional<uint64_t> duration_ms, uint64_t position_ms) {
    using audio::PlaybackState;
    row.set_spacing(ImVec2(3, 0));
    const Texts& texts = *view.texts;
    const bool playing = view.state == PlaybackState::Playing;
    // Loading and paused count as running, so Stop works in those states too.
    const bool running = view.state == PlaybackState::Loading || playing || view.state == PlaybackState::Paused;
    // Draws at once, so the order of the calls below is the order on screen. The action is queued
    // only on a click.
    const auto button = [&](Icon icon, std::string_view tooltip, bool enabled, bool active, UiAction action) {
        if (icon_toggle_button(row, icon, kToggleSize.x, kToggleSize.y, tooltip, enabled, active).clicked)
            actions.push_back(std::move(action));
    };
    // Enabled with nothing loaded as long as there is a next track.
    button(playing ? Icon::Pause : Icon::Play, playing ? texts.pause_tip : texts.play_tip, view.loaded || view.can_next,
           playing, UiAction::PlayPause{});
    button(Icon::Stop, texts.stop_tip, running, false, UiAction::Stop{});
    button(Icon::Previous, texts.previous_tip, view.can_previous || view.loaded, false, UiAction::Previous{});
    button(Icon::Next, texts.next_tip, view.can_next, false, UiAction::Next{});
    row.add_space(3);
    button(Icon::Plus, texts.open_files_tip, true, false, UiAction::OpenFiles{});

    Ui right = row.rest(Flow::RightToLeft);
    view_toggles(right, view, actions, position_ms, duration_ms);
}

void artwork_view(Ui& ui, const PlayerView& view) {
    const ImRect area = ui.max_rect();
    if (area.GetWidth() < kSmallestArtworkArea || area.GetHeight() < kSmallestArtworkArea) return;
    ImDrawList& list = ui.draw_list();
    list.AddRectFilled(area.Min, area.Max, palette::kCoverBackground.packed());

    if (view.artwork) {
        const ImVec2 texture(static_cast<float>(view.artwork->width_px), static_cast<float>(view.artwork->height_px));
        // A cover that cannot be placed leaves the plain background, without the placeholder icon
        // or text.
        if (std::optional<ImRect> image = artwork_rect(area, texture))
            list.AddImage(view.artwork->texture.texture_id(), image->Min, image->Max);
        return;
    }
    const ImVec2 centre(area.GetCenter().x, area.GetCenter().y - 8);
    // Half the icon's side: an area of 300 x 160 gives 40, an icon 80 wide. The cap of 220 stops
    // it growing past 110.
    const float half = std::min({area.GetWidth(), area.GetHeight(), 220.0f}) / 4;
    DrawListPainter painter(list, ui.fonts());
    paint_icon(painter, ImRect(ImVec2(centre.x - half, centre.y - half), ImVec2(centre.x + half, centre.y + half)),
               Icon::MusicNote, palette::kWidgetFill);
    const std::string_view text = view.loaded ? view.texts->no_artwork : view.texts->nothing_playing;
    const TextFont font{FontFace::Regular, 12};
    if (ImFont* f = ui.font(font, text)) {
        const float width = text_width(*f, font.size, text);
        // Placed from the icon's lower edge, so the text follows the icon's size; a missing font
        // leaves the icon alone.
        const ImVec2 pos(centre.x - width * 0.5f, centre.y + half + 10);
        draw_text_line(list, *f, font.size, pos, palette::kDimText, text, area.Min.x, area.Max.x);
    }
}

}  // namespace skiffdeck::ui
