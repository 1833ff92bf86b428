// The player's forwarders to the libraries it opens when first called (app/deferred_libraries.cpp),
// linked into this program as into the player: the libraries are not loaded when it starts, the first
// call of one of their functions opens them, and the player's own code gets their real results.
// (Each test runs in a process of its own.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <array>
#include <filesystem>

#include "common/files.h"
#include "library/cover_decode.h"
#include "support/test_support.h"
#include "text_encoding/text_encoding.h"
#include "ui/display_text.h"
#include "ui/fonts.h"

namespace {

namespace fs = std::filesystem;
using skiffdeck::library::decode_image;
using skiffdeck::library::RgbaImage;

bool loaded(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

constexpr std::array kDeferred = {"libfreetype.so.6", "libgif.so.7",      "libjpeg.so.62", "libpng16.so.16",
                                  "libstb.so.0",      "libuchardet.so.0", "libwebp.so.7",  "libharfbuzz.so.0"};

std::vector<uint8_t> fixture(const std::string& name) {
    auto bytes = orrisong::read_regular_file(fs::path(SKIFFDECK_FIXTURE_DIR) / "pictures" / name, 1 << 20);
    EXPECT_TRUE(bytes) << name;
    return bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>();
}

// Red within the give of a lossy format, at the picture's middle.
bool red_in_the_middle(const RgbaImage& image) {
    const size_t at = (size_t(image.height / 2) * image.width + image.width / 2) * 4;
    return image.pixels.size() >= at + 4 && image.pixels[at] > 230 && image.pixels[at + 1] < 25 &&
           image.pixels[at + 2] < 25 && image.pixels[at + 3] == 255;
}

TEST(DeferredLibraries, NoneIsLoadedAtStart) {
    for (const char* library : kDeferred) EXPECT_FALSE(loaded(library)) << library;
}

TEST(DeferredLibraries, EachCoverFormatOpensItsLibraryOnItsFirstPicture) {
    struct Case { const char* file; const char* library; };
    for (const Case& c : {Case{"red.jpg", "libjpeg.so.62"}, Case{"red.png", "libpng16.so.16"},
                          Case{"red.webp", "libwebp.so.7"}, Case{"red.gif", "libgif.so.7"}}) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(loaded(c.library));
        auto image = decode_image(fixture(c.file));
        ASSERT_TRUE(image) << image.error().text();
        EXPECT_EQ(image->width, 8u);
        EXPECT_EQ(image->height, 8u);
        EXPECT_TRUE(red_in_the_middle(*image));
        EXPECT_TRUE(loaded(c.library));
    }
}

// The screenshot's writer and the picture decoder, one after the other: a written PNG reads back.
TEST(DeferredLibraries, AScreenshotWrittenAsPngReadsBack) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "shot.png";
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 3] = 255;
    ASSERT_NE(stbi_write_png(file.c_str(), 4, 4, 4, pixels.data(), 16), 0);
    EXPECT_TRUE(loaded("libstb.so.0"));
    auto bytes = orrisong::read_regular_file(file, 1 << 20);
    ASSERT_TRUE(bytes);
    auto image = decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->pixels, pixels);
}

// The player's fonts (FreeType, stb's packer) and ImGui's own font (stb's rasteriser).
TEST(DeferredLibraries, TheFontAtlasesBuildWithTheLibrariesOpenedForThem) {
    EXPECT_FALSE(loaded("libfreetype.so.6"));
    EXPECT_FALSE(loaded("libstb.so.0"));
    ImFontAtlas atlas;
    skiffdeck::ui::FontSources sources;
    sources.fallback_candidates = {};
    auto fonts = skiffdeck::ui::Fonts::create(atlas, skiffdeck::ui::load_font_definitions(sources));
    ASSERT_TRUE(atlas.Build());
    EXPECT_NE(fonts->body()->FindGlyphNoFallback('A'), nullptr);
    EXPECT_TRUE(loaded("libfreetype.so.6"));
    EXPECT_TRUE(loaded("libstb.so.0"));

    ImFontAtlas own;
    own.AddFontDefault();
    ASSERT_TRUE(own.Build());
    EXPECT_NE(own.Fonts[0]->FindGlyphNoFallback('A'), nullptr);
}

TEST(DeferredLibraries, ALegacyTextIsGuessedWithTheDetectorOpenedForIt) {
    EXPECT_FALSE(loaded("libuchardet.so.0"));
    auto decoded = orrisong::text_encoding::decode_text(std::string("#EXTINF:320,Caf\xE9 del Mar - Energy 52\n"));
    EXPECT_EQ(decoded.text(), "#EXTINF:320,Café del Mar - Energy 52\n");
    EXPECT_TRUE(loaded("libuchardet.so.0"));
}

}  // namespace

// Text in any other script never opens HarfBuzz; the first Indic title does.
TEST(DeferredLibraries, HarfBuzzOpensWithTheFirstTextToShape) {
    for (std::string_view text : {"Marta Ilić — Song", "简体中文", "مرحبا بالعالم", "שלום"}) (void)skiffdeck::ui::display_form(text);
    EXPECT_FALSE(loaded("libharfbuzz.so.0"));
    if (!fs::exists(std::string(skiffdeck::ui::kScriptFontDir) + "/NotoSansDevanagari-Regular.ttf"))
        GTEST_SKIP() << "needs fonts-noto-core";
    EXPECT_NE(skiffdeck::ui::display_form("क्ष"), "क्ष");
    EXPECT_TRUE(loaded("libharfbuzz.so.0"));
}
