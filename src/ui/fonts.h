// The player's fonts: which faces make up its two families, and the one ImGui font atlas that both
// windows share.
//
// Faces, by font-data name:
//   "inter"            Inter Regular, built into the executable
//   "skiffdeck-bold"   Inter SemiBold, built into the executable
//   "noto-cjk"         the Simplified Chinese face of the system's Noto Sans CJK collection, mapped
//                      read-only (a 20 MB file stays out of the executable)
//   "system-fallback"  the first usable system font of kSystemFallbackCandidates, read into memory
// Families: the proportional one is "inter", "system-fallback" (when found), "noto-cjk"; the bold
// one is "skiffdeck-bold" followed by the whole proportional list, so that bold text in other
// scripts falls back exactly like regular text. A glyph comes from the first face that has it.
//
// ImGui bakes glyphs at fixed sizes before a frame: Fonts puts each family into the atlas at a few
// sizes, for the base Latin set plus every code point noted so far. Views draw at any size through
// `pick`, which returns the nearest baked font for ImGui to scale. The atlas belongs to the window
// shell, which builds it and uploads its texture before drawing whenever it is not built; Fonts only
// changes what it holds, outside ImGui's frames (at creation, and in `rebuild` from the per-frame
// logic when new code points were noted).
//
// Everything here runs on the GUI thread. Log target: orrisong_skiffdeck::ui::theme.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "common/result.h"
#include "texts/language.h"
#include "common/files.h"
#include "ui/font_builder.h"
#include "ui/glyph_set.h"

namespace skiffdeck::ui {

using orrisong::Result;
using orrisong::Status;

inline constexpr std::string_view kThemeTarget = "orrisong_skiffdeck::ui::theme";

// System fonts tried in this order for "system-fallback".
inline constexpr std::array<std::string_view, 4> kSystemFallbackCandidates = {
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};
inline constexpr std::string_view kNotoCjkCollection = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr std::string_view kNotoCjkFamily = "Noto Sans CJK SC";
// A fallback candidate larger than this is not read (the largest system text fonts are near 10 MB).
inline constexpr uint64_t kMaxFallbackFontBytes = 32u << 20;

// Where the faces come from; the defaults are the player's. Tests point the paths elsewhere.
struct FontSources {
    std::span<const uint8_t> regular;  // empty: the embedded Inter Regular
    std::span<const uint8_t> bold;     // empty: the embedded Inter SemiBold
    std::string cjk_collection{kNotoCjkCollection};
    std::string cjk_family{kNotoCjkFamily};
    std::vector<std::string> fallback_candidates{kSystemFallbackCandidates.begin(), kSystemFallbackCandidates.end()};
};

struct FontData {
    std::string name;
    std::span<const uint8_t> bytes;  // borrowed from the executable or from FontDefinitions
    uint32_t face_index = 0;
};

// The registered faces and the two families, as lists of font-data names in fallback order. Owns the
// bytes it does not borrow; move-only, and moving keeps every span valid.
struct FontDefinitions {
    std::vector<FontData> font_data;
    std::vector<std::string> proportional;
    std::vector<std::string> bold;

    std::unique_ptr<const std::string> fallback_bytes;
    std::optional<orrisong::MappedFile> cjk_file;
    // The faces opened while checking them, kept open for the atlas (after the bytes: it goes first).
    std::unique_ptr<FontBuilder> builder = std::make_unique<FontBuilder>();

    const FontData* find(std::string_view name) const;
};

// Registers the faces and builds the families. Candidates that cannot be read are skipped without a
// word, ones that are not fonts (by their headers, or because FreeType cannot open them) with WARN
// "system fallback font unreadable, skipped"; the chosen one is logged at DEBUG "system fallback
// font". A missing or unusable CJK collection is logged at WARN "cjk font unavailable" and left out.
// Every face registered here opens, so that the atlas build, which fails as a whole for one bad
// face, succeeds.
FontDefinitions load_font_definitions(const FontSources& sources = {});

// The texts whose glyphs the atlas needs from the start when the interface speaks `language`: its
// interface texts, and the own names of all languages (the language choice lists every one).
std::vector<std::string_view> interface_texts(Language language);

enum class FontFace : uint8_t { Regular, Bold };

// One size of one family baked into the atlas.
struct BakedFont {
    FontFace face;
    float size;  // points
    bool digits_only;  // holds only kClockGlyphs: large time readouts
    ImFont* font;
};

// What the digits-only sizes hold.
inline constexpr std::string_view kClockGlyphs = " +-.0123456789:";

class Fonts {
public:
    // Fills `atlas` (cleared first) with the baked sizes of both families, for the base glyphs and
    // those of `texts`, at `pixels_per_point` pixels per point. Leaves it to be built by its owner.
    // The atlas must outlive the Fonts, and nothing else may change it.
    static std::unique_ptr<Fonts> create(ImFontAtlas& atlas, FontDefinitions definitions,
                                         std::span<const std::string_view> texts = {},
                                         float pixels_per_point = 1.0f);

    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts();

    const FontDefinitions& definitions() const { return definitions_; }

    // Notes the characters of a text that will be shown (a title, an artist, a lyric line, a
    // language's texts). Code points not baked yet wait for the next rebuild. Cheap when nothing is new.
    void note_text(std::string_view utf8);
    bool has_pending() const { return !pending_.empty(); }
    // Adds the pending code points to what the atlas bakes and marks it as not built, so that its
    // owner builds it again before drawing. Only outside ImGui's frames: fails without change while
    // a context is inside one.
    Status rebuild();

    // The baked font nearest to `size` points in the face; with a text, a digits-only size is chosen
    // only when it holds every character of the text. ImGui scales it to `size` when drawing.
    ImFont* pick(FontFace face, float size, std::string_view text = {}) const;
    // The body font (proportional, 13 points): the atlas's first font, ImGui's default.
    ImFont* body() const { return baked_.front().font; }
    std::span<const BakedFont> baked() const { return baked_; }
    // ImGui's font scale for every context: fonts are baked in pixels, drawn in points.
    float font_global_scale() const { return 1.0f / pixels_per_point_; }
    // Every code point requested so far (baked or not present in any face).
    const GlyphSet& requested() const { return requested_; }
    const FontBuilder& builder() const { return *definitions_.builder; }

private:
    Fonts(ImFontAtlas& atlas, FontDefinitions definitions, float pixels_per_point);
    void add_fonts();

    ImFontAtlas& atlas_;
    FontDefinitions definitions_;  // its builder keeps rendered glyphs: a rebuild renders only new ones
    float pixels_per_point_;
    std::vector<BakedFont> baked_;
    GlyphSet requested_;
    GlyphSet clock_glyphs_;
    std::vector<ImWchar> ranges_;        // what the full sizes bake; ImGui keeps pointing at it
    std::vector<ImWchar> clock_ranges_;  // what the digits-only sizes bake
    std::vector<char32_t> pending_;
};

}  // namespace skiffdeck::ui
