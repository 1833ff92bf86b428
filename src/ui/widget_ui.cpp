#include "ui/widget_ui.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "ui/display_text.h"
#include "ui/keyboard_focus.h"

namespace skiffdeck::ui {
namespace {

static_assert(sizeof(void*) == sizeof(uint64_t), "per-widget memory keeps 64-bit values in pointer slots");

constexpr ImWchar kEllipsis = 0x2026;

// The code point at `s` (ImGui's decoder: invalid bytes give U+FFFD) and the bytes it takes.
// Control characters read as spaces.
unsigned int next_char(const char* s, const char* end, int* length) {
    unsigned int c = static_cast<unsigned char>(*s);
    if (c < 0x80) {
        *length = 1;
    } else {
        *length = ImTextCharFromUtf8(&c, s, end);
        if (*length <= 0) *length = 1;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = ' ';  // C0, DEL and C1, which no atlas holds
    return c;
}

float advance(const ImFont& font, unsigned int c) {
    return c < static_cast<unsigned int>(font.IndexAdvanceX.Size) ? font.IndexAdvanceX.Data[c]
                                                                    : font.FallbackAdvanceX;
}

ImGuiID tooltip_key(const char* what) { return ImHashStr(what); }

}  // namespace

// --- Ui ---

Ui Ui::in_current_window(shell::UiContext& ctx, const Fonts* fonts) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max = window->WorkRect.Max;
    Ui ui(ctx, fonts, ImRect(min, ImVec2(std::max(max.x, min.x), std::max(max.y, min.y))), window->ID,
          Flow::TopDown);
    return ui;
}

Ui::Ui(shell::UiContext& ctx, const Fonts* fonts, const ImRect& max_rect, ImGuiID id, Flow flow)
    : ctx_(&ctx), fonts_(fonts), max_rect_(max_rect), id_(id), flow_(flow), spacing_(ImGui::GetStyle().ItemSpacing) {
    cursor_ = flow == Flow::RightToLeft ? ImVec2(max_rect.Max.x, max_rect.Min.y) : max_rect.Min;
    if (flow == Flow::RightToLeft) right_to_left_row_ = id;
}

ImRect Ui::clip_rect() const { return ImGui::GetCurrentWindow()->ClipRect; }

ImDrawList& Ui::draw_list() const { return *ImGui::GetWindowDrawList(); }

ImVec2 Ui::available() const {
    switch (flow_) {
        case Flow::LeftToRight: return ImVec2(std::max(max_rect_.Max.x - cursor_.x, 0.0f), max_rect_.GetHeight());
        case Flow::RightToLeft: return ImVec2(std::max(cursor_.x - max_rect_.Min.x, 0.0f), max_rect_.GetHeight());
        case Flow::TopDown: break;
    }
    return ImVec2(max_rect_.GetWidth(), std::max(max_rect_.Max.y - cursor_.y, 0.0f));
}

ImRect Ui::available_rect() const {
    const ImVec2 room = available();
    switch (flow_) {
        case Flow::LeftToRight: return ImRect(ImVec2(cursor_.x, max_rect_.Min.y), ImVec2(cursor_.x + room.x, max_rect_.Max.y));
        case Flow::RightToLeft: return ImRect(ImVec2(cursor_.x - room.x, max_rect_.Min.y), ImVec2(cursor_.x, max_rect_.Max.y));
        case Flow::TopDown: break;
    }
    return ImRect(ImVec2(max_rect_.Min.x, cursor_.y), ImVec2(max_rect_.Max.x, cursor_.y + room.y));
}

ImRect Ui::allocate(ImVec2 size) {
    size.x = std::isfinite(size.x) ? std::max(size.x, 0.0f) : 0.0f;
    size.y = std::isfinite(size.y) ? std::max(size.y, 0.0f) : 0.0f;
    const float centre_y = (max_rect_.Min.y + max_rect_.Max.y) * 0.5f;
    ImRect rect;
    switch (flow_) {
        case Flow::LeftToRight:
            rect = ImRect(ImVec2(cursor_.x, centre_y - size.y * 0.5f), ImVec2(cursor_.x + size.x, centre_y + size.y * 0.5f));
            cursor_.x += size.x + spacing_.x;
            break;
        case Flow::RightToLeft:
            rect = ImRect(ImVec2(cursor_.x - size.x, centre_y - size.y * 0.5f), ImVec2(cursor_.x, centre_y + size.y * 0.5f));
            cursor_.x -= size.x + spacing_.x;
            break;
        case Flow::TopDown:
            rect = ImRect(cursor_, ImVec2(cursor_.x + size.x, cursor_.y + size.y));
            cursor_.y += size.y + spacing_.y;
            break;
    }
    // ImGui learns the content's extent from its cursor: scroll areas then know how far to scroll.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CursorMaxPos = ImMax(window->DC.CursorMaxPos, rect.Max);
    return rect;
}

void Ui::add_space(float points) {
    if (!std::isfinite(points)) return;
    switch (flow_) {
        case Flow::LeftToRight: cursor_.x += points; break;
        case Flow::RightToLeft: cursor_.x -= points; break;
        case Flow::TopDown: cursor_.y += points; break;
    }
}

Ui Ui::child(ImVec2 size, Flow flow) {
    const ImGuiID id = next_auto_id();
    const ImRect rect = allocate(size);
    Ui inner(*ctx_, fonts_, rect, id, flow);
    inner.spacing_ = spacing_;
    if (right_to_left_row_ != 0) inner.right_to_left_row_ = right_to_left_row_;
    return inner;
}

Ui Ui::rest(Flow flow) {
    const ImGuiID id = next_auto_id();
    ImRect rect = max_rect_;
    switch (flow_) {
        case Flow::LeftToRight: rect.Min.x = std::min(cursor_.x, max_rect_.Max.x); cursor_.x = max_rect_.Max.x; break;
        case Flow::RightToLeft: rect.Max.x = std::max(cursor_.x, max_rect_.Min.x); cursor_.x = max_rect_.Min.x; break;
        case Flow::TopDown: rect.Min.y = std::min(cursor_.y, max_rect_.Max.y); cursor_.y = max_rect_.Max.y; break;
    }
    Ui inner(*ctx_, fonts_, rect, id, flow);
    inner.spacing_ = spacing_;
    if (right_to_left_row_ != 0) inner.right_to_left_row_ = right_to_left_row_;
    return inner;
}

ImGuiID Ui::next_auto_id() {
    const uint32_t index = item_count_++;
    return ImHashData(&index, sizeof index, id_);
}

ImGuiID Ui::make_id(std::string_view text) const { return ImHashData(text.data(), text.size(), id_); }

ImGuiID Ui::derive_id(ImGuiID from, std::string_view text) { return ImHashData(text.data(), text.size(), from); }

double Ui::now_seconds() const {
    return std::chrono::duration<double>(ctx_->now().time_since_epoch()).count();
}

Response Ui::interact(const ImRect& rect, ImGuiID id, Sense sense) {
    Response response;
    response.id = id;
    response.rect = rect;
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsMousePosValid(&io.MousePos)) response.pointer = io.MousePos;
    response.visible = rect.Overlaps(clip_rect());
    // An area that reacts to a click takes the keyboard focus, Enter being its click. A drag has no
    // keyboard form: the arrows, which would move a slider, are the player's shortcuts.
    const bool activated = sense == Sense::Click && KeyboardFocus::current().add(*ctx_, id, rect, right_to_left_row_);
    if (!ImGui::ItemAdd(rect, id)) {
        response.clicked = activated;
        return response;
    }

