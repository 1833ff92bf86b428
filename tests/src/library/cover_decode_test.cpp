/*
 * Checks the path from encoded cover bytes to an RGBA picture whose longer side is at most 1024
 * pixels. Source pictures are built in memory, then either pushed row by row through a
 * CoverCanvas, which tests the reduction alone, or encoded and handed to decode_image, which
 * brings in the format decoders. Results are compared with the source pixels or with values worked
 * out by arithmetic. The later tests patch huge sizes into small files, cut files short or pass
 * bare signatures, and expect an error instead of a picture; the last one checks what decode_cover
 * logs.
 */
#include "library/cover_decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/log.h"
#include "library/cover_canvas.h"
#include "library/image_decoders.h"
#include "support/cover_images.h"

namespace skiffdeck::library {
namespace {

using cover_images::Bytes;
using cover_images::Pixels;

// A failed decode is recorded as a test failure and gives an empty image. Callers therefore assert
// the width before they index pixels, since pixel() would read past the end of an empty buffer.
RgbaImage decoded(const Bytes& bytes) {
    auto image = decode_image(bytes);
    if (!image) {
        ADD_FAILURE() << image.error().text();
        return {};
    }
    return std::move(*image);
}

// The picture pushed row by row through a canvas, as a decoder does.
RgbaImage through_canvas(const Pixels& p) {
    // The order matters: begin fixes the size, one put_row per source row follows from top to
    // bottom, and take comes after complete has confirmed that the rows are all in.
    CoverCanvas canvas;
    EXPECT_TRUE(canvas.begin(p.width, p.height));
    for (uint32_t y = 0; y < p.height; ++y) canvas.put_row(&p.rgba[size_t(y) * p.width * 4]);
    EXPECT_TRUE(canvas.complete());
    return canvas.take();
}

// Points at the four bytes R, G, B, A of one pixel inside the image, so the image must outlive the
// pointer. There is no range check. The index is computed as size_t so that it does not wrap at 32
// bits.
const uint8_t* pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
    return &image.pixels[(size_t(y) * image.width + x) * 4];
}

// ---- Size and reduction -------------------------------------------------------------------------

TEST(CoverSize, LongerSideBecomes1024AspectKept) {
    struct Case {
        uint32_t width, height, out_width, out_height;
    };
    // The shorter side is scaled by 1024 / longer side and rounded to nearest: 4000 * 1024 / 6000
    // = 682.67 gives 683, and 10 * 1024 / 3000 = 3.41 gives 3. Pictures already within 1024 are
    // not enlarged.
    const Case cases[] = {
        {3000, 1500, 1024, 512}, {1024, 1024, 1024, 1024}, {1025, 10, 1024, 10}, {10, 1025, 10, 1024},
        {800, 600, 800, 600},    {1, 1, 1, 1},             {10, 3000, 3, 1024},  {1, 16384, 1, 1024},
        {16384, 2, 1024, 1},  // 0.125 rounds to 0: each side at least 1
        {3000, 3000, 1024, 1024}, {6000, 4000, 1024, 683},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cover_size(c.width, c.height), std::make_pair(c.out_width, c.out_height)) << c.width << "x" << c.height;
}

TEST(CoverCanvas, AreaAveragingMeansTheCoveredSourcePixels) {
    // A one-pixel checkerboard halved: every output pixel is the mean of two black and two white.
    Pixels board = cover_images::solid(2048, 6, 0, 0, 0);
    // Starting x at y % 2 shifts the white pixels by one on odd rows. Three channels are written,
    // so alpha keeps the value that solid gave it.
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = (y % 2); x < 2048; x += 2) std::fill_n(board.at(x, y), 3, 255);
    const RgbaImage half = through_canvas(board);
    ASSERT_EQ(half.width, 1024u);
    ASSERT_EQ(half.height, 3u);
    for (size_t i = 0; i < half.pixels.size(); i += 4) {
        // The mean is (0 + 0 + 255 + 255) / 4 = 127.5, which has to round up to 128; truncation
        // would give 127.
        ASSERT_EQ(half.pixels[i], 128) << i;
        ASSERT_EQ(half.pixels[i + 3], 255) << i;
    }

