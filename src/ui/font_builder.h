// FontBuilder: the builder ImGui's font atlas calls to bake its glyphs, over FreeType, keeping every
// face open and every glyph it rendered between builds. ImGui 1.86 bakes the whole atlas again for
// each change, so a new character in a title would otherwise rasterise every glyph already met; here
// a rebuild renders only the new ones and packs and copies the rest.
//
// A face is opened once, keyed by its bytes and face index, and holds one FreeType size per pixel
// size baked, so one font in several families and sizes is parsed once. The builder borrows the bytes of the atlas's fonts: it must not outlive
// them, and the atlas must not outlive the builder while it points to it (`uninstall`).
//
// GUI thread only: ImGui builds the atlas on the thread that asks for its texture.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/result.h"

namespace skiffdeck::ui {

class FontBuilder {
public:
    FontBuilder();
    ~FontBuilder();
    FontBuilder(const FontBuilder&) = delete;
    FontBuilder& operator=(const FontBuilder&) = delete;

    // Opens face `face_index` of the font bytes (or finds it open), so that a face that FreeType
    // cannot open is known before it reaches the atlas, whose build fails as a whole for one such
    // face. Errors: "freetype: error N opening the face".
    orrisong::Status open(std::span<const uint8_t> bytes, uint32_t face_index);
    // Whether face `face_index` of the bytes maps the code point to a glyph (opening the face when it
    // is not open yet; false when it does not open).
    bool has_char(std::span<const uint8_t> bytes, uint32_t face_index, char32_t code_point);

    // Names the font file whose bytes start at `data` (a face of kScriptFaces), so that the code
    // points shape_runs gives out for glyphs of that file are baked from it.
    void name_face(const void* data, std::string_view file) { face_files_[data] = file; }

    // Makes this the atlas's builder; `uninstall` puts ImGui's default back.
    void install(ImFontAtlas& atlas);
    void uninstall(ImFontAtlas& atlas);

    // Glyphs rasterised since the builder was made (glyphs taken from the cache are not counted).
    uint64_t rendered_glyphs() const { return rendered_; }
    // Faces opened since the builder was made (each once, whatever the sizes baked from it).
    uint64_t opened_faces() const { return opened_; }

    struct Glyph;  // a rendered glyph: metrics and its coverage bitmap
    struct Face;   // an open FreeType face and its sizes
    struct Sized;  // the face at one pixel size: metrics and the glyphs rendered

private:
    struct Io : ImFontBuilderIO {
        FontBuilder* owner;
    };
    static bool build_atlas(ImFontAtlas* atlas);
    bool build(ImFontAtlas& atlas);
    Face* face_for(const void* data, int size, int face_index);
    // The face of `config` at its size, or, with `em_pixels`, at that em (a face merged into a font).
    Sized* sized_for(const ImFontConfig& config, unsigned int flags, float em_pixels);

    Io io_;
    struct Library;
    std::unique_ptr<Library> library_;
    std::map<std::tuple<const void*, int, int>, std::unique_ptr<Face>> faces_;
    std::map<const void*, std::string_view> face_files_;
    uint64_t rendered_ = 0;
    uint64_t opened_ = 0;
};

}  // namespace skiffdeck::ui