    ImGuiContext& g = *GImGui;
    if (sense == Sense::Hover) {
        response.hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(rect.Min, rect.Max) &&
                           (g.ActiveId == 0 || g.ActiveId == id);
        return response;
    }

    ImGui::KeepAliveID(id);  // an active item not kept alive loses its press at the next frame
    bool hovered = false;
    bool held = false;
    const bool released_on_it = ImGui::ButtonBehavior(rect, id, &hovered, &held, ImGuiButtonFlags_PressedOnClickRelease);
    response.hovered = hovered;
    response.pressed = held;
    if (sense == Sense::Click) {
        response.clicked = released_on_it || activated;
        return response;
    }

    // Whether a drag is under way lives in the window's storage: it decides, at the release, between
    // a click and the end of a drag.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID drag_key = derive_id(id, "drag");
    bool dragging = storage.GetBool(drag_key, false);
    if (g.ActiveId == id && g.ActiveIdIsJustActivated) dragging = false;  // a new press
    if (held && !dragging && ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
        dragging = true;
        response.drag_started = true;
    }
    if (held) {
        response.dragged = dragging;
    } else if (dragging) {
        dragging = false;
        response.drag_stopped = true;
    } else {
        response.clicked = released_on_it;
    }
    storage.SetBool(drag_key, dragging);
    return response;
}

