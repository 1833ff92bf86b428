#include "ui/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <imgui_freetype.h>

#include "common/log.h"
#include "texts/texts.h"
#include "ui/display_text.h"
#include "ui/embedded_fonts.h"
#include "ui/font_file.h"
#include "ui/shaping.h"

namespace skiffdeck::ui {
namespace {

using orrisong::fail;
namespace log = orrisong::log;

constexpr std::string_view kInter = "inter";
constexpr std::string_view kNotoCjk = "noto-cjk";
constexpr std::string_view kSystemFallback = "system-fallback";
constexpr std::string_view kBold = "skiffdeck-bold";
constexpr std::string_view kScriptPrefix = "script-";
constexpr char32_t kEllipsis = 0x2026;
// Text with digits (times, counts, numbers) changes them while shown: all ten are baked with the
// first, so that the next one never waits a frame in a stand-in.
constexpr std::string_view kDigits = "0123456789";

bool has_digit(std::string_view text) { return text.find_first_of(kDigits) != std::string_view::npos; }

// Sizes closer than this are the same size.
constexpr float kSameSize = 0.01f;

bool same_size(float a, float b) { return std::fabs(a - b) < kSameSize; }

bool on_half_point_grid(float size) {
    return size >= kSmallestBakedSize && size <= kLargestBakedSize && same_size(size * 2.0f, std::round(size * 2.0f));
}

void add_front(std::vector<std::string>& family, std::string_view name) {
    family.insert(family.begin(), std::string(name));
}

void load_cjk(const FontSources& sources, FontDefinitions& out) {
    auto unavailable = [&](const std::string& err) {
        log::warn(kThemeTarget, "cjk font unavailable", {{"path", sources.cjk_collection}, {"err", err}});
    };
    auto file = orrisong::MappedFile::open(sources.cjk_collection);
    if (!file) return unavailable(file.error().message);
    auto face = font_file::find_face(file->bytes(), sources.cjk_family);
    if (!face) return unavailable(face.error().text());
    if (Status opens = out.builder->open(file->bytes(), *face); !opens) return unavailable(opens.error().text());
    out.cjk_file = std::move(*file);
    out.font_data.push_back(FontData{std::string(kNotoCjk), out.cjk_file->bytes(), *face});
}

void load_system_fallback(const FontSources& sources, FontDefinitions& out) {
    for (const std::string& path : sources.fallback_candidates) {
        auto read = orrisong::read_regular_file(path, kMaxFallbackFontBytes);
        if (!read) continue;  // most candidates do not exist on a given system
        auto owned = std::make_unique<const std::string>(std::move(*read));
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(owned->data()), owned->size());
        Status usable = font_file::check_font(bytes);
        if (usable) usable = out.builder->open(bytes, 0);
        if (!usable) {
            log::warn(kThemeTarget, "system fallback font unreadable, skipped", {{"path", path}, {"err", usable.error().text()}});
            continue;
        }
        log::debug(kThemeTarget, "system fallback font", {{"path", path}});
        out.fallback_bytes = std::move(owned);
        out.font_data.push_back(FontData{std::string(kSystemFallback), bytes, 0});
        add_front(out.proportional, kSystemFallback);
        return;
    }
}

}  // namespace

const FontData* FontDefinitions::find(std::string_view name) const {
    for (const FontData& data : font_data)
        if (data.name == name) return &data;
    return nullptr;
}

FontDefinitions load_font_definitions(const FontSources& sources) {
    FontDefinitions out;
    out.font_data.push_back(
        FontData{std::string(kInter), sources.regular.empty() ? embedded_inter_regular() : sources.regular, 0});
    load_cjk(sources, out);
    if (out.find(kNotoCjk)) add_front(out.proportional, kNotoCjk);
    load_system_fallback(sources, out);
    add_front(out.proportional, kInter);
    out.font_data.push_back(
        FontData{std::string(kBold), sources.bold.empty() ? embedded_inter_semibold() : sources.bold, 0});
    out.bold.push_back(std::string(kBold));
    out.bold.insert(out.bold.end(), out.proportional.begin(), out.proportional.end());
    out.script_font_dir = sources.script_font_dir;
    return out;
}

Fonts::Fonts(ImFontAtlas& atlas, FontDefinitions definitions, float pixels_per_point)
    : atlas_(atlas), definitions_(std::move(definitions)), pixels_per_point_(pixels_per_point) {}

std::vector<std::string_view> interface_texts(Language language) {
    const auto slots = TEXTS[language].slots();
    std::vector<std::string_view> texts(slots.begin(), slots.end());
    for (Language each : kLanguages) texts.push_back(native_name(each));
    return texts;
}

Fonts::~Fonts() { definitions_.builder->uninstall(atlas_); }

