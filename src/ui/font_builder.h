// FontBuilder: the builder ImGui's font atlas calls to bake its glyphs, over FreeType, keeping every
// face open and every glyph it rendered between builds. ImGui 1.86 bakes the whole atlas again for
// each change, so a new character in a title would otherwise rasterise every glyph already met; here
// a rebuild renders only the new ones and packs and copies the rest.
//
// Faces are keyed by their bytes, face index and pixel size, so one font in several families is
// opened once per size. The builder borrows the bytes of the atlas's fonts: it must not outlive
// them, and the atlas must not outlive the builder while it points to it (`uninstall`).
//
// GUI thread only: ImGui builds the atlas on the thread that asks for its texture.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace skiffdeck::ui {

class FontBuilder {
public:
    FontBuilder();
    ~FontBuilder();
    FontBuilder(const FontBuilder&) = delete;
    FontBuilder& operator=(const FontBuilder&) = delete;

    // Makes this the atlas's builder; `uninstall` puts ImGui's default back.
    void install(ImFontAtlas& atlas);
    void uninstall(ImFontAtlas& atlas);

    // Glyphs rasterised since the builder was made (glyphs taken from the cache are not counted).
    uint64_t rendered_glyphs() const { return rendered_; }

    struct Glyph;  // a rendered glyph: metrics and its coverage bitmap
    struct Face;   // an open FreeType face at one size, with its glyphs

private:
    struct Io : ImFontBuilderIO {
        FontBuilder* owner;
    };
    static bool build_atlas(ImFontAtlas* atlas);
    bool build(ImFontAtlas& atlas);
    Face* face_for(const ImFontConfig& config, unsigned int flags);

    using FaceKey = std::tuple<const void*, int, int, float, unsigned int>;
    Io io_;
    struct Library;
    std::unique_ptr<Library> library_;
    std::map<FaceKey, std::unique_ptr<Face>> faces_;
    uint64_t rendered_ = 0;
};

}  // namespace skiffdeck::ui