bool Ui::focusable_item(ImGuiID id, const ImRect& rect) {
    return KeyboardFocus::current().add(*ctx_, id, rect, right_to_left_row_);
}

void Ui::tooltip(const Response& response, std::string_view text, std::string_view logical) {
    if (text.empty() || !response.hovered) return;
    // One hover record per window: which area, since when, and the last frame that saw it. A gap of
    // a frame (the pointer was elsewhere) starts the wait again.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    static const ImGuiID kId = tooltip_key("skiffdeck.tooltip.id");
    static const ImGuiID kFrame = tooltip_key("skiffdeck.tooltip.frame");
    static const ImGuiID kSince = tooltip_key("skiffdeck.tooltip.since");
    const int frame = ImGui::GetFrameCount();
    const shell::Instant now = ctx_->now();
    const auto since = load_u64(kSince);
    if (static_cast<ImGuiID>(storage.GetInt(kId, 0)) != response.id || storage.GetInt(kFrame, -10) < frame - 1 || !since) {
        storage.SetInt(kId, static_cast<int>(response.id));
        store_u64(kSince, static_cast<uint64_t>(now.time_since_epoch().count()));
    }
    storage.SetInt(kFrame, frame);
    const shell::Instant start{shell::Instant::duration(static_cast<int64_t>(load_u64(kSince).value_or(0)))};
    const std::chrono::milliseconds delay{std::lround(double(kStyle.tooltip_delay_s) * 1000.0)};
    const auto waited = now - start;
    if (waited < delay && waited >= shell::Instant::duration::zero()) {
        ctx_->request_repaint_after(delay - waited);
        return;
    }
    // ImGui sizes a new tooltip in its first frame and shows it from the second: ask for that one.
    static const ImGuiID kShownFrame = tooltip_key("skiffdeck.tooltip.shown");
    if (storage.GetInt(kShownFrame, -10) < frame - 1) ctx_->request_repaint();
    storage.SetInt(kShownFrame, frame);
    // ImGui draws it in its own font, the body font: make sure that holds the text's characters.
    (void)font(TextFont{FontFace::Regular, kBodySize}, text);
    // A tooltip is a pop-up: the theme's pop-up margin on every side, whatever margin the region it
    // belongs to has pushed for its own content (the playlist's rows push none, and a tooltip's text
    // then touched its border and lost its last line's descenders to it).
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kStyle.menu_margin, kStyle.menu_margin));
    // The tooltip is drawn inside this window, which cuts whatever runs past its edge: the text wraps
    // so that the tooltip, its padding on both sides included, fits between ImGui's margins to the
    // window's edges. The wrap position counts from the tooltip's left edge, past its left padding.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fitting = ImGui::GetIO().DisplaySize.x - 2 * style.DisplaySafeAreaPadding.x - style.WindowPadding.x;
    ImGui::BeginTooltip();
    const float wrap_pos = std::max(std::min(ImGui::GetFontSize() * 35.0f, fitting), ImGui::GetFontSize());
    ImGui::PushTextWrapPos(wrap_pos);
    // Nor may it run past the window's bottom. ImGui puts a tooltip below or above the pointer, clear
    // of it, where it fits, and else at the pointer whatever runs past the edge: a text too long for
    // the larger of the two spaces (the compact player is 154 points tall) is cut after the last line
    // that fits there and ends with an ellipsis. The space kept clear around the pointer is ImGui's.
    const ImGuiIO& io = ImGui::GetIO();
    const float top = std::min(style.DisplaySafeAreaPadding.y, io.DisplaySize.y / 2);
    const float bottom = io.DisplaySize.y - top;
    const float pointer = std::clamp(io.MousePos.y, 0.0f, io.DisplaySize.y);
    const float room = std::max(bottom - (pointer + 24 * style.MouseCursorScale), (pointer - 8) - top);
    const float wrap_width = std::max(wrap_pos - style.WindowPadding.x, 1.0f);
    const float max_height = std::max(room - 2 * style.WindowPadding.y, ImGui::GetFontSize());
    const float lines_fitting = std::clamp(max_height / std::max(ImGui::GetTextLineHeight(), 1.0f), 0.0f, 1e4f);
    const std::string lines = logical.empty() ? std::string(text)
                                              : wrap_display_lines(logical, wrap_width, size_t(lines_fitting) + 1);
    const std::string shown = fit_tooltip_text(lines, wrap_width, max_height);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

