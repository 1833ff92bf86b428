// TIFF covers through libtiff: the first directory, converted by libtiff's RGBA reader.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/image_decoders.h"

namespace skiffdeck::library::image {
namespace {

struct Source {
    std::span<const uint8_t> bytes;
    uint64_t offset = 0;
    std::string first_error;  // libtiff's first complaint, for the error text
};

tmsize_t read_source(thandle_t handle, void* out, tmsize_t length) {
    auto* source = static_cast<Source*>(handle);
    if (length <= 0 || source->offset >= source->bytes.size()) return 0;
    const size_t count = std::min<uint64_t>(uint64_t(length), source->bytes.size() - source->offset);
    std::memcpy(out, source->bytes.data() + source->offset, count);
    source->offset += count;
    return tmsize_t(count);
}

tmsize_t refuse_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_source(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<Source*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = source->offset;
    if (whence == SEEK_END) base = source->bytes.size();
    // Offsets past the end are allowed, as for a file: reads there return nothing.
    if (offset > UINT64_MAX - base) return toff_t(-1);
    source->offset = base + offset;
    return source->offset;
}

int close_source(thandle_t) { return 0; }
toff_t source_size(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
    auto* source = static_cast<Source*>(user_data);
    if (source->first_error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        source->first_error = text;
    }
    return 1;  // handled: nothing reaches standard error
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

orrisong::Status decode_tiff(std::span<const uint8_t> bytes, CoverCanvas& canvas) {
    Source source{bytes};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return orrisong::fail("tiff: out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxDecodedBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    // "m": no memory mapping of the source (it is memory already).
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("cover", "rm", &source, read_source, refuse_write,
                                                             seek_source, close_source, source_size, no_map,
                                                             no_unmap, options.get()));
    const auto failure = [&source](const char* fallback) {
        return orrisong::fail("tiff: " + (source.first_error.empty() ? std::string(fallback) : source.first_error));
    };
    if (!tiff) return failure("cannot open");

    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return failure("no image size");
    TRY_VOID(canvas.begin(width, height));
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), reason)) return orrisong::fail(std::string("tiff: ") + reason);

    std::vector<uint32_t> raster(size_t(width) * height);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
        return failure("cannot read the image");
    std::vector<uint8_t> row(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* abgr = &raster[size_t(y) * width];
        for (uint32_t x = 0; x < width; ++x) {
            row[size_t(x) * 4 + 0] = uint8_t(TIFFGetR(abgr[x]));
            row[size_t(x) * 4 + 1] = uint8_t(TIFFGetG(abgr[x]));
            row[size_t(x) * 4 + 2] = uint8_t(TIFFGetB(abgr[x]));
            row[size_t(x) * 4 + 3] = uint8_t(TIFFGetA(abgr[x]));
        }
        canvas.put_row(row.data());
    }
    return {};
}

}  // namespace skiffdeck::library::image