    // A solid colour stays exact at a ratio that splits source pixels between output pixels.
    const RgbaImage flat = through_canvas(cover_images::solid(3000, 30, 200, 17, 3, 99));
    // 30 * 1024 / 3000 = 10.24 gives 10 rows. An output pixel spans 2.93 source columns, so the
    // fractional weights must add up to exactly one or the flat colour would drift.
    ASSERT_EQ(flat.width, 1024u);
    ASSERT_EQ(flat.height, 10u);
    for (size_t i = 0; i < flat.pixels.size(); i += 4)
        ASSERT_EQ((std::vector<uint8_t>(&flat.pixels[i], &flat.pixels[i + 4])), (std::vector<uint8_t>{200, 17, 3, 99}));

    // A gradient keeps its values where they were: output pixel x holds the mean red of source
    // columns [x * 3000 / 1024, (x + 1) * 3000 / 1024), which for a linear ramp is its centre's value.
    const RgbaImage ramp = through_canvas(cover_images::gradient(3000, 300));
    // 300 * 1024 / 3000 = 102.4, rounded to 102.
    ASSERT_EQ(ramp.height, 102u);
    for (uint32_t x : {0u, 1u, 511u, 1023u}) {
        // The final 0.5 turns a position on the pixel edges into a column index, as column i has
        // its centre at i + 0.5. For x = 0 this is 0.5 * 2.93 - 0.5 = 0.96, for x = 1023 it is
        // 2998.04, close to the last column, 2999.
        const double centre = (x + 0.5) * 3000.0 / 1024.0 - 0.5;
        EXPECT_NEAR(pixel(ramp, x, 0)[0], centre * 255.0 / 2999.0, 1.5) << x;
    }
    for (uint32_t y : {0u, 50u, 101u}) {
        // The vertical ratio is 300 / 102 = 2.941, not the 2.930 of the columns, because the
        // output height was rounded. Using one ratio for both axes would let the lower rows drift.
        const double centre = (y + 0.5) * 300.0 / 102.0 - 0.5;
        EXPECT_NEAR(pixel(ramp, 7, y)[1], centre * 255.0 / 299.0, 1.5) << y;
    }
}

TEST(CoverCanvas, OneSideOverTheLimitLeavesTheOtherAxisUntouched) {
    // 10 * 1024 / 1025 = 9.99 rounds back to 10, so the width shrinks while the rows map one to
    // one.
    const Pixels source = cover_images::gradient(1025, 10);
    const RgbaImage out = through_canvas(source);
    ASSERT_EQ(out.width, 1024u);
    ASSERT_EQ(out.height, 10u);
    Pixels copy = source;
    // Output column 500 mixes source columns 500 and 501 of the same row. The green ramp runs down
    // the picture, so it must come through exactly; a difference would mean that neighbouring rows
    // were blended.
    for (uint32_t y = 0; y < 10; ++y) EXPECT_EQ(pixel(out, 500, y)[1], copy.at(500, y)[1]) << y;
}

TEST(CoverCanvas, PicturesWithinTheLimitAreDeliveredUnchanged) {
    const Pixels source = cover_images::gradient(1024, 1024);
    const RgbaImage out = through_canvas(source);
    // Compares the size and the whole buffer, alpha included, so even a rounding error of one
    // level at ratio 1 would show.
    EXPECT_EQ(out, (RgbaImage{1024, 1024, source.rgba}));
}

// ---- Formats -------------------------------------------------------------------------------------

