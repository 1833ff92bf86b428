#include "ui/font_builder.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui_freetype.h>
// ImGui's library is built against the system's stb_rect_pack, whose coordinates are int: use the
// same header, not ImGui's own copy with 16-bit ones.
#include <stb_rect_pack.h>

namespace skiffdeck::ui {
namespace {

int ceil_26_6(FT_Pos value) { return static_cast<int>((value + 63) >> 6); }

FT_Int32 load_flags(unsigned int builder_flags) {
    FT_Int32 flags = FT_LOAD_NO_BITMAP;
    if (builder_flags & ImGuiFreeTypeBuilderFlags_NoHinting) flags |= FT_LOAD_NO_HINTING;
    if (builder_flags & ImGuiFreeTypeBuilderFlags_NoAutoHint) flags |= FT_LOAD_NO_AUTOHINT;
    if (builder_flags & ImGuiFreeTypeBuilderFlags_ForceAutoHint) flags |= FT_LOAD_FORCE_AUTOHINT;
    if (builder_flags & ImGuiFreeTypeBuilderFlags_LightHinting)
        flags |= FT_LOAD_TARGET_LIGHT;
    else
        flags |= FT_LOAD_TARGET_NORMAL;
    return flags;
}

}  // namespace

struct FontBuilder::Library {
    FT_Library handle = nullptr;
    Library() { FT_Init_FreeType(&handle); }
    ~Library() {
        if (handle) FT_Done_FreeType(handle);
    }
};

struct FontBuilder::Glyph {
    int width = 0, height = 0;
    int offset_x = 0, offset_y = 0;  // of the bitmap's top-left from the pen on the baseline
    float advance_x = 0;
    std::vector<uint8_t> coverage;   // width × height bytes
};

struct FontBuilder::Face {
    FT_Face handle = nullptr;
    FT_Int32 load_flags = 0;
    float ascent = 0, descent = 0;
    std::unordered_map<uint32_t, Glyph> glyphs;  // by glyph index
    ~Face() {
        if (handle) FT_Done_Face(handle);
    }
};

FontBuilder::FontBuilder() : library_(std::make_unique<Library>()) {
    io_.FontBuilder_Build = &FontBuilder::build_atlas;
    io_.owner = this;
}

FontBuilder::~FontBuilder() = default;

void FontBuilder::install(ImFontAtlas& atlas) { atlas.FontBuilderIO = &io_; }

void FontBuilder::uninstall(ImFontAtlas& atlas) {
    if (atlas.FontBuilderIO == &io_) atlas.FontBuilderIO = nullptr;
}

bool FontBuilder::build_atlas(ImFontAtlas* atlas) {
    return static_cast<const Io*>(atlas->FontBuilderIO)->owner->build(*atlas);
}

FontBuilder::Face* FontBuilder::face_for(const ImFontConfig& config, unsigned int flags) {
    FaceKey key{config.FontData, config.FontDataSize, config.FontNo, config.SizePixels, flags};
    if (auto found = faces_.find(key); found != faces_.end()) return found->second.get();
    if (!library_->handle) return nullptr;

    auto face = std::make_unique<Face>();
    if (FT_New_Memory_Face(library_->handle, static_cast<const FT_Byte*>(config.FontData), config.FontDataSize,
                           config.FontNo, &face->handle) != 0)
        return nullptr;
    if (FT_Select_Charmap(face->handle, FT_ENCODING_UNICODE) != 0) return nullptr;
    // ImGui's convention: the size is the height from the lowest descender to the highest ascender.
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = static_cast<FT_Long>(std::floor(config.SizePixels * 64.0f));
    if (FT_Request_Size(face->handle, &request) != 0) return nullptr;
    const FT_Size_Metrics& metrics = face->handle->size->metrics;
    face->ascent = static_cast<float>(ceil_26_6(metrics.ascender));
    face->descent = static_cast<float>(ceil_26_6(metrics.descender));
    face->load_flags = load_flags(flags);
    Face* raw = face.get();
    faces_.emplace(key, std::move(face));
    return raw;
}

bool FontBuilder::build(ImFontAtlas& atlas) {
    atlas.TexID = ImTextureID{};
    atlas.TexWidth = atlas.TexHeight = 0;
    atlas.TexUvScale = ImVec2(0, 0);
    atlas.TexUvWhitePixel = ImVec2(0, 0);
    atlas.ClearTexData();
    ImFontAtlasBuildInit(&atlas);

    // 1. Each requested code point comes from the first face of its font that has it.
    struct Placed {
        int source;
        ImWchar code_point;
        const Glyph* glyph;
        stbrp_rect rect;
    };
    std::vector<Face*> sources(atlas.ConfigData.Size, nullptr);
    std::vector<Placed> placed;
    std::map<ImFont*, std::vector<bool>> taken;
    for (int i = 0; i < atlas.ConfigData.Size; ++i) {
        const ImFontConfig& config = atlas.ConfigData[i];
        Face* face = face_for(config, atlas.FontBuilderFlags | config.FontBuilderFlags);
        if (!face) return false;
        sources[i] = face;
        std::vector<bool>& done = taken[config.DstFont];
        done.resize(0x10000);
        const ImWchar* ranges = config.GlyphRanges ? config.GlyphRanges : atlas.GetGlyphRangesDefault();
        for (const ImWchar* r = ranges; r[0] && r[1]; r += 2) {
            for (uint32_t cp = r[0]; cp <= r[1] && cp <= 0xFFFF; ++cp) {
                if (done[cp]) continue;
                const FT_UInt index = FT_Get_Char_Index(face->handle, cp);
                if (index == 0) continue;
                auto cached = face->glyphs.find(index);
                if (cached == face->glyphs.end()) {
                    // 2. Rendered once per face; later builds reuse the bitmap.
                    Glyph glyph;
                    if (FT_Load_Glyph(face->handle, index, face->load_flags) == 0 &&
                        FT_Render_Glyph(face->handle->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                        const FT_GlyphSlot slot = face->handle->glyph;
                        const FT_Bitmap& bitmap = slot->bitmap;
                        glyph.advance_x = static_cast<float>(ceil_26_6(slot->advance.x));
                        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                            glyph.width = static_cast<int>(bitmap.width);
                            glyph.height = static_cast<int>(bitmap.rows);
                            glyph.offset_x = slot->bitmap_left;
                            glyph.offset_y = -slot->bitmap_top;
                            glyph.coverage.resize(size_t(glyph.width) * size_t(glyph.height));
                            for (int y = 0; y < glyph.height; ++y)
                                std::memcpy(glyph.coverage.data() + size_t(y) * glyph.width,
                                            bitmap.buffer + ptrdiff_t(y) * bitmap.pitch, size_t(glyph.width));
                        }
                    }
                    ++rendered_;
                    cached = face->glyphs.emplace(index, std::move(glyph)).first;
                }
                done[cp] = true;
                placed.push_back(Placed{i, static_cast<ImWchar>(cp), &cached->second, {}});
            }
        }
    }

    // 3. Pack: the atlas's own rectangles (white pixel, lines) first, then every visible glyph.
    const int padding = atlas.TexGlyphPadding;
    double surface = 0;
    for (Placed& p : placed) {
        p.rect.w = p.glyph->width + padding;
        p.rect.h = p.glyph->height + padding;
        surface += double(p.rect.w) * p.rect.h;
    }
    const int side = static_cast<int>(std::sqrt(surface)) + 1;
    atlas.TexWidth = atlas.TexDesiredWidth > 0       ? atlas.TexDesiredWidth
                     : side >= 4096 * 0.7            ? 4096
                     : side >= 2048 * 0.7            ? 2048
                     : side >= 1024 * 0.7            ? 1024
                                                     : 512;
    constexpr int kMaxHeight = 1024 * 32;
    std::vector<stbrp_node> nodes(atlas.TexWidth - padding);
    stbrp_context context;
    stbrp_init_target(&context, atlas.TexWidth - padding, kMaxHeight, nodes.data(), static_cast<int>(nodes.size()));
    ImFontAtlasBuildPackCustomRects(&atlas, &context);
    std::vector<stbrp_rect> rects;
    rects.reserve(placed.size());
    for (const Placed& p : placed) rects.push_back(p.rect);
    if (!rects.empty()) stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size()));
    for (size_t i = 0; i < placed.size(); ++i) {
        placed[i].rect = rects[i];
        if (rects[i].was_packed) atlas.TexHeight = std::max(atlas.TexHeight, rects[i].y + rects[i].h);
    }
    atlas.TexHeight = (atlas.Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) ? atlas.TexHeight + 1
                                                                           : ImUpperPowerOfTwo(atlas.TexHeight);
    atlas.TexUvScale = ImVec2(1.0f / atlas.TexWidth, 1.0f / atlas.TexHeight);
    const size_t pixels = size_t(atlas.TexWidth) * size_t(atlas.TexHeight);
    atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
    std::memset(atlas.TexPixelsAlpha8, 0, pixels);

    // 4. Copy the bitmaps and give each font its glyphs, font by font in the atlas's order.
    for (int i = 0; i < atlas.ConfigData.Size; ++i) {
        ImFontConfig& config = atlas.ConfigData[i];
        ImFontAtlasBuildSetupFont(&atlas, config.DstFont, &config, sources[i]->ascent, sources[i]->descent);
    }
    for (const Placed& p : placed) {
        if (!p.rect.was_packed) continue;
        ImFontConfig& config = atlas.ConfigData[p.source];
        ImFont* font = config.DstFont;
        const Glyph& g = *p.glyph;
        for (int y = 0; y < g.height; ++y)
            std::memcpy(atlas.TexPixelsAlpha8 + size_t(p.rect.y + y) * atlas.TexWidth + p.rect.x,
                        g.coverage.data() + size_t(y) * g.width, size_t(g.width));
        const float x0 = g.offset_x + config.GlyphOffset.x;
        const float y0 = g.offset_y + config.GlyphOffset.y + IM_ROUND(font->Ascent);
        const float u0 = p.rect.x * atlas.TexUvScale.x, v0 = p.rect.y * atlas.TexUvScale.y;
        const float u1 = (p.rect.x + g.width) * atlas.TexUvScale.x, v1 = (p.rect.y + g.height) * atlas.TexUvScale.y;
        font->AddGlyph(&config, p.code_point, x0, y0, x0 + g.width, y0 + g.height, u0, v0, u1, v1, g.advance_x);
    }
    ImFontAtlasBuildFinish(&atlas);
    return true;
}

}  // namespace skiffdeck::ui
