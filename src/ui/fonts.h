// The player's fonts: which faces make up its two families, and the one ImGui font atlas that both
// windows share.
//
// Faces, by font-data name:
//   "inter"            Inter Regular, built into the executable
//   "skiffdeck-bold"   Inter SemiBold, built into the executable
//   "noto-cjk"         the Simplified Chinese face of the system's Noto Sans CJK collection, mapped
//                      read-only (a 20 MB file stays out of the executable)
//   "system-fallback"  the first usable system font of kSystemFallbackCandidates, read into memory
//   "script-<file>"    a face of kScriptFaces for a script none of the above draws (Arabic, Hebrew,
//                      Thai, Devanagari, ...), mapped read-only the first time a noted text needs it
// Families: the proportional one is "inter", "system-fallback" (when found), "noto-cjk", then the
// script faces in the order they were needed; the bold one is "skiffdeck-bold" followed by the whole
// proportional list, so that bold text in other scripts falls back exactly like regular text. A
// glyph comes from the first face that has it. The faces after a family's first draw at the em of
// its first face, so that the letters of every script share one scale whatever the faces' line
// heights (Noto Sans Arabic's reach far above and below the letters).
//
// ImGui bakes glyphs at fixed sizes before a frame, and every glyph baked costs start-up time and
// atlas room, so the atlas holds a size only once text is drawn at it, and at each size only the
// characters drawn at it, the ellipsis and '?' (which ImGui then draws for a character that no
// face has):
//   - the body font (13 points, ImGui's default) holds the base Latin set, the texts given at
//     creation and every noted text: ImGui draws tooltips, menus and the language list with it, and
//     it stands in for a size until that size has its glyphs;
//   - `pick(face, size, text)` returns the font baked at that size when it holds the text; when it
//     does not (or the size is not baked yet), the text's characters and the size wait for the next
//     rebuild, and the nearest baked font that holds the text draws it, scaled, meanwhile.
// So the first frame learns what it draws and the frame after draws every glyph rasterised at the
// size it is shown, hinted for small text, never scaled. The player keeps a new window hidden until
// a frame drew nothing by stand-ins (App::ready_to_show), so what is seen starts crisp. The atlas belongs to the window shell, which
// builds it and uploads its texture before drawing whenever it is not built; Fonts only changes
// what it holds, outside ImGui's frames (at creation, and in `rebuild` from the per-frame logic
// when new characters, faces or sizes are wanted).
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

// Faces of Debian's fonts-noto-core for the scripts a music collection holds beyond what Inter, the
// system fallback and Noto Sans CJK draw: a code point that none of the loaded faces has loads the
// first face whose range holds it and that has the glyph. Missing files are passed over.
struct ScriptFace {
    char32_t first;
    char32_t last;
    std::string_view file;  // in FontSources::script_font_dir
};
inline constexpr std::string_view kScriptFontDir = "/usr/share/fonts/truetype/noto";
inline constexpr ScriptFace kScriptFaces[] = {
    {0x0370, 0x03FF, "NotoSans-Regular.ttf"},           // Greek
    {0x1F00, 0x1FFF, "NotoSans-Regular.ttf"},           // Greek with accents
    {0x0400, 0x052F, "NotoSans-Regular.ttf"},           // Cyrillic
    {0x0530, 0x058F, "NotoSansArmenian-Regular.ttf"},
    {0x0590, 0x05FF, "NotoSansHebrew-Regular.ttf"},
    {0xFB1D, 0xFB4F, "NotoSansHebrew-Regular.ttf"},     // Hebrew presentation forms
    {0x0600, 0x06FF, "NotoSansArabic-Regular.ttf"},
    {0x0750, 0x077F, "NotoSansArabic-Regular.ttf"},
    {0x08A0, 0x08FF, "NotoSansArabic-Regular.ttf"},
    {0xFB50, 0xFDFF, "NotoSansArabic-Regular.ttf"},     // the joined forms display_form gives
    {0xFE70, 0xFEFF, "NotoSansArabic-Regular.ttf"},
    {0x0700, 0x074F, "NotoSansSyriac-Regular.ttf"},
    {0x0780, 0x07BF, "NotoSansThaana-Regular.ttf"},
    {0x0900, 0x097F, "NotoSansDevanagari-Regular.ttf"},
    {0xA8E0, 0xA8FF, "NotoSansDevanagari-Regular.ttf"},
    {0x0980, 0x09FF, "NotoSansBengali-Regular.ttf"},
    {0x0A00, 0x0A7F, "NotoSansGurmukhi-Regular.ttf"},
    {0x0A80, 0x0AFF, "NotoSansGujarati-Regular.ttf"},
    {0x0B00, 0x0B7F, "NotoSansOriya-Regular.ttf"},
    {0x0B80, 0x0BFF, "NotoSansTamil-Regular.ttf"},
    {0x0C00, 0x0C7F, "NotoSansTelugu-Regular.ttf"},
    {0x0C80, 0x0CFF, "NotoSansKannada-Regular.ttf"},
    {0x0D00, 0x0D7F, "NotoSansMalayalam-Regular.ttf"},
    {0x0D80, 0x0DFF, "NotoSansSinhala-Regular.ttf"},
    {0x0E00, 0x0E7F, "NotoSansThai-Regular.ttf"},
    {0x0E80, 0x0EFF, "NotoSansLao-Regular.ttf"},
    {0x1000, 0x109F, "NotoSansMyanmar-Regular.ttf"},
    {0x10A0, 0x10FF, "NotoSansGeorgian-Regular.ttf"},
    {0x1200, 0x139F, "NotoSansEthiopic-Regular.ttf"},
    {0x1780, 0x17FF, "NotoSansKhmer-Regular.ttf"},
    {0x2190, 0x2BFF, "NotoSansSymbols2-Regular.ttf"},  // arrows, shapes, dingbats
    {0x2190, 0x2BFF, "NotoSansSymbols-Regular.ttf"},
};
// A script face larger than this is not used (the largest of fonts-noto-core is near 1 MB).
inline constexpr uint64_t kMaxScriptFontBytes = 16u << 20;