struct FormatCase {
    // Also becomes the suffix of the test's name, so it must be unique and consist of letters,
    // digits and underscores.
    const char* name;
    // A std::function, so that an encoder can be named directly or wrapped in a lambda that fixes
    // its extra arguments.
    std::function<Bytes(const Pixels&)> encode;
    int tolerance;  // per channel; 0 for lossless formats
    // False where the encoded file carries no transparency; the source then keeps the gradient's
    // own alpha, which is still compared.
    bool alpha = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// The instantiation below registers these tests as Encoders/CoverFormats, so the plain TESTs that
// use the name CoverFormats form a suite of their own.
class CoverFormats : public ::testing::TestWithParam<FormatCase> {};

// A small picture (few enough colours for a palette) with a transparent corner comes back with its
// pixels.
TEST_P(CoverFormats, DecodesToTheEncodedPixels) {
    const FormatCase& c = GetParam();
    // 19 * 11 = 209 pixels, so even with a different colour in each the picture fits a palette of
    // 256. The odd width also makes BMP rows need padding: 19 * 3 = 57 bytes are stored as 60.
    Pixels source = cover_images::gradient(19, 11);
    // Colour is zeroed along with alpha, because a format such as GIF stores no separate colour
    // for a transparent pixel and could not return one.
    if (c.alpha) std::fill_n(source.at(0, 0), 4, 0);
    const RgbaImage image = decoded(c.encode(source));
    ASSERT_EQ(image.width, 19u);
    ASSERT_EQ(image.height, 11u);
    for (uint32_t y = 0; y < 11; ++y)
        for (uint32_t x = 0; x < 19; ++x)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(pixel(image, x, y)[ch], source.at(x, y)[ch], c.tolerance) << x << "," << y << " " << ch;
}

// JPEG loses a little even at quality 100, hence the tolerance of 12 levels; the other formats
// must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Encoders, CoverFormats,
    ::testing::Values(FormatCase{"png", cover_images::png, 0},
                      FormatCase{"jpeg", [](const Pixels& p) { return cover_images::jpeg(p, 100); }, 12, false},
                      FormatCase{"jpeg_progressive", [](const Pixels& p) { return cover_images::jpeg(p, 100, true); }, 12, false},
                      FormatCase{"webp", cover_images::webp, 0},
                      FormatCase{"gif", [](const Pixels& p) { return cover_images::gif(p); }, 0},
                      FormatCase{"gif_interlaced", [](const Pixels& p) { return cover_images::gif(p, true); }, 0},
                      FormatCase{"tiff", cover_images::tiff, 0},
                      FormatCase{"bmp24", [](const Pixels& p) { return cover_images::bmp24(p); }, 0, false},
                      FormatCase{"bmp32", cover_images::bmp32, 0}, FormatCase{"bmp8", cover_images::bmp8, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoverFormats, CmykJpegIsConvertedToRgb) {
    // Inks stored inverted, as in Adobe's files (libjpeg marks them so): the bytes 255, 0, 0, 255
    // are no cyan, full magenta and yellow and no black, which is pure red.
    const Bytes bytes = cover_images::jpeg(cover_images::solid(16, 16, 255, 0, 0, 255), 100, false, JCS_CMYK);
    const RgbaImage image = decoded(bytes);
    ASSERT_EQ(image.width, 16u);
    // With c, m, y, k stored inverted, red is c * k / 255 = 255 * 255 / 255 = 255, while green and
    // blue are 0 * 255 / 255 = 0. The margin of 3 covers JPEG's loss.
    EXPECT_NEAR(pixel(image, 8, 8)[0], 255, 3);
    EXPECT_NEAR(pixel(image, 8, 8)[1], 0, 3);
    EXPECT_NEAR(pixel(image, 8, 8)[2], 0, 3);
    // The fourth source channel is ink, not alpha, so the picture must come out fully opaque.
    EXPECT_EQ(pixel(image, 8, 8)[3], 255);
}

TEST(CoverFormats, SixteenBitPngKeepsItsLevels) {
    // Each 16-bit level v * 257 is the 8-bit level v: the picture is shown as dark as it is, not
    // brightened as if its samples were linear light.
    struct Case {
        const char* name;
        // PNG's colour type, which sets the samples per pixel: 1 for type 0, 3 for type 2, 2 for
        // type 4 and 4 for type 6.
        uint8_t colour_type;
        std::vector<uint16_t> samples;  // one pixel
        std::vector<uint8_t> rgba;
    };
    // Multiplying by 257 repeats the byte: 76 * 257 = 19532 = 0x4C4C, so reduction to 8 bits has
    // one right answer, 76. Grey is expected in the three colour channels, and 65535 is 255 * 257,
    // full opacity.
    const Case cases[] = {
        {"grey", 0, {76 * 257}, {76, 76, 76, 255}},
        {"rgb", 2, {253 * 257, 127 * 257, 29 * 257}, {253, 127, 29, 255}},
        {"grey and alpha", 4, {29 * 257, 65535}, {29, 29, 29, 255}},
        {"rgba", 6, {127 * 257, 76 * 257, 224 * 257, 65535}, {127, 76, 224, 255}},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> samples;
        // Repeats the one pixel four times to fill the 2 x 2 picture.
        for (int i = 0; i < 4; ++i) samples.insert(samples.end(), c.samples.begin(), c.samples.end());
        const RgbaImage image = decoded(cover_images::png16(2, 2, c.colour_type, samples));
        ASSERT_EQ(image.width, 2u) << c.name;
        ASSERT_EQ(image.height, 2u) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(pixel(image, 1, 1), pixel(image, 1, 1) + 4), c.rgba) << c.name;
    }
}

TEST(CoverFormats, WithoutLibtiffATiffCoverFailsWithTheLoadersReason) {
    const Bytes bytes = cover_images::tiff(cover_images::solid(2, 2, 1, 2, 3));
    CoverCanvas canvas;
    // Naming a library that does not exist makes the load fail even on a machine that has libtiff.
    // The loader's own wording varies, so just the prefix before it is compared.
    auto decoded = image::decode_tiff_from("libskiffdeck-missing-tiff.so.6", bytes, canvas);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().text().starts_with("tiff: libskiffdeck-missing-tiff.so.6: ")) << decoded.error().text();
    EXPECT_EQ(canvas.width(), 0u);  // nothing was decoded
}