std::string fit_tooltip_text(std::string_view text, float wrap_width, float max_height) {
    const auto height_of = [&](std::string_view s) {
        return ImGui::CalcTextSize(s.data(), s.data() + s.size(), false, wrap_width).y;
    };
    if (height_of(text) <= max_height) return std::string(text);
    const std::string_view ellipsis =
        ImGui::GetFont()->FindGlyphNoFallback(kEllipsis) != nullptr ? std::string_view("\xE2\x80\xA6") : "...";
    // The longest start, cut between characters, that fits with the ellipsis after it.
    const auto with_ellipsis = [&](size_t length) {
        std::string s(text.substr(0, length));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s += ellipsis;
    };
    std::vector<size_t> cuts;  // where each character starts
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    size_t low = 0, high = cuts.size();  // cuts[low] fits (or nothing does); cuts[high] and past do not
    while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        (height_of(with_ellipsis(cuts[mid])) <= max_height ? low : high) = mid;
    }
    return with_ellipsis(cuts.empty() ? 0 : cuts[low]);
}

std::string wrap_display_lines(std::string_view logical, float wrap_width, size_t max_lines) {
    bool right_to_left = false;
    (void)display_form(logical, &right_to_left);
    const auto width = [&](std::string_view line) {
        const std::string shown = display_form_line(line, right_to_left);
        return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
    };
    std::string out;
    size_t lines = 0;
    const auto end_line = [&](std::string_view line) {
        if (lines++ > 0) out += '\n';
        out += display_form_line(line, right_to_left);
    };
    // The current line is logical[line_start, line_end); words are added while the line fits. Past
    // max_lines the rest is one last line.
    size_t line_start = 0, line_end = 0;
    while (line_end < logical.size() && lines + 1 < max_lines) {
        size_t word_end = logical.find(' ', line_end + 1);
        if (word_end == std::string_view::npos) word_end = logical.size();
        if (line_end > line_start && width(logical.substr(line_start, word_end - line_start)) > wrap_width) {
            end_line(logical.substr(line_start, line_end - line_start));
            line_start = line_end + 1;  // past the space the line broke at
        }
        line_end = word_end;
    }
    end_line(logical.substr(line_start));
    return out;
}

ImFont* Ui::font(const TextFont& font, std::string_view text) const {
    if (fonts_ == nullptr) return ImGui::GetFont();
    ImFont* picked = fonts_->pick(font.face, font.size, text);
    // A size or characters the atlas lacks are baked before the next frame: ask for it.
    if (fonts_->has_pending()) ctx_->request_repaint();
    return picked;
}

