// Ui: the region a view or widget draws into, over the current ImGui window. It lays items out in
// one direction (top-down, left-to-right or right-to-left rows whose items are centred vertically),
// hands out widget identifiers, registers interactive rectangles with ImGui and reports what the
// pointer did to them, shows tooltips after the hover delay, and draws one-line labels cut with an
// ellipsis.
//
// Interaction follows ImGui's rules: the first item registered under the pointer takes the hover and
// the press. Where an area lies under others (a title bar under its buttons), register it after
// them. Hover-only areas (labels, disabled controls) never take the hover or the press away from
// anything else.
//
// Areas that sense clicks (not drags) also take the keyboard focus of their native window, in the
// order they are registered (ui/keyboard_focus.h): Tab and Shift+Tab move it, Enter clicks the
// focused area. A right-to-left row, with all the regions made inside it, is tabbed through from
// its left, as it is read.
//
// What must outlive a frame (the pointer's drag state, the hover start of a tooltip, a title's
// scroll record) lives in the ImGui window's per-widget storage, keyed by the widget's identifier.
//
// GUI thread only, inside an ImGui window of the frame being built.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/ui_context.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace skiffdeck::ui {

// What an area listens to.
enum class Sense : uint8_t { Hover, Click, ClickAndDrag };

// How a Ui places its items.
enum class Flow : uint8_t { TopDown, LeftToRight, RightToLeft };

// What happened to an area this frame. A click is a press and release of the primary button on the
// area without a drag, or the keyboard activation of the focused area. A drag starts once the pointer,
// held down on the area, has moved beyond ImGui's drag threshold; it ends in the frame the button is
// released (or the press is lost).
struct Response {
    ImGuiID id = 0;
    ImRect rect;
    bool visible = false;       // the rectangle overlaps the clip rectangle
    bool hovered = false;
    bool pressed = false;       // the primary button went down on it and is still down
    bool clicked = false;
    bool drag_started = false;  // once per drag, in its first frame
    bool dragged = false;       // every frame of a drag, the first included
    bool drag_stopped = false;  // the frame a drag ended
    std::optional<ImVec2> pointer;  // the pointer's position, when the window knows it
};

// The font of a text: family and size in points.
struct TextFont {
    FontFace face = FontFace::Regular;
    float size = 13.0f;
};

class Ui {
public:
    // The current ImGui window's content region, laid out top-down, with the style's item spacing.
    // `fonts` may be null: text then uses ImGui's current font, scaled.
    static Ui in_current_window(shell::UiContext& ctx, const Fonts* fonts);
    Ui(shell::UiContext& ctx, const Fonts* fonts, const ImRect& max_rect, ImGuiID id, Flow flow);

    shell::UiContext& context() const { return *ctx_; }
    const Fonts* fonts() const { return fonts_; }
    ImGuiID id() const { return id_; }
    Flow flow() const { return flow_; }
    const ImRect& max_rect() const { return max_rect_; }
    // The window's clip rectangle (what can show at all).
    ImRect clip_rect() const;
    ImDrawList& draw_list() const;

    // --- layout ---
    void set_spacing(ImVec2 spacing) { spacing_ = spacing; }
    ImVec2 spacing() const { return spacing_; }
    // The space left along the flow; across it, the whole region.
    ImVec2 available() const;
    // That space as a rectangle.
    ImRect available_rect() const;
    // The rectangle of the next item of `size` (negative sizes count as 0); moves past it and the
    // spacing. Rows centre the item vertically in the region; top-down regions put it at the left.
    ImRect allocate(ImVec2 size);
    // Moves along the flow by `points` (on top of the spacing already left after an item).
    void add_space(float points);
    // A region of `size` allocated as one item, laid out inside with `flow`; it starts with this
    // region's spacing.
    Ui child(ImVec2 size, Flow flow);
    // A region over all the space left (the whole region across the flow), laid out with `flow`.
    // This region then has nothing left.
    Ui rest(Flow flow);

    // --- identifiers ---
    // The next automatic identifier: from this region's identifier and the count of items so far.
    ImGuiID next_auto_id();
    // An identifier made from a text within this region's scope.
    ImGuiID make_id(std::string_view text) const;
    // An identifier derived from another one and a text.
    static ImGuiID derive_id(ImGuiID from, std::string_view text);

    // --- interaction ---
    Response interact(const ImRect& rect, ImGuiID id, Sense sense);
    // Puts an item that ImGui lays out itself (a combo box, a selectable) over `rect` in the keyboard's
    // focus order, where it comes in layout order; returns whether Enter activated it in this frame.
    // ImGui's own pointer click stays the item's to report.
    bool focusable_item(ImGuiID id, const ImRect& rect);
    // Shows `text` (when not empty) as a tooltip once the area has been hovered for the style's
    // tooltip delay; before that, asks for the frame in which the delay is over.
    // With `logical`, the text as stored whose display form `text` is: its lines are broken in
    // logical order and each put in display form (wrap_display_lines).
    void tooltip(const Response& response, std::string_view text, std::string_view logical = {});
    void set_cursor(shell::CursorShape shape) const { ctx_->set_cursor(shape); }
    void request_repaint_after(std::chrono::nanoseconds delay) const { ctx_->request_repaint_after(delay); }
    // The clock of repaint deadlines, in seconds.
    double now_seconds() const;