TEST(CoverFormats, LargePicturesOfEachFormatAreReduced) {
    const Pixels big = cover_images::gradient(3000, 1500);
    for (const auto& bytes : {cover_images::png(big), cover_images::jpeg(big, 80)}) {
        const RgbaImage image = decoded(bytes);
        EXPECT_EQ(image.width, 1024u);
        EXPECT_EQ(image.height, 512u);
        EXPECT_EQ(image.pixels.size(), size_t(1024) * 512 * 4);
    }
    // The same size as in the canvas test above, this time through the PNG decoder.
    const RgbaImage narrow = decoded(cover_images::png(cover_images::gradient(1025, 10)));
    EXPECT_EQ(narrow.width, 1024u);
    EXPECT_EQ(narrow.height, 10u);
}

// ---- Hostile data --------------------------------------------------------------------------------

Bytes jpeg_declaring(uint16_t width, uint16_t height) {
    Bytes b = cover_images::jpeg(cover_images::gradient(16, 16));
    // Finds the baseline frame header, FF C0. The bound i + 9 keeps the furthest byte written, i +
    // 8, inside the buffer.
    for (size_t i = 0; i + 9 < b.size(); ++i)
        if (b[i] == 0xff && b[i + 1] == 0xc0) {
            // After the marker come two bytes of length and one of precision, then height and
            // width with the high byte first: 65000 is written as FD E8. The compressed data stays
            // that of a 16 x 16 picture.
            b[i + 5] = uint8_t(height >> 8), b[i + 6] = uint8_t(height);
            b[i + 7] = uint8_t(width >> 8), b[i + 8] = uint8_t(width);
            return b;
        }
    ADD_FAILURE() << "no SOF0 marker";
    return b;
}