// Where the faces come from; the defaults are the player's. Tests point the paths elsewhere.
struct FontSources {
    std::span<const uint8_t> regular;  // empty: the embedded Inter Regular
    std::span<const uint8_t> bold;     // empty: the embedded Inter SemiBold
    std::string cjk_collection{kNotoCjkCollection};
    std::string cjk_family{kNotoCjkFamily};
    std::vector<std::string> fallback_candidates{kSystemFallbackCandidates.begin(), kSystemFallbackCandidates.end()};
    std::string script_font_dir{kScriptFontDir};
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
    std::vector<orrisong::MappedFile> script_files;  // their mappings stay put when the list grows
    std::string script_font_dir;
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
    ImFont* font;
    GlyphSet glyphs;  // the characters baked at this size (those no face draws included)
    std::vector<ImWchar> ranges;  // the same as ImGui's ranges; the font's configurations point at it
};

// The body font: proportional, at ImGui's default size, in points.
inline constexpr float kBodySize = 13.0f;
// Sizes baked when first drawn: the half-point grid between these, up to kMaxBakedSizes in all.
// Text at another size is drawn from the nearest baked size, scaled. The smallest text is the "1" of
// the repeat-one icon, 7 points in the playlist's toolbar button: scaled down from 10.5 points by the
// window's software renderer it lost its stem, and the icon read as repeat all.
inline constexpr float kSmallestBakedSize = 6.0f;
inline constexpr float kLargestBakedSize = 32.0f;
inline constexpr size_t kMaxBakedSizes = 24;

class Fonts {
public:
    // Fills `atlas` (cleared first) with the body font, for the base glyphs and those of `texts`,
    // at `pixels_per_point` pixels per point. Leaves it to be built by its owner. The atlas must
    // outlive the Fonts, and nothing else may change it.
    static std::unique_ptr<Fonts> create(ImFontAtlas& atlas, FontDefinitions definitions,
                                         std::span<const std::string_view> texts = {},
                                         float pixels_per_point = 1.0f);

    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts();

    const FontDefinitions& definitions() const { return definitions_; }

    // Notes the characters of a text that will be shown (a title, an artist, a lyric line, a
    // language's texts), as drawn (display_form: joined Arabic letters, the replacement character),
    // for the body font. Code points not baked yet wait for the next rebuild; one that no loaded
    // face draws loads the script face for it, if there is one. Cheap when nothing is new.
    void note_text(std::string_view utf8);
    bool has_pending() const { return !wanted_.empty() || !new_faces_.empty(); }
    // Adds the pending characters, faces and sizes to what the atlas bakes and marks it as not
    // built, so that its owner builds it again before drawing. Only outside ImGui's frames: fails
    // without change while a context is inside one.
    Status rebuild();

    // The font to draw `text` (as drawn: its display form) with at `size` points in the face: the
    // one baked at that size when it holds the text's characters. Otherwise those characters, and
    // the size when it is on the half-point grid, are baked by the next rebuild, and until then the
    // nearest baked font holding the text stands in (ImGui scales it to `size`). Text at a size off
    // the grid is always drawn from the nearest baked size, which takes in its characters.
    ImFont* pick(FontFace face, float size, std::string_view text = {}) const;
    // The body font (proportional, 13 points): the atlas's first font, ImGui's default.
    ImFont* body() const { return baked_.front().font; }
    std::span<const BakedFont> baked() const { return baked_; }
    // ImGui's font scale for every context: fonts are baked in pixels, drawn in points.
    float font_global_scale() const { return 1.0f / pixels_per_point_; }
    const FontBuilder& builder() const { return *definitions_.builder; }

private:
    // Characters wanted at a size: one baked without them, or one not baked yet.
    struct Wanted {
        FontFace face;
        float size;
        GlyphSet code_points;
    };

    Fonts(ImFontAtlas& atlas, FontDefinitions definitions, float pixels_per_point);
    const BakedFont* find(FontFace face, float size) const;
    BakedFont* find(FontFace face, float size);
    // Adds the text's characters that the size lacks to what it wants; `always` wants the size even
    // when the text brings nothing new.
    void want(FontFace face, float size, std::string_view text, bool always) const;
    // The nearest baked font of the face (else the body) holding the text, or null.
    const BakedFont* nearest_holding(FontFace face, float size, std::string_view text) const;
    // Adds one size of a family to the atlas (its first face, then the others merged into it).
    void add_size(FontFace face, float size, GlyphSet glyphs);
    // Whether a face of the proportional family has a glyph for the code point.
    bool drawn(char32_t code_point);
    // Loads the script face for a code point no loaded face draws; false when there is none.
    bool add_script_face(char32_t code_point);

    ImFontAtlas& atlas_;
    FontDefinitions definitions_;  // its builder keeps rendered glyphs: a rebuild renders only new ones
    float pixels_per_point_;
    std::vector<BakedFont> baked_;  // the body first
    GlyphSet checked_;  // every code point wanted so far, each looked up in the faces once
    std::vector<std::string> new_faces_;       // script faces the atlas does not hold yet
    std::vector<std::string> tried_script_files_;
    mutable std::vector<Wanted> wanted_;  // drawn or noted, not baked yet
};

}  // namespace skiffdeck::ui