    // --- text ---
    // The font to measure and draw `text` (as drawn) with: see Fonts::pick. A text whose characters
    // the size lacks is drawn by a stand-in for one frame, and the next frame is asked for.
    ImFont* font(const TextFont& font, std::string_view text) const;
    // Whether some text of this frame waits for glyphs or sizes the atlas lacks: its widths, taken
    // from a stand-in, hold only until the next frame.
    bool fonts_pending() const;
    // A one-line label: allocated at its width, or at the width left when it does not fit, in which
    // case it is cut with an ellipsis and the whole text becomes its tooltip (when `truncate`).
    // The text is laid out in its display form (right-to-left runs in visual order, Arabic joined;
    // ui/display_text.h). Hover-only.
    Response label(std::string_view text, const TextFont& font, Colour colour, bool truncate = true);
    // A label wrapped at the width left (across the flow for a top-down region). Hover-only.
    Response wrapped_label(std::string_view text, const TextFont& font, Colour colour);

private:
    shell::UiContext* ctx_;
    const Fonts* fonts_;
    ImRect max_rect_;
    ImGuiID id_;
    Flow flow_;
    ImVec2 cursor_;  // the leading edge of the next item: its left (rows left to right), its right
                     // (right to left) or its top (top-down)
    ImVec2 spacing_;
    uint32_t item_count_ = 0;
    ImGuiID right_to_left_row_ = 0;  // the outermost right-to-left region this one lies in, or is
};

// --- one-line text, measured and drawn glyph by glyph ---
// These take the text in the order its glyphs are drawn, left to right: a text that may hold
// right-to-left runs is turned into its display form first (ui/display_text.h), once.
// Control characters count as spaces, so a text never breaks into lines. Only glyphs that can show
// inside [clip_left, clip_right] are visited beyond the first one past the left edge, so a long text
// costs in proportion to its hidden head, not to its whole length.

// Texts read from files (tags, lyrics) may be of any length; a view shows at most this many bytes of
// one, so that no frame's cost grows with the text: over a minute of a scrolling title at 28 points
// a second, far more than a label has room for.
inline constexpr size_t kShownTextMaxBytes = 1024;
// The head of `text` a view shows: the whole text up to kShownTextMaxBytes, else the longest head
// within them that ends on a character boundary.
std::string_view shown_text(std::string_view text);

// The width of `text` at `size` in `font` (ImGui lays glyphs by their advances, without kerning).
// With a limit, measuring stops once the width passes it (the result is then only known to be
// above the limit).
float text_width(const ImFont& font, float size, std::string_view text, float limit = INFINITY);
// A place inside a text: a byte index on a character boundary and its x from the text's start.
struct TextPlace {
    size_t byte = 0;
    float x = 0;
};
// Draws `text` with its top left at `pos`, skipping glyphs wholly outside [clip_left, clip_right].
// With `resume`, a place that lies left of clip_left is where the walk starts; it is then moved to
// the last place left of clip_left, so that a text moving left is walked only once over a scroll.
void draw_text_line(ImDrawList& list, const ImFont& font, float size, ImVec2 pos, Colour colour,
                    std::string_view text, float clip_left, float clip_right, TextPlace* resume = nullptr);
// Draws `text` at `pos` within `max_width`: whole when it fits, else the longest head that fits
// beside an ellipsis, then the ellipsis; with `keep_end` (a right-to-left text, whose start is its
// right end), the ellipsis, then the longest tail that fits, ending at the right edge. Returns
// whether it was cut.
bool draw_text_elided(ImDrawList& list, const ImFont& font, float size, ImVec2 pos, Colour colour,
                      std::string_view text, float max_width, bool keep_end = false);
// Draws `text` with its top at `y`, centred on the middle of [left, right]; a text wider than that
// span starts at `left` and is cut with an ellipsis at `right` (draw_text_elided). For the hints
// centred in an area, whose translations may be wider than the narrowest window.
void draw_text_centred(ImDrawList& list, const ImFont& font, float size, float y, Colour colour,
                       std::string_view text, float left, float right);
// `text` as a tooltip shows it in the current font, wrapped at `wrap_width`: whole when its lines
// fit within `max_height`, else the longest start that fits with an ellipsis after it.
std::string fit_tooltip_text(std::string_view text, float wrap_width, float max_height);
// A text as stored broken at spaces into lines that fit `wrap_width` in the current font, each line
// in its display form ordered in the direction of the whole text, joined by line feeds. Breaking
// the display form of the whole instead puts the last line of a right-to-left paragraph first. A
// word wider than a line stays whole (ImGui breaks it); the max_lines-th line holds all the rest
// (a tooltip cuts it).
std::string wrap_display_lines(std::string_view logical, float wrap_width, size_t max_lines = SIZE_MAX);

// --- per-widget memory: 64-bit values in the current window's ImGui storage ---
std::optional<uint64_t> load_u64(ImGuiID key);
void store_u64(ImGuiID key, uint64_t value);
void forget_u64(ImGuiID key);

}  // namespace skiffdeck::ui