Bytes gif_declaring(uint16_t width, uint16_t height) {
    Bytes b = cover_images::gif(cover_images::solid(4, 4, 1, 2, 3));
    // The offset is 13 + 768 = 781. It holds only when the file has a full 256-colour table and no
    // extension block before the image, which the check for the separator 0x2c confirms.
    const size_t image = 13 + 256 * 3;  // screen descriptor, global colour table
    EXPECT_EQ(b.at(image), 0x2c);
    // GIF states the size twice, low byte first: for the screen at bytes 6 and 8, and for the
    // image 5 and 7 bytes after its separator. Both are patched so that they agree.
    for (size_t at : {size_t(6), image + 5}) b[at] = uint8_t(width), b[at + 1] = uint8_t(width >> 8);
    for (size_t at : {size_t(8), image + 7}) b[at] = uint8_t(height), b[at + 1] = uint8_t(height >> 8);
    return b;
}

// Lossless WebP: 14 bits each for width - 1 and height - 1, all set: 16384 x 16384.
Bytes webp_declaring_largest() {
    Bytes b = cover_images::webp(cover_images::solid(4, 4, 1, 2, 3));
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "VP8L");
    // The 28 size bits start at byte 21, after the RIFF header, the chunk header and a signature
    // byte. Three full bytes give 24 of them; the low four bits of byte 24 give the rest, and its
    // high bits are kept.
    b[21] = 0xff, b[22] = 0xff, b[23] = 0xff, b[24] |= 0x0f;
    return b;
}

Bytes tiff_declaring(uint32_t width, uint32_t height) {
    Bytes b = cover_images::tiff(cover_images::solid(2, 2, 1, 2, 3));
    EXPECT_EQ(b[0], 'I');
    // Reads a little-endian number from the highest byte down: the bytes 00 01 give 1 << 8 | 0 =
    // 256. The assertion on 'I' above confirms that the file uses this byte order.
    const auto le = [&b](size_t at, int size) {
        uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
        return v;
    };
    // Bytes 4 to 7 hold the offset of the directory: a two-byte count, then entries of 12 bytes
    // with tag, type, count and value.
    const size_t ifd = le(4, 4);
    const uint32_t entries = le(ifd, 2);
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + e * 12;
        const uint32_t tag = le(at, 2);
        // Tag 256 is the width and 257 the height. The type is rewritten as well, because a 16-bit
        // SHORT ends at 65535 and could not hold 100000.
        if (tag != 256 && tag != 257) continue;
        cover_images::put_le(b, at + 2, 4, 2);  // LONG
        cover_images::put_le(b, at + 4, 1, 4);
        cover_images::put_le(b, at + 8, tag == 256 ? width : height, 4);
    }
    return b;
}

TEST(HostileCovers, DeclaredSizesBeyondTheCapsAreRefusedBeforeDecoding) {
    // Both limits are probed: 16385 x 1 exceeds the side limit with a tiny area, while 16384 x
    // 4097 has legal sides but needs 65536 bytes more than 256 MiB. A negative BMP height means
    // rows stored top down, so its magnitude is what has to count.
    const std::pair<const char*, Bytes> cases[] = {
        {"png 80000 x 80000", cover_images::png_declaring(80000, 80000)},
        {"png 16385 x 1", cover_images::png_declaring(16385, 1)},
        {"png 16384 x 4097 (over 256 MiB)", cover_images::png_declaring(16384, 4097)},
        {"jpeg 65000 x 65000", jpeg_declaring(65000, 65000)},
        {"gif 65535 x 65535", gif_declaring(65535, 65535)},
        {"webp 16384 x 16384", webp_declaring_largest()},
        {"tiff 100000 x 100000", tiff_declaring(100000, 100000)},
        {"bmp 100000 x 100000", cover_images::bmp24(cover_images::solid(2, 2, 1, 2, 3), 100000, 100000)},
        {"bmp 20000 x -20000", cover_images::bmp24(cover_images::solid(2, 2, 1, 2, 3), 20000, -20000)},
    };
    // The decode runs on this thread alone: its processor time is the work it did, which a busy
    // machine does not stretch as it stretches the wall clock (over 2 s for one refusal at load 40).
    const auto thread_time = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    for (const auto& [name, bytes] : cases) {
        // Read after the test data has been built, so the encoders' work is not counted.
        const auto started = thread_time();
        auto image = decode_image(bytes);
        const auto elapsed = thread_time() - started;
        ASSERT_FALSE(image) << name;
        // The small bodies do not match the declared sizes, so a decoder that went ahead could
        // also fail, but for another reason. The text shows that the size check was what refused.
        EXPECT_NE(image.error().text().find("image too large"), std::string::npos) << name << ": " << image.error().text();
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << name;
    }
    // The caps themselves are accepted: 16384 x 4096 is exactly 256 MiB of RGBA.
    EXPECT_TRUE(check_decode_size(16384, 4096));
    EXPECT_FALSE(check_decode_size(16384, 4097));
    EXPECT_FALSE(check_decode_size(0, 10));
}