bool Ui::fonts_pending() const { return fonts_ != nullptr && fonts_->has_pending(); }

Response Ui::label(std::string_view logical, const TextFont& text_font, Colour colour, bool truncate) {
    const DisplayText display(logical);
    const std::string_view text = display.view();
    const ImGuiID id = next_auto_id();
    ImFont* f = font(text_font, text);
    const float width = f != nullptr ? text_width(*f, text_font.size, text) : 0.0f;
    const float room = available().x;
    const bool cut = truncate && width > room;
    const ImRect rect = allocate(ImVec2(cut ? room : width, text_font.size));
    Response response = interact(rect, id, Sense::Hover);
    if (response.visible && f != nullptr) {
        if (cut)
            draw_text_elided(draw_list(), *f, text_font.size, rect.Min, colour, text, rect.GetWidth(),
                             display.right_to_left());
        else
            draw_text_line(draw_list(), *f, text_font.size, rect.Min, colour, text, clip_rect().Min.x, clip_rect().Max.x);
    }
    if (cut) tooltip(response, text, text.data() == logical.data() ? std::string_view() : logical);
    return response;
}

Response Ui::wrapped_label(std::string_view text, const TextFont& text_font, Colour colour) {
    const ImGuiID id = next_auto_id();
    ImFont* f = font(text_font, text);
    const float wrap = std::max(available().x, 1.0f);
    const char* begin = text.data();
    const char* end = begin + text.size();
    const ImVec2 size = f != nullptr ? f->CalcTextSizeA(text_font.size, FLT_MAX, wrap, begin, end) : ImVec2(0, 0);
    const ImRect rect = allocate(ImVec2(std::min(size.x, wrap), size.y));
    Response response = interact(rect, id, Sense::Hover);
    if (response.visible && f != nullptr)
        draw_list().AddText(f, text_font.size, rect.Min, colour.packed(), begin, end, wrap);
    return response;
}

// --- text ---

std::string_view shown_text(std::string_view text) {
    if (text.size() <= kShownTextMaxBytes) return text;
    size_t end = kShownTextMaxBytes;
    // Back over continuation bytes (10xxxxxx) to the start of the character cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

float text_width(const ImFont& font, float size, std::string_view text, float limit) {
    const float scale = size / font.FontSize;
    const float unscaled_limit = limit / scale;
    float width = 0.0f;
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end && !(width > unscaled_limit)) {
        int length = 1;
        width += advance(font, next_char(s, end, &length));
        s += length;
    }
    return width * scale;
}

void draw_text_line(ImDrawList& list, const ImFont& font, float size, ImVec2 pos, Colour colour,
                    std::string_view text, float clip_left, float clip_right, TextPlace* resume) {
    const float scale = size / font.FontSize;
    const ImU32 packed = colour.packed();
    // As ImGui's own text: the line starts on a whole pixel and glyphs follow at their advances.
    const float left = std::floor(pos.x);
    float x = left;
    const float y = std::floor(pos.y);
    const char* s = text.data();
    const char* end = s + text.size();
    if (resume != nullptr) {
        if (resume->byte <= text.size() && left + resume->x <= clip_left) {
            s += resume->byte;
            x += resume->x;
        } else {
            *resume = TextPlace{};
        }
    }
    while (s < end && x < clip_right) {
        int length = 1;
        const unsigned int c = next_char(s, end, &length);
        const float step = advance(font, c) * scale;
        if (resume != nullptr && x + step <= clip_left)
            *resume = TextPlace{static_cast<size_t>(s + length - text.data()), x + step - left};
        s += length;
        if (x + step > clip_left && c != ' ') {
            const ImFontGlyph* glyph = font.FindGlyph(static_cast<ImWchar>(c));
            if (glyph != nullptr && glyph->Visible) {
                const ImU32 glyph_colour = glyph->Colored ? (packed | ~IM_COL32_A_MASK) : packed;
                list.PrimReserve(6, 4);
                list.PrimRectUV(ImVec2(x + glyph->X0 * scale, y + glyph->Y0 * scale),
                                ImVec2(x + glyph->X1 * scale, y + glyph->Y1 * scale), ImVec2(glyph->U0, glyph->V0),
                                ImVec2(glyph->U1, glyph->V1), glyph_colour);
            }
        }
        x += step;
    }
}

