#include "ui/title_block.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <string>

#include "ui/display_text.h"
#include "ui/theme.h"

namespace skiffdeck::ui {
namespace {

using audio::PlaybackState;

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// The scroll record in the window's storage, under keys derived from the block's identifier.
struct StoredRecord {
    ImGuiID key_slot;
    ImGuiID start_slot;
    ImGuiID width_slot;
    ImGuiID place_byte_slot;  // where the text's hidden head ended in the last frame
    ImGuiID place_x_slot;

    explicit StoredRecord(ImGuiID block)
        : key_slot(Ui::derive_id(block, "scroll.key")),
          start_slot(Ui::derive_id(block, "scroll.start")),
          width_slot(Ui::derive_id(block, "scroll.width")),
          place_byte_slot(Ui::derive_id(block, "scroll.place.byte")),
          place_x_slot(Ui::derive_id(block, "scroll.place.x")) {}
    TextPlace load_place() const {
        return TextPlace{static_cast<size_t>(load_u64(place_byte_slot).value_or(0)),
                         float(std::bit_cast<double>(load_u64(place_x_slot).value_or(0)))};
    }
    void save_place(const TextPlace& place) const {
        store_u64(place_byte_slot, place.byte);
        store_u64(place_x_slot, std::bit_cast<uint64_t>(double(place.x)));
    }
    std::optional<TitleScrollRecord> load() const {
        const auto key = load_u64(key_slot);
        const auto start = load_u64(start_slot);
        const auto width = load_u64(width_slot);
        if (!key || !start || !width) return std::nullopt;
        return TitleScrollRecord{*key, std::bit_cast<double>(*start), float(std::bit_cast<double>(*width))};
    }
    void save(const std::optional<TitleScrollRecord>& record) const {
        if (!record) {
            forget_u64(key_slot);
            return;
        }
        store_u64(key_slot, record->key);
        store_u64(start_slot, std::bit_cast<uint64_t>(record->start_s));
        store_u64(width_slot, std::bit_cast<uint64_t>(double(record->text_width)));
    }
};

}  // namespace

LyricHolds lyric_holds(uint64_t line_ms) {
    LyricHolds holds;
    if (line_ms < 5000) {
        const uint64_t half = line_ms / 2;
        holds.head_ms = half * 1500 / 2500;
        holds.tail_ms = half * 1000 / 2500;
    } else {
        holds.head_ms = 1500;
        holds.tail_ms = 1000;
    }
    const uint64_t held = holds.head_ms + holds.tail_ms;  // never above line_ms
    holds.scroll_ms = line_ms > held && line_ms - held >= 1 ? line_ms - held : 1;
    return holds;
}

TitleScrollPlan plan_title_scroll(const TitleScrollInput& in, std::optional<TitleScrollRecord>& record) {
    TitleScrollPlan plan;
    if (!(in.text_width > in.room)) {
        record.reset();
        return plan;
    }
    plan.clipped = true;
    const float overflow = in.text_width - in.room;
    if (in.lyric_timing) {
        record.reset();
        const LyricHolds holds = lyric_holds(in.lyric_timing->line_ms);
        const uint64_t e = in.lyric_timing->elapsed_ms;
        std::optional<std::chrono::nanoseconds> next;
        if (e < holds.head_ms) {
            plan.offset = 0;
            next = std::chrono::milliseconds(holds.head_ms - e);
        } else if (e - holds.head_ms < holds.scroll_ms) {
            plan.offset = overflow * static_cast<float>(double(e - holds.head_ms) / double(holds.scroll_ms));
            next = kMarqueeFrame;
        } else {
            plan.offset = overflow;
        }
        if (in.playing) plan.next_frame = next;
        return plan;
    }
    if (!in.playing) {
        record.reset();
        return plan;
    }
    // A clock that went backwards restarts the scroll rather than leaving it stuck.
    if (!record || record->key != in.key || in.now_s < record->start_s) record = TitleScrollRecord{in.key, in.now_s};
    const double period = (double(in.text_width) + kMarqueeGap) / kMarqueeSpeed + kMarqueeHoldSeconds;
    const double t = std::fmod(in.now_s - record->start_s, period);
    plan.offset = static_cast<float>(kMarqueeSpeed * std::max(t - kMarqueeHoldSeconds, 0.0));
    plan.follower = true;
    plan.next_frame = t < kMarqueeHoldSeconds ? seconds(kMarqueeHoldSeconds - t)
                                              : std::chrono::nanoseconds(kMarqueeFrame);
    return plan;
}

uint64_t title_scroll_key(std::string_view text, uint64_t lyric_start_ms) {
    // The standard library's hash takes 8 bytes a step: a 10 kB title is hashed in a few
    // microseconds each frame. The key only tells texts of this run apart; nothing stores it.
    const uint64_t text_hash = std::hash<std::string_view>{}(text);
    return text_hash ^ (lyric_start_ms + 0x9E3779B97F4A7C15ull + (text_hash << 6) + (text_hash >> 2));
}

void track_title_block(Ui& parent, float width, const PlayerView& view) {
    Ui ui = parent.child(ImVec2(width, kTitleBlockHeight), Flow::TopDown);
    ui.set_spacing(ImVec2(0, 1));
    const Texts& texts = *view.texts;

    // First line: the lyric line or the title, or the hint that nothing plays.
    std::string_view text = texts.nothing_playing;
    Colour colour = palette::kSecondaryText;
    std::optional<LyricTiming> timing;
    uint64_t lyric_start_ms = 0;
    if (view.loaded) {
        colour = palette::kPrimaryText;
        text = shown_text(view.title);
        if (view.lyric_line) {
            text = shown_text(view.lyric_line->text);
            lyric_start_ms = view.lyric_line->start_ms;
            timing = view.lyric_timing;
        }
    }
    const DisplayText display(text);
    text = display.view();
    const TextFont title_font{FontFace::Bold, kTrackTitleSize};
    ImFont* font = ui.font(title_font, text);
    const float room = ui.available().x;
    const ImGuiID line_id = ui.next_auto_id();
    const ImRect line = ui.allocate(ImVec2(room, kTrackTitleSize));
    const Response response = ui.interact(line, line_id, Sense::Hover);
    if (response.visible && font != nullptr) {
        const StoredRecord stored(ui.id());
        std::optional<TitleScrollRecord> record = stored.load();
        TitleScrollInput input;
        input.room = room;
        input.lyric_timing = timing;
        input.playing = view.state == PlaybackState::Playing;
        // Measuring a long text costs a pass over all of it: a running marquee keeps the width in its
        // record (found again by the key, a cheaper pass), a still text is measured only until it
        // is known not to fit. A width measured while the atlas lacked glyphs (the stand-in font
        // gives a character it does not hold the fallback glyph's advance) is kept as 0, never a
        // scrolling text's width: the next frame, drawn with the baked glyphs, measures again.
        bool known_width = false;
        if (input.playing && !timing) {
            input.key = title_scroll_key(text, lyric_start_ms);
            input.now_s = ui.now_seconds();
            known_width = record && record->key == input.key && record->text_width > 0;
            input.text_width = known_width ? record->text_width : text_width(*font, kTrackTitleSize, text);
        } else if (timing) {
            input.text_width = text_width(*font, kTrackTitleSize, text);
        } else {
            // A right-to-left text that does not fit is drawn from its right end: it needs its width.
            input.text_width = text_width(*font, kTrackTitleSize, text, display.right_to_left() ? INFINITY : room);
        }
        // The place where the last frame's walk over the hidden head ended holds only for the
        // advances that width was measured with.
        const std::optional<uint64_t> loaded_key = known_width ? std::optional(record->key) : std::nullopt;
        const TitleScrollPlan plan = plan_title_scroll(input, record);
        if (record) record->text_width = ui.fonts_pending() ? 0.0f : input.text_width;
        stored.save(record);

        ImDrawList& list = ui.draw_list();
        if (plan.clipped) list.PushClipRect(ImVec2(line.Min.x, line.Min.y - 6), ImVec2(line.Max.x, line.Max.y + 6), true);
        if (display.right_to_left() && input.text_width > room) {
            // A text that reads from the right shows its right end (its start) first and moves the
            // other way: the same plan, mirrored.
            const float x = line.Min.x - (input.text_width - room) + plan.offset;
            draw_text_line(list, *font, kTrackTitleSize, ImVec2(x, line.Min.y), colour, text, line.Min.x, line.Max.x);
            if (plan.follower)
                draw_text_line(list, *font, kTrackTitleSize, ImVec2(x - input.text_width - kMarqueeGap, line.Min.y),
                               colour, text, line.Min.x, line.Max.x);
        } else {
            const float x = line.Min.x - plan.offset;
            // A running marquee resumes its walk over the hidden head where the last frame left it.
            TextPlace place;
            if (record && loaded_key == record->key) place = stored.load_place();
            draw_text_line(list, *font, kTrackTitleSize, ImVec2(x, line.Min.y), colour, text, line.Min.x, line.Max.x,
                           record ? &place : nullptr);
            if (record) stored.save_place(place);
            if (plan.follower)
                draw_text_line(list, *font, kTrackTitleSize, ImVec2(x + input.text_width + kMarqueeGap, line.Min.y),
                               colour, text, line.Min.x, line.Max.x);
        }
        if (plan.clipped) list.PopClipRect();
        if (plan.next_frame) ui.request_repaint_after(*plan.next_frame);
    }

    // Second line: who and from what, or how to start.
    std::string second;
    if (!view.loaded)
        second = texts.drop_hint;
    else if (view.artist && view.album)
        second = std::string(shown_text(*view.artist)) + " \xC2\xB7 " + std::string(shown_text(*view.album));
    else if (view.artist)
        second = shown_text(*view.artist);
    else if (view.album)
        second = shown_text(*view.album);
    else
        second = texts.unknown_artist;
    ui.label(second, TextFont{FontFace::Regular, 12}, palette::kSecondaryText);

    ui.add_space(2);
    // Third line: the status line hides the tags while it lasts.
    if (view.status) {
        ui.label(*view.status, TextFont{FontFace::Regular, 11}, palette::kErrorText);
    } else if (!view.tech_tags.empty()) {
        Ui row = ui.child(ImVec2(ui.available().x, 11), Flow::LeftToRight);
        detail_tags(row, view);
    }
}

void detail_tags(Ui& ui, const PlayerView& view) {
    ui.set_spacing(ImVec2(12, 0));
    for (const std::string& tag : view.tech_tags)
        ui.label(tag, TextFont{FontFace::Regular, 11}, palette::kDimText, /*truncate=*/false);
}

}  // namespace skiffdeck::ui