TEST(HostileCovers, DataCutShortGivesNoPicture) {
    // 4096 pixels may hold more colours than a GIF palette, so the GIF case below uses its own 15
    // x 17 picture with 255.
    const Pixels p = cover_images::gradient(64, 64);
    const std::pair<const char*, Bytes> cases[] = {
        {"png", cover_images::png(p)},
        {"jpeg", cover_images::jpeg(p)},
        {"jpeg progressive", cover_images::jpeg(p, 90, true)},
        {"webp", cover_images::webp(p)},
        {"gif", cover_images::gif(cover_images::gradient(15, 17))},
        {"tiff", cover_images::tiff(p)},
        {"bmp", cover_images::bmp24(p)},
    };
    for (const auto& [name, whole] : cases) {
        // Shows that the whole file is good, so the failures below come from the cut alone.
        ASSERT_TRUE(decode_image(whole)) << name;
        // For a file of 1000 bytes the cuts keep 960, 600 and 300. The first loses just the tail,
        // where most rows could already be decoded; a partial picture still counts as failure.
        for (size_t keep : {whole.size() - 40, whole.size() * 6 / 10, whole.size() * 3 / 10}) {
            const Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(keep));
            auto image = decode_image(cut);
            EXPECT_FALSE(image) << name << " cut to " << keep << " bytes";
        }
    }
}

TEST(HostileCovers, UnknownOrEmptyDataIsNoPicture) {
    EXPECT_EQ(decode_image(Bytes{}).error().text(), "unrecognised image format");
    EXPECT_EQ(decode_image(Bytes(100, 0x41)).error().text(), "unrecognised image format");
    // From here on the bytes are bare signatures of JPEG, BMP, TIFF and GIF with nothing behind
    // them. The error text is left open, as it depends on how far the format's decoder gets.
    EXPECT_FALSE(decode_image(Bytes{0xff, 0xd8, 0xff}));
    EXPECT_FALSE(decode_image(Bytes{'B', 'M'}));
    EXPECT_FALSE(decode_image(Bytes{'I', 'I', '*', 0}));
    EXPECT_FALSE(decode_image(Bytes{'G', 'I', 'F', '8', '9', 'a'}));
}

TEST(DecodeCover, FailureIsLoggedAtDebugAndGivesNothing) {
    orrisong::log::set_filter("info,orrisong_skiffdeck::library=debug");
    orrisong::log::Capture capture;
    EXPECT_FALSE(decode_cover(cover_images::png_declaring(80000, 80000)));
    EXPECT_TRUE(decode_cover(cover_images::png(cover_images::solid(3, 3, 1, 2, 3))));
    // Restored before the first ASSERT, which would leave the test early and let the debug filter
    // leak into later tests.
    orrisong::log::set_filter(orrisong::log::kDefaultFilter);
    const auto events = capture.find("cover decode failed", kLibraryTarget);
    // Two covers were decoded and one failed, so a single event also proves that success logs no
    // failure.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, orrisong::log::Level::Debug);
    EXPECT_EQ(events[0].field("err"), "image too large: 80000 x 80000 pixels");
}

}  // namespace
}  // namespace skiffdeck::library
