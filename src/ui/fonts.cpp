#include "ui/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui_freetype.h>

#include "common/log.h"
#include "texts/texts.h"
#include "ui/embedded_fonts.h"
#include "ui/font_file.h"

namespace skiffdeck::ui {
namespace {

using orrisong::fail;
namespace log = orrisong::log;

constexpr std::string_view kInter = "inter";
constexpr std::string_view kNotoCjk = "noto-cjk";
constexpr std::string_view kSystemFallback = "system-fallback";
constexpr std::string_view kBold = "skiffdeck-bold";

// The sizes baked, in points. The first is the body font, ImGui's default. Views draw 11 to 15 point
// text from the two small regular sizes and 12.5 to 14 point bold text from the bold one; the large
// time readouts (26 points) and the digit of Icon::RepeatOne at large sizes use the digits-only ones.
struct BakeSpec {
    FontFace face;
    float size;
    bool digits_only;
};
constexpr BakeSpec kBakes[] = {
    {FontFace::Regular, 13.0f, false}, {FontFace::Regular, 11.0f, false}, {FontFace::Bold, 13.0f, false},
    {FontFace::Regular, 26.0f, true},  {FontFace::Bold, 26.0f, true},
};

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
    return out;
}

Fonts::Fonts(ImFontAtlas& atlas, FontDefinitions definitions, float pixels_per_point)
    : atlas_(atlas), definitions_(std::move(definitions)), pixels_per_point_(pixels_per_point) {
    requested_ = base_glyphs();
    clock_glyphs_.add_text(kClockGlyphs);
    clock_ranges_ = clock_glyphs_.ranges();
}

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
    for (std::string_view text : texts) fonts->requested_.add_text(text);
    fonts->ranges_ = fonts->requested_.ranges();
    fonts->definitions_.builder->install(atlas);
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;  // the system draws the pointer
    fonts->add_fonts();
    return fonts;
}

void Fonts::add_fonts() {
    atlas_.Clear();
    baked_.clear();
    for (const BakeSpec& spec : kBakes) {
        const auto& family = spec.face == FontFace::Bold ? definitions_.bold : definitions_.proportional;
        ImFont* font = nullptr;
        for (const std::string& name : family) {
            const FontData* data = definitions_.find(name);
            if (!data) continue;
            ImFontConfig config;
            // Owned as far as ImGui knows, so that it does not copy the bytes; the flag is cleared
            // right after, so that it never frees them either.
            config.FontData = const_cast<uint8_t*>(data->bytes.data());
            config.FontDataSize = static_cast<int>(data->bytes.size());
            config.FontDataOwnedByAtlas = true;
            config.FontNo = static_cast<int>(data->face_index);
            config.SizePixels = spec.size * pixels_per_point_;
            config.GlyphRanges = spec.digits_only ? clock_ranges_.data() : ranges_.data();
            config.MergeMode = font != nullptr;
            std::snprintf(config.Name, sizeof(config.Name), "%s %g", name.c_str(), static_cast<double>(spec.size));
            ImFont* added = atlas_.AddFont(&config);
            atlas_.ConfigData.back().FontDataOwnedByAtlas = false;
            if (!font) font = added;
            // Digits-only sizes hold Latin digits, which the family's first face always has.
            if (spec.digits_only) break;
        }
        baked_.push_back(BakedFont{spec.face, spec.size, spec.digits_only, font});
    }
}

void Fonts::note_text(std::string_view utf8) { requested_.add_text(utf8, &pending_); }

Status Fonts::rebuild() {
    if (pending_.empty()) return {};
    if (atlas_.Locked) return fail("fonts: the atlas is in use by a frame");
    std::vector<ImWchar> previous = std::move(ranges_);
    ranges_ = requested_.ranges();
    for (ImFontConfig& config : atlas_.ConfigData)
        if (config.GlyphRanges == previous.data()) config.GlyphRanges = ranges_.data();
    pending_.clear();
    atlas_.ClearTexData();
    atlas_.TexReady = false;  // what ImGui's own font changes do: the owner builds it again
    return {};
}

ImFont* Fonts::pick(FontFace face, float size, std::string_view text) const {
    if (!(size > 0.0f && size < 1e6f)) size = kBakes[0].size;
    const BakedFont* best = nullptr;
    float best_distance = 0.0f;
    for (const BakedFont& baked : baked_) {
        if (baked.face != face || !baked.font) continue;
        if (baked.digits_only && (text.empty() || !clock_glyphs_.covers(text))) continue;
        float distance = std::fabs(std::log(size / baked.size));
        // On a tie the larger size wins: shrinking a glyph keeps it sharper than enlarging one.
        if (!best || distance < best_distance || (distance == best_distance && baked.size > best->size)) {
            best = &baked;
            best_distance = distance;
        }
    }
    return best ? best->font : body();
}

}  // namespace skiffdeck::ui