bool draw_text_elided(ImDrawList& list, const ImFont& font, float size, ImVec2 pos, Colour colour,
                      std::string_view text, float max_width, bool keep_end) {
    const float scale = size / font.FontSize;
    const float full = text_width(font, size, text);
    if (full <= max_width) {
        draw_text_line(list, font, size, pos, colour, text, pos.x, pos.x + max_width);
        return false;
    }
    const bool has_ellipsis = font.FindGlyphNoFallback(kEllipsis) != nullptr;
    const std::string_view ellipsis = has_ellipsis ? std::string_view("\xE2\x80\xA6") : std::string_view("...");
    const float ellipsis_width = text_width(font, size, ellipsis);
    const float room = max_width - ellipsis_width;
    if (keep_end) {
        // The first character boundary from which the rest fits, spaces at its start dropped.
        float x = 0.0f;
        const char* s = text.data();
        const char* end = s + text.size();
        while (s < end && (full - x > room || *s == ' ' || *s == '\t')) {
            int length = 1;
            x += advance(font, next_char(s, end, &length)) * scale;
            s += length;
        }
        const std::string_view tail(s, static_cast<size_t>(end - s));
        const float tail_left = pos.x + max_width - (full - x);
        draw_text_line(list, font, size, ImVec2(tail_left - ellipsis_width, pos.y), colour, ellipsis, pos.x,
                       pos.x + max_width);
        draw_text_line(list, font, size, ImVec2(tail_left, pos.y), colour, tail, pos.x, pos.x + max_width);
        return true;
    }
    float x = 0.0f;
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        int length = 1;
        const float step = advance(font, next_char(s, end, &length)) * scale;
        if (x + step > room) break;
        x += step;
        s += length;
    }
    // No space is left dangling before the ellipsis.
    const char* head_end = s;
    while (head_end > text.data() && (head_end[-1] == ' ' || head_end[-1] == '\t')) {
        --head_end;
        x -= advance(font, ' ') * scale;
    }
    const std::string_view head(text.data(), static_cast<size_t>(head_end - text.data()));
    draw_text_line(list, font, size, pos, colour, head, pos.x, pos.x + max_width);
    draw_text_line(list, font, size, ImVec2(pos.x + std::max(x, 0.0f), pos.y), colour, ellipsis, pos.x,
                   pos.x + max_width + ellipsis_width);
    return true;
}

void draw_text_centred(ImDrawList& list, const ImFont& font, float size, float y, Colour colour,
                       std::string_view text, float left, float right) {
    const float room = std::max(right - left, 0.0f);
    const float width = text_width(font, size, text, room + 1.0f);
    if (width <= room) {
        const float x = left + (room - width) * 0.5f;
        draw_text_line(list, font, size, ImVec2(x, y), colour, text, left, right);
    } else {
        draw_text_elided(list, font, size, ImVec2(left, y), colour, text, room);
    }
}

// --- per-widget memory ---

std::optional<uint64_t> load_u64(ImGuiID key) {
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    if (!storage.GetBool(Ui::derive_id(key, "set"), false)) return std::nullopt;
    return std::bit_cast<uint64_t>(storage.GetVoidPtr(key));
}

void store_u64(ImGuiID key, uint64_t value) {
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    storage.SetVoidPtr(key, std::bit_cast<void*>(value));
    storage.SetBool(Ui::derive_id(key, "set"), true);
}

void forget_u64(ImGuiID key) { ImGui::GetStateStorage()->SetBool(Ui::derive_id(key, "set"), false); }

}  // namespace skiffdeck::ui
