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
// ImGui bakes glyphs at fixed sizes before a frame: Fonts bakes each family at a few sizes, from the
// base Latin set plus every code point noted so far. Views draw at any size through `pick`, which
// returns the nearest baked font for ImGui to scale. New code points noted during a frame are baked
// by `rebuild`, which the shell calls between frames; `generation` then changes so that each
// renderer uploads the atlas again.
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
#include "sys/files/mapped_file.h"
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

    std::vector<uint8_t> fallback_bytes;
    std::optional<sys::MappedFile> cjk_file;

    const FontData* find(std::string_view name) const;
};

// Registers the faces and builds the families. Candidates that cannot be read are skipped without a
// word, ones that are not fonts with WARN "system fallback font unreadable, skipped"; the chosen one
// is logged at DEBUG "system fallback font". A missing or unusable CJK collection is logged at WARN
// "cjk font unavailable" and left out.
FontDefinitions load_font_definitions(const FontSources& sources = {});

enum class FontFace : uint8_t { Regular, Bold };

// One size of one family baked into the atlas.
struct BakedFont {
    FontFace face;
    float size;
    bool digits_only;  // holds only kClockGlyphs: large time readouts
    ImFont* font;
};

// What the digits-only sizes hold.
inline constexpr std::string_view kClockGlyphs = " +-.0123456789:";

class Fonts {
public:
    // Builds the atlas from the definitions, baking the base glyphs and those of `texts`. When the
    // system faces make the build fail, builds again with the embedded ones alone.
    static Result<std::unique_ptr<Fonts>> create(FontDefinitions definitions,
                                                 std::span<const std::string_view> texts = {});

    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts();

    // The atlas to hand to every ImGui context (ImGui::CreateContext takes it as shared).
    ImFontAtlas& atlas() { return *atlas_; }
    const FontDefinitions& definitions() const { return definitions_; }
    // Bumped by each successful build; a renderer whose upload is older uploads the atlas again.
    uint64_t generation() const { return generation_; }

    // Notes the characters of a text that will be shown (a title, an artist, a lyric line, a
    // language's texts). Code points not baked yet wait for the next rebuild. Cheap when nothing is new.
    void note_text(std::string_view utf8);
    bool has_pending() const { return !pending_.empty(); }
    // Bakes the pending code points into a new atlas. Only between frames: fails without change while
    // a context is inside a frame. A failed build leaves the previous glyphs and drops the pending.
    Status rebuild();

    // The baked font nearest to `size` in the face; with a text, a digits-only size is chosen only
    // when it holds every character of the text. ImGui scales it to `size` when drawing.
    ImFont* pick(FontFace face, float size, std::string_view text = {}) const;
    // The body font (proportional, 13): ImGui's default font in every context.
    ImFont* body() const { return baked_.front().font; }
    std::span<const BakedFont> baked() const { return baked_; }
    // Every code point requested so far (baked or not present in any face).
    const GlyphSet& requested() const { return requested_; }

private:
    explicit Fonts(FontDefinitions definitions);
    void add_fonts();
    bool build();

    FontDefinitions definitions_;
    std::unique_ptr<ImFontAtlas> atlas_;
    std::vector<BakedFont> baked_;
    GlyphSet requested_;
    GlyphSet clock_glyphs_;
    std::vector<ImWchar> ranges_;        // what the full sizes bake; ImGui keeps pointing at it
    std::vector<ImWchar> clock_ranges_;  // what the digits-only sizes bake
    std::vector<char32_t> pending_;
    uint64_t generation_ = 0;
};

}  // namespace skiffdeck::ui
