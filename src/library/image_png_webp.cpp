// PNG covers through libpng's simplified reader and WebP covers through libwebp. Both libraries
// decode a whole picture into one buffer; the canvas has bounded its size before it is allocated.
#include <png.h>
#include <webp/decode.h>

#include <memory>
#include <string>

#include "library/image_decoders.h"

namespace skiffdeck::library::image {
namespace {

struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// A buffer for the whole picture, left uninitialised: the library writes every byte, and clearing
// up to 256 MiB first would cost a fifth of a large picture's decode.
std::unique_ptr<uint8_t[]> picture_buffer(size_t size) { return std::make_unique_for_overwrite<uint8_t[]>(size); }

void put_rows(const uint8_t* pixels, CoverCanvas& canvas) {
    const size_t stride = size_t(canvas.width()) * 4;
    for (uint32_t y = 0; y < canvas.height(); ++y) canvas.put_row(pixels + y * stride);
}

}  // namespace

orrisong::Status decode_png(std::span<const uint8_t> bytes, CoverCanvas& canvas) {
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
        return orrisong::fail(std::string("png: ") + png.image.message);
    TRY_VOID(canvas.begin(png.image.width, png.image.height));
    png.image.format = PNG_FORMAT_RGBA;
    // The reader takes 16-bit samples without a gAMA or sRGB chunk for linear light and brightens
    // them on the way to 8 bits; such pictures are sRGB like every other cover, so they are only
    // scaled down.
    png.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const auto pixels = picture_buffer(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, pixels.get(), 0, nullptr))
        return orrisong::fail(std::string("png: ") + png.image.message);
    put_rows(pixels.get(), canvas);
    return {};
}

orrisong::Status decode_webp(std::span<const uint8_t> bytes, CoverCanvas& canvas) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return orrisong::fail("webp: invalid header");
    if (features.has_animation) return orrisong::fail("webp: animations are not supported");
    if (features.width < 0 || features.height < 0) return orrisong::fail("webp: invalid image size");
    TRY_VOID(canvas.begin(uint32_t(features.width), uint32_t(features.height)));
    const size_t stride = size_t(canvas.width()) * 4;
    const size_t size = stride * canvas.height();
    const auto pixels = picture_buffer(size);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels.get(), size, int(stride)))
        return orrisong::fail("webp: cannot decode the image");
    put_rows(pixels.get(), canvas);
    return {};
}

}  // namespace skiffdeck::library::image