std::unique_ptr<Fonts> Fonts::create(ImFontAtlas& atlas, FontDefinitions definitions,
                                     std::span<const std::string_view> texts, float pixels_per_point) {
    if (!(pixels_per_point >= 0.5f && pixels_per_point <= 8.0f)) pixels_per_point = 1.0f;
    std::unique_ptr<Fonts> fonts(new Fonts(atlas, std::move(definitions), pixels_per_point));
    GlyphSet body = base_glyphs();
    for (std::string_view text : texts) body.add_text(text);
    fonts->checked_ = body;
    fonts->definitions_.builder->install(atlas);
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;  // the system draws the pointer
    atlas.Clear();
    fonts->add_size(FontFace::Regular, kBodySize, body);
    return fonts;
}

// One face of a baked size, merged into `font` (or starting it when null). ImGui appends merged
// faces after the font's others: a face added later only gives what the earlier ones lack.
ImFont* add_face(ImFontAtlas& atlas, const FontData& data, float size, float pixels_per_point, const ImWchar* ranges,
                 ImFont* font) {
    ImFontConfig config;
    // Owned as far as ImGui knows, so that it does not copy the bytes; the flag is cleared right
    // after, so that it never frees them either.
    config.FontData = const_cast<uint8_t*>(data.bytes.data());
    config.FontDataSize = static_cast<int>(data.bytes.size());
    config.FontDataOwnedByAtlas = true;
    config.FontNo = static_cast<int>(data.face_index);
    config.SizePixels = size * pixels_per_point;
    config.GlyphRanges = ranges;
    config.MergeMode = font != nullptr;
    config.DstFont = font;
    std::snprintf(config.Name, sizeof(config.Name), "%s %g", data.name.c_str(), static_cast<double>(size));
    ImFont* added = atlas.AddFont(&config);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    return added;
}

void Fonts::add_size(FontFace face, float size, GlyphSet glyphs) {
    // Any label cut to fit ends with it.
    glyphs.add(kEllipsis);
    // A character that no face draws shows as ImGui's fallback glyph: the first of U+FFFD, '?' and
    // ' ' that the size holds, else whatever glyph it baked last (often the ellipsis, so that a
    // Tibetan title without its font read as a row of ellipses, as if cut). Every size holds '?':
    // U+FFFD would read better, but a size holding a code point that high keeps lookup tables of
    // 64 K entries, about 400 KB a size.
    glyphs.add(U'?');
    BakedFont& baked = baked_.emplace_back(BakedFont{face, size, nullptr, glyphs, glyphs.ranges()});
    const auto& family = face == FontFace::Bold ? definitions_.bold : definitions_.proportional;
    for (const std::string& name : family) {
        const FontData* data = definitions_.find(name);
        if (!data) continue;
        ImFont* added = add_face(atlas_, *data, size, pixels_per_point_, baked.ranges.data(), baked.font);
        if (!baked.font) baked.font = added;
    }
}

const BakedFont* Fonts::find(FontFace face, float size) const {
    for (const BakedFont& baked : baked_)
        if (baked.face == face && same_size(baked.size, size)) return &baked;
    return nullptr;
}

BakedFont* Fonts::find(FontFace face, float size) {
    return const_cast<BakedFont*>(std::as_const(*this).find(face, size));
}

bool Fonts::drawn(char32_t code_point) {
    for (const std::string& name : definitions_.proportional) {
        const FontData* data = definitions_.find(name);
        if (data && definitions_.builder->has_char(data->bytes, data->face_index, code_point)) return true;
    }
    return false;
}

bool Fonts::add_script_face(char32_t code_point) {
    // A shaped glyph comes from the face of its characters.
    if (private_use(code_point)) {
        const auto shaped = shaped_glyph(code_point);
        if (!shaped) return false;
        code_point = shaped->source;
    }
    for (const ScriptFace& script : kScriptFaces) {
        if (code_point < script.first || code_point > script.last) continue;
        const std::string name = std::string(kScriptPrefix) + std::string(script.file);
        if (const FontData* loaded = definitions_.find(name)) {
            if (definitions_.builder->has_char(loaded->bytes, loaded->face_index, code_point)) return false;
            continue;
        }
        if (std::find(tried_script_files_.begin(), tried_script_files_.end(), name) != tried_script_files_.end())
            continue;
        const std::string path = definitions_.script_font_dir + "/" + std::string(script.file);
        auto file = orrisong::MappedFile::open(path);
        if (!file) {
            tried_script_files_.push_back(name);  // fonts-noto-core is not installed, or not all of it
            continue;
        }
        const std::span<const uint8_t> bytes = file->bytes();
        Status usable = bytes.size() <= kMaxScriptFontBytes ? font_file::check_font(bytes) : fail("font: too large");
        if (usable) usable = definitions_.builder->open(bytes, 0);
        if (!usable) {
            tried_script_files_.push_back(name);
            log::warn(kThemeTarget, "script font unreadable, skipped", {{"path", path}, {"err", usable.error().text()}});
            continue;
        }
        // A face that lacks this character may still serve another one of its range.
        if (!definitions_.builder->has_char(bytes, 0, code_point)) continue;
        log::debug(kThemeTarget, "script font", {{"path", path}});
        definitions_.builder->name_face(bytes.data(), script.file);
        definitions_.script_files.push_back(std::move(*file));
        definitions_.font_data.push_back(FontData{name, definitions_.script_files.back().bytes(), 0});
        definitions_.proportional.push_back(name);
        definitions_.bold.push_back(name);
        new_faces_.push_back(name);
        return true;
    }
    return false;
}

