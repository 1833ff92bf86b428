#include "ui/playlist_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/path_name.h"
#include "common/saturating.h"
#include "text_encoding/utf8.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "view_model/player_view.h"

namespace skiffdeck::ui {
namespace {


// Row geometry, from the row's left (L) and right (R) edges.
constexpr float kAccentBarWidth = 3.0f;
constexpr float kNumberRight = 30.0f;         // L + 30, or further right for numbers wider than that
constexpr float kNumberLeftMargin = 6.0f;     // clear of the accent bar
constexpr float kWarningCentre = 19.0f;       // L + 19
constexpr float kWarningSide = 14.0f;
constexpr float kTextGap = 8.0f;              // from the number column's right edge to the text
constexpr float kTextRightMargin = 54.0f;     // R − 54
constexpr float kDurationRightMargin = 10.0f; // R − 10
constexpr float kTextTopSpace = 2.0f;
constexpr float kNumberSize = 11.5f;
constexpr float kTitleSize = 12.5f;
constexpr float kSecondLineSize = 10.5f;
constexpr float kDurationSize = 11.5f;

// The empty state.
constexpr float kEmptyIconSide = 40.0f;
constexpr float kEmptyIconRise = 12.0f;  // the icon's centre above the panel's centre
constexpr float kEmptyHintDrop = 16.0f;  // the hint's top below the panel's centre
constexpr float kEmptyHintSize = 12.0f;
constexpr float kEmptyHintMargin = 8.0f;  // a hint cut to the panel keeps this far from its sides

ImGuiID row_id(ImGuiID list_id, size_t index) {
    const uint64_t key = index;
    return ImHashData(&key, sizeof key, list_id);
}

// A text whose right edge is at `right`, centred vertically on `centre_y`.
void right_aligned_text(Ui& ui, std::string_view text, const TextFont& text_font, float right, float centre_y,
                        Colour colour) {
    ImFont* font = ui.font(text_font, text);
    if (font == nullptr) return;
    const float width = text_width(*font, text_font.size, text);
    draw_text_line(ui.draw_list(), *font, text_font.size, ImVec2(right - width, centre_y - text_font.size * 0.5f),
                   colour, text, ui.clip_rect().Min.x, ui.clip_rect().Max.x);
}

void empty_state(Ui& ui, const Texts& texts) {
    const ImRect area = ui.available_rect();
    const ImVec2 centre = area.GetCenter();
    DrawListPainter painter(ui.draw_list(), ui.fonts());
    const float half = kEmptyIconSide * 0.5f;
    const ImVec2 icon_centre(centre.x, centre.y - kEmptyIconRise);
    paint_icon(painter, ImRect(icon_centre.x - half, icon_centre.y - half, icon_centre.x + half, icon_centre.y + half),
               Icon::Playlist, palette::kWidgetFill);
    const TextFont hint_font{FontFace::Regular, kEmptyHintSize};
    const std::string_view hint = texts.playlist_drop_hint;
    ImFont* font = ui.font(hint_font, hint);
    if (font == nullptr) return;
    draw_text_centred(ui.draw_list(), *font, hint_font.size, centre.y + kEmptyHintDrop, palette::kDimText, hint,
                      area.Min.x + kEmptyHintMargin, area.Max.x - kEmptyHintMargin);
}

}  // namespace

RowRange visible_row_range(double top, double bottom, double pitch, size_t row_count) {
    if (!(pitch > 0.0) || !std::isfinite(pitch)) return {};
    size_t first = orrisong::saturating_trunc<size_t>(std::floor(top / pitch));
    size_t end = orrisong::saturating_add(orrisong::saturating_trunc<size_t>(std::ceil(bottom / pitch)), size_t{1});
    if (end > row_count) {
        const size_t count = end > first ? end - first : 0;
        end = row_count;
        first = row_count > count ? row_count - count : 0;
    }
    return {first, end};
}

double list_content_height(double pitch, size_t row_count, double spacing) {
    return std::max(pitch * static_cast<double>(row_count) - spacing, 0.0);
}

std::string row_number_text(size_t index) { return std::to_string(index + 1) + "."; }

float number_column_right(float widest_number) {
    return std::max(kNumberRight, kNumberLeftMargin + (std::isfinite(widest_number) ? widest_number : 0.0f));
}

float widest_row_number(const ImFont& font, float size, size_t row_count) {
    if (row_count == 0) return 0.0f;
    // Digits may differ in width: the last number, or as many zeros, whichever is wider.
    const std::string last = row_number_text(row_count - 1);
    const std::string zeros = std::string(last.size() - 1, '0') + ".";
    return std::max(text_width(font, size, last), text_width(font, size, zeros));
}

std::string_view row_title(const QueueEntry& entry) {
    if (entry.meta && entry.meta->title) return shown_text(*entry.meta->title);
    return title_from_path(entry.path);
}

std::string_view row_second_line(const QueueEntry& entry) {
    if (entry.failure) return shown_text(*entry.failure);
    if (entry.meta && entry.meta->artist) return shown_text(*entry.meta->artist);
    const std::string_view path = entry.path;
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // The folder's own name: a path given as "Album//song.mp3" or "Album/./song.mp3" still names
    // the folder Album, not an empty or "." component before the file.
    const std::string_view folder = orrisong::file_name(path.substr(0, slash));
    if (!orrisong::text_encoding::is_valid_utf8(folder)) return {};
    return folder;
}

std::optional<std::string> row_duration_text(const QueueEntry& entry) {
    if (!entry.meta || !entry.meta->duration_ms) return std::nullopt;
    return format_clock(*entry.meta->duration_ms);
}

void playlist_rows(Ui& ui, RowRange range, double first_row_y, const PlaylistListInput& input,
                   std::vector<UiAction>& actions) {
    const Queue& queue = *input.queue;
    const std::vector<QueueEntry>& entries = queue.entries();
    const std::optional<size_t> current = queue.current();
    const ImGuiID list_id = ui.id();
    const ImGuiID menu_id = Ui::derive_id(list_id, "row-menu");
    const ImGuiID menu_entry_key = Ui::derive_id(list_id, "row-menu-entry");
    const float left = ui.max_rect().Min.x;
    const float right = ui.max_rect().Max.x;
    // Every row's number ends at the same place, far enough right for the widest number of the list.
    const TextFont number_font{FontFace::Regular, kNumberSize};
    const ImFont* font = ui.font(number_font, kRowNumberCharacters);
    const float number_right =
        number_column_right(font != nullptr ? widest_row_number(*font, number_font.size, entries.size()) : 0.0f);
    const float text_left = number_right + kTextGap;

    for (size_t i = range.first; i < range.end && i < entries.size(); ++i) {
        const QueueEntry& entry = entries[i];
        const double top = first_row_y + static_cast<double>(i - range.first) * kPlaylistRowHeight;
        const ImRect rect(left, static_cast<float>(top), right, static_cast<float>(top + kPlaylistRowHeight));
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        window->DC.CursorMaxPos = ImMax(window->DC.CursorMaxPos, rect.Max);
        const ImGuiID id = row_id(list_id, i);
        const Response response = ui.interact(rect, id, Sense::Click);
        if (!response.visible) continue;

        const bool is_current = current == i;
        const bool is_selected = input.selection == i;
        const bool failed = entry.failure.has_value();
        DrawListPainter painter(ui.draw_list(), ui.fonts());
        if (is_selected)
            painter.rounded_rect(rect, 0.0f, palette::kWidgetFill);
        else if (response.hovered)
            painter.rounded_rect(rect, 0.0f, palette::kWindowFill);
        if (is_current)
            painter.rounded_rect(ImRect(rect.Min.x, rect.Min.y, rect.Min.x + kAccentBarWidth, rect.Max.y), 0.0f,
                                 palette::kAccent);

        const float centre_y = (rect.Min.y + rect.Max.y) * 0.5f;
        if (failed) {
            const float half = kWarningSide * 0.5f;
            const float cx = rect.Min.x + kWarningCentre;
            paint_icon(painter, ImRect(cx - half, centre_y - half, cx + half, centre_y + half), Icon::Warning,
                       palette::kErrorText);
        } else {
            right_aligned_text(ui, row_number_text(i), number_font, rect.Min.x + number_right, centre_y,
                               is_current ? palette::kAccent : palette::kDimText);
        }
        const Colour dim_or = failed ? palette::kDimText : palette::kSecondaryText;
        if (const std::optional<std::string> duration = row_duration_text(entry))
            right_aligned_text(ui, *duration, TextFont{FontFace::Regular, kDurationSize},
                               rect.Max.x - kDurationRightMargin, centre_y, dim_or);

        Ui column(ui.context(), ui.fonts(),
                  ImRect(rect.Min.x + text_left, rect.Min.y, std::max(rect.Max.x - kTextRightMargin, rect.Min.x + text_left),
                         rect.Max.y),
                  Ui::derive_id(id, "text"), Flow::TopDown);
        column.set_spacing(ImVec2(0, 0));
        column.add_space(kTextTopSpace);
        const Colour title_colour = failed ? palette::kDimText : is_current ? palette::kLightAccent : palette::kPrimaryText;
        column.label(row_title(entry), TextFont{is_current ? FontFace::Bold : FontFace::Regular, kTitleSize},
                     title_colour);
        const std::string_view second = row_second_line(entry);
        if (!second.empty()) column.label(second, TextFont{FontFace::Regular, kSecondLineSize}, dim_or);

        if (response.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            actions.push_back(UiAction::PlayIndex{i});
        } else if (response.clicked) {  // Enter on the focused row too: it selects, playing is the double click's
            actions.push_back(UiAction::Select{i});
        }
        if (response.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
            store_u64(menu_entry_key, entry.id);
            ImGui::OpenPopupEx(menu_id);
        }
    }

    // The menu of the entry it was opened on, read before the popup window becomes the current one.
    // It follows the entry, not the row: a removal or a launch's new queue while the menu is open
    // moves the entry or takes it away, and the menu must not then play or remove another one.
    const std::optional<uint64_t> menu_entry = load_u64(menu_entry_key);
    const std::optional<size_t> menu_index = menu_entry ? queue.index_of(*menu_entry) : std::nullopt;
    constexpr ImGuiWindowFlags kMenuFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
    // The menu is a window of its own: it keeps the theme's menu margin and item spacing, not the
    // zero padding and spacing the list sets around its rows.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kStyle.menu_margin, kStyle.menu_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kStyle.item_spacing.x, kStyle.item_spacing.y));
    if (ImGui::BeginPopupEx(menu_id, kMenuFlags)) {
        if (menu_index)
            playlist_row_menu(*input.texts, actions, *menu_index);
        else
            ImGui::CloseCurrentPopup();  // its entry has left the queue
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);
}

void playlist_row_menu(const Texts& texts, std::vector<UiAction>& actions, size_t index) {
    const std::string play = std::string(texts.menu_play) + "###play";
    const std::string remove = std::string(texts.menu_remove) + "###remove";
    if (themed_item(false, [&] { return ImGui::MenuItem(play.c_str()); })) actions.push_back(UiAction::PlayIndex{index});
    if (themed_item(false, [&] { return ImGui::MenuItem(remove.c_str()); })) actions.push_back(UiAction::Remove{index});
}

RowRange playlist_list(Ui& ui, const PlaylistListInput& input, std::vector<UiAction>& actions) {
    const Queue& queue = *input.queue;
    if (queue.empty()) {
        empty_state(ui, *input.texts);
        return {};
    }
    const ImRect area = ui.available_rect();
    ui.allocate(area.GetSize());
    ImGui::SetCursorScreenPos(area.Min);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    RowRange range;
    if (ImGui::BeginChild("playlist-rows", area.GetSize(), false, ImGuiWindowFlags_NoSavedSettings)) {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const double scroll = window->Scroll.y;
        const ImRect inner = window->InnerRect;
        range = visible_row_range(scroll, scroll + inner.GetHeight(), kPlaylistRowHeight, queue.size());
        // The scroll bar reflects the whole queue; the rows themselves are not laid out.
        const double height = list_content_height(kPlaylistRowHeight, queue.size(), 0.0);
        window->DC.CursorMaxPos.y =
            std::max(window->DC.CursorMaxPos.y, static_cast<float>(window->DC.CursorStartPos.y + height));
        const double first_row_y =
            static_cast<double>(inner.Min.y) - scroll + static_cast<double>(range.first) * kPlaylistRowHeight;
        Ui rows(ui.context(), ui.fonts(),
                ImRect(inner.Min.x, inner.Min.y, std::max(inner.Max.x, inner.Min.x), std::max(inner.Max.y, inner.Min.y)),
                window->ID, Flow::TopDown);
        rows.set_spacing(ImVec2(0, 0));
        playlist_rows(rows, range, first_row_y, input, actions);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    return range;
}

}  // namespace skiffdeck::ui
