#include "ui/font_builder.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <imgui_freetype.h>
// ImGui's library is built against the system's stb_rect_pack, whose coordinates are int: use the
// same header, not ImGui's own copy with 16-bit ones.
#include <stb_rect_pack.h>

#include "ui/shaping.h"

namespace skiffdeck::ui {
namespace {

int ceil_26_6(FT_Pos value) { return static_cast<int>((value + 63) >> 6); }
int round_26_6(FT_Pos value) { return static_cast<int>((value + 32) >> 6); }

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

struct FontBuilder::Sized {
    FT_Size handle = nullptr;  // owned by the face
    FT_Int32 load_flags = 0;
    float ascent = 0, descent = 0;
    float em_pixels = 0;  // the em square's height at this size
    std::unordered_map<uint32_t, Glyph> glyphs;  // by glyph index
};

struct FontBuilder::Face {
    FT_Face handle = nullptr;
    // By the size asked for (a font's pixel size, or, for a face merged into a font, the em of that
    // font's first face, as a negative number), and the flags.
    std::map<std::pair<float, unsigned int>, std::unique_ptr<Sized>> sizes;
    ~Face() {
        if (handle) FT_Done_Face(handle);  // with its sizes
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

FontBuilder::Face* FontBuilder::face_for(const void* data, int size, int face_index) {
    const auto key = std::make_tuple(data, size, face_index);
    if (auto found = faces_.find(key); found != faces_.end()) return found->second.get();
    if (!library_->handle) return nullptr;
    auto face = std::make_unique<Face>();
    if (FT_New_Memory_Face(library_->handle, static_cast<const FT_Byte*>(data), size, face_index, &face->handle) != 0 ||
        FT_Select_Charmap(face->handle, FT_ENCODING_UNICODE) != 0)
        return nullptr;
    ++opened_;
    return faces_.emplace(key, std::move(face)).first->second.get();
}

orrisong::Status FontBuilder::open(std::span<const uint8_t> bytes, uint32_t face_index) {
    if (bytes.size() > size_t(INT32_MAX) || face_index > uint32_t(INT32_MAX))
        return orrisong::fail("freetype: font too large");
    FT_Face probe = nullptr;
    if (face_for(bytes.data(), int(bytes.size()), int(face_index))) return {};
    // Once more for FreeType's reason; nothing is kept of a face that does not open.
    FT_Error error = library_->handle ? FT_New_Memory_Face(library_->handle, bytes.data(), FT_Long(bytes.size()),
                                                           FT_Long(face_index), &probe)
                                      : FT_Err_Cannot_Open_Resource;
    if (probe) FT_Done_Face(probe);
    if (error == 0) error = FT_Err_Invalid_CharMap_Handle;  // opened, but without a Unicode map
    return orrisong::fail("freetype: error " + std::to_string(error) + " opening the face");
}

bool FontBuilder::has_char(std::span<const uint8_t> bytes, uint32_t face_index, char32_t code_point) {
    if (bytes.size() > size_t(INT32_MAX) || face_index > uint32_t(INT32_MAX)) return false;
    Face* face = face_for(bytes.data(), int(bytes.size()), int(face_index));
    return face != nullptr && FT_Get_Char_Index(face->handle, FT_ULong(code_point)) != 0;
}

FontBuilder::Sized* FontBuilder::sized_for(const ImFontConfig& config, unsigned int flags, float em_pixels) {
    Face* face = face_for(config.FontData, config.FontDataSize, config.FontNo);
    if (!face) return nullptr;
    auto& slot = face->sizes[{em_pixels > 0 ? -em_pixels : config.SizePixels, flags}];
    if (!slot) {
        auto sized = std::make_unique<Sized>();
        if (FT_New_Size(face->handle, &sized->handle) != 0) return nullptr;
        FT_Activate_Size(sized->handle);
        FT_Size_RequestRec request{};
        if (em_pixels > 0) {
            // A face merged into a font draws at that font's em: faces whose ascenders and
            // descenders reach far (Arabic, CJK) would otherwise shrink their letters to fit them
            // into the same height.
            request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
            request.height = static_cast<FT_Long>(std::lround(em_pixels * 64.0f));
        } else {
            // ImGui's convention: the size is the height from the lowest descender to the highest
            // ascender.
            request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
            request.height = static_cast<FT_Long>(std::floor(config.SizePixels * 64.0f));
        }
        if (FT_Request_Size(face->handle, &request) != 0) return nullptr;
        const FT_Size_Metrics& metrics = face->handle->size->metrics;
        sized->ascent = static_cast<float>(ceil_26_6(metrics.ascender));
        sized->descent = static_cast<float>(ceil_26_6(metrics.descender));
        sized->em_pixels = static_cast<float>(double(face->handle->units_per_EM) * double(metrics.y_scale) / 65536.0 / 64.0);
        sized->load_flags = load_flags(flags);
        slot = std::move(sized);
    }
    return slot.get();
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
        std::optional<ShapedGlyph> shaped;  // where shaping put it
    };
    std::vector<Sized*> sources(atlas.ConfigData.Size, nullptr);
    std::vector<Placed> placed;
    std::map<ImFont*, std::vector<bool>> taken;
    std::map<ImFont*, float> font_em;  // the em of each font's first face, in pixels
    for (int i = 0; i < atlas.ConfigData.Size; ++i) {
        const ImFontConfig& config = atlas.ConfigData[i];
        const auto first_face = font_em.find(config.DstFont);
        const float em = config.MergeMode && first_face != font_em.end() ? first_face->second : 0.0f;
        Sized* sized = sized_for(config, atlas.FontBuilderFlags | config.FontBuilderFlags, em);
        if (!sized) return false;
        if (first_face == font_em.end()) font_em[config.DstFont] = sized->em_pixels;
        sources[i] = sized;
        FT_Face face = sized->handle->face;
        FT_Activate_Size(sized->handle);
        std::vector<bool>& done = taken[config.DstFont];
        done.resize(0x10000);
        const ImWchar* ranges = config.GlyphRanges ? config.GlyphRanges : atlas.GetGlyphRangesDefault();
        for (const ImWchar* r = ranges; r[0] && r[1]; r += 2) {
            for (uint32_t cp = r[0]; cp <= r[1] && cp <= 0xFFFF; ++cp) {
                if (done[cp]) continue;
                std::optional<ShapedGlyph> shaped;
                FT_UInt index = 0;
                if (private_use(cp)) {
                    // A shaped glyph, from the face it was shaped in.
                    const auto file = face_files_.find(config.FontData);
                    shaped = shaped_glyph(cp);
                    if (!shaped || file == face_files_.end() || file->second != shaped->file ||
                        shaped->glyph >= FT_UInt(face->num_glyphs))
                        continue;
                    index = shaped->glyph;
                } else {
                    index = FT_Get_Char_Index(face, cp);
                }
                if (index == 0) continue;
                auto cached = sized->glyphs.find(index);
                if (cached == sized->glyphs.end()) {
                    // 2. Rendered once per face; later builds reuse the bitmap.
                    Glyph glyph;
                    if (FT_Load_Glyph(face, index, sized->load_flags) == 0 &&
                        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                        const FT_GlyphSlot slot = face->glyph;
                        const FT_Bitmap& bitmap = slot->bitmap;
                        // Whole pixels, as the hinted outline was fitted to: every glyph then
                        // starts on a pixel and letters keep the spacing the font gives them.
                        glyph.advance_x = static_cast<float>(round_26_6(slot->advance.x));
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
                    cached = sized->glyphs.emplace(index, std::move(glyph)).first;
                }
                done[cp] = true;
                placed.push_back(Placed{i, static_cast<ImWchar>(cp), &cached->second, {}, shaped});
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
        float x0 = g.offset_x + config.GlyphOffset.x;
        float y0 = g.offset_y + config.GlyphOffset.y + IM_ROUND(font->Ascent);
        float advance = g.advance_x;
        if (p.shaped) {
            // Placed as shaped, in whole pixels of this size.
            const Sized& sized = *sources[p.source];
            const float scale = sized.em_pixels / float(sized.handle->face->units_per_EM);
            x0 += std::round(float(p.shaped->x_offset) * scale);
            y0 -= std::round(float(p.shaped->y_offset) * scale);
            advance = std::round(float(p.shaped->x_advance) * scale);
        }
        const float u0 = p.rect.x * atlas.TexUvScale.x, v0 = p.rect.y * atlas.TexUvScale.y;
        const float u1 = (p.rect.x + g.width) * atlas.TexUvScale.x, v1 = (p.rect.y + g.height) * atlas.TexUvScale.y;
        font->AddGlyph(&config, p.code_point, x0, y0, x0 + g.width, y0 + g.height, u0, v0, u1, v1, advance);
    }
    ImFontAtlasBuildFinish(&atlas);
    return true;
}

}  // namespace skiffdeck::ui