void Fonts::want(FontFace face, float size, std::string_view text, bool always) const {
    const BakedFont* baked = find(face, size);
    auto it = std::find_if(wanted_.begin(), wanted_.end(),
                           [&](const Wanted& w) { return w.face == face && same_size(w.size, size); });
    if (it == wanted_.end()) {
        if (!always && (!baked || baked->glyphs.covers(text))) return;
        it = wanted_.insert(wanted_.end(), Wanted{face, size, {}});
    }
    it->code_points.add_text(text);
    if (has_digit(text)) it->code_points.add_text(kDigits);
}

void Fonts::note_text(std::string_view utf8) {
    want(FontFace::Regular, kBodySize, utf8, false);
    // What is drawn: joined Arabic letters in their presentation forms, the replacement character.
    if (needs_display_form(utf8)) want(FontFace::Regular, kBodySize, display_form(utf8), false);
    if (wanted_.empty()) return;
    // Faces for characters none draws are loaded now, so that they join the next rebuild.
    std::vector<char32_t> added;
    for (const Wanted& w : wanted_)
        if (w.face == FontFace::Regular && same_size(w.size, kBodySize)) checked_.add_all(w.code_points, &added);
    for (char32_t cp : added)
        if (!drawn(cp)) add_script_face(cp);
}

Status Fonts::rebuild() {
    if (!has_pending()) return {};
    if (atlas_.Locked) return fail("fonts: the atlas is in use by a frame");
    // Characters drawn at a size, not noted: their faces are looked for now.
    std::vector<char32_t> added;
    for (const Wanted& w : wanted_) checked_.add_all(w.code_points, &added);
    for (char32_t cp : added)
        if (!drawn(cp)) add_script_face(cp);
    // New script faces join every size baked so far, after the faces it has.
    for (const std::string& name : new_faces_) {
        const FontData* data = definitions_.find(name);
        for (const BakedFont& baked : baked_)
            if (data && baked.font) add_face(atlas_, *data, baked.size, pixels_per_point_, baked.ranges.data(), baked.font);
    }
    for (Wanted& w : wanted_) {
        BakedFont* baked = find(w.face, w.size);
        if (!baked) {
            if (baked_.size() < kMaxBakedSizes) add_size(w.face, w.size, w.code_points);
            continue;
        }
        baked->glyphs.add_all(w.code_points);
        baked->ranges = baked->glyphs.ranges();
        for (ImFontConfig& config : atlas_.ConfigData)
            if (config.DstFont == baked->font) config.GlyphRanges = baked->ranges.data();
    }
    wanted_.clear();
    new_faces_.clear();
    atlas_.ClearTexData();
    atlas_.TexReady = false;  // what ImGui's own font changes do: the owner builds it again
    return {};
}

const BakedFont* Fonts::nearest_holding(FontFace face, float size, std::string_view text) const {
    const BakedFont* best = nullptr;
    float best_distance = 0.0f;
    for (const BakedFont& baked : baked_) {
        if (baked.face != face || !baked.glyphs.covers(text)) continue;
        const float distance = std::fabs(std::log(size / baked.size));
        // On a tie the larger size wins: shrinking a glyph keeps it sharper than enlarging one.
        if (!best || distance < best_distance || (distance == best_distance && baked.size > best->size)) {
            best = &baked;
            best_distance = distance;
        }
    }
    if (!best && baked_.front().glyphs.covers(text)) best = &baked_.front();
    return best;
}

ImFont* Fonts::pick(FontFace face, float size, std::string_view text) const {
    if (!(size > 0.0f && size < 1e6f)) size = kBodySize;
    if (const BakedFont* baked = find(face, size)) {
        if (baked->glyphs.covers(text)) return baked->font;
        want(face, baked->size, text, true);
        const BakedFont* stand_in = nearest_holding(face, size, text);
        return stand_in ? stand_in->font : baked->font;
    }
    const size_t sizes_wanted = size_t(std::count_if(wanted_.begin(), wanted_.end(), [&](const Wanted& w) {
        return !find(w.face, w.size);
    }));
    if (on_half_point_grid(size) && baked_.size() + sizes_wanted < kMaxBakedSizes) {
        want(face, std::round(size * 2.0f) / 2.0f, text, true);
        const BakedFont* stand_in = nearest_holding(face, size, text);
        return stand_in ? stand_in->font : body();
    }
    // Never baked at this size: the nearest baked size of the face draws it, scaled, and takes in its
    // characters.
    const BakedFont* nearest = nearest_holding(face, size, {});
    if (!nearest) nearest = &baked_.front();
    if (nearest->glyphs.covers(text)) return nearest->font;
    want(nearest->face, nearest->size, text, true);
    const BakedFont* stand_in = nearest_holding(face, size, text);
    return stand_in ? stand_in->font : nearest->font;
}

}  // namespace skiffdeck::ui
