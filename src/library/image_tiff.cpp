// TIFF covers through libtiff: the first directory, converted by libtiff's RGBA reader. libtiff is
// opened when the first TIFF cover is decoded (see common/shared_library.h): it pulls in five
// compression libraries that nothing else uses, and few covers are TIFF.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/shared_library.h"
#include "library/image_decoders.h"

namespace skiffdeck::library::image {
namespace {

// The libtiff functions this decoder calls; types and constants come from its header.
struct Tiff {
    // decltype does not evaluate its operand, so naming the functions here takes their exact types
    // without creating a link-time reference to libtiff.
    decltype(&TIFFOpenOptionsAlloc) open_options_alloc;
    decltype(&TIFFOpenOptionsFree) open_options_free;
    decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) open_options_set_max_single_mem_alloc;
    decltype(&TIFFOpenOptionsSetErrorHandlerExtR) open_options_set_error_handler;
    decltype(&TIFFOpenOptionsSetWarningHandlerExtR) open_options_set_warning_handler;
    decltype(&TIFFClientOpenExt) client_open;
    decltype(&TIFFClose) close;
    decltype(&TIFFGetField) get_field;
    decltype(&TIFFRGBAImageOK) rgba_image_ok;
    decltype(&TIFFReadRGBAImageOriented) read_rgba_image_oriented;
};

// One missing function fails the whole table, so the decoder never has to test a pointer before
// calling it.
orrisong::Result<Tiff> resolve_tiff(const orrisong::SharedLibrary& library) {
    Tiff t{};
    TRY_VOID(library.resolve(t.open_options_alloc, "TIFFOpenOptionsAlloc"));
    TRY_VOID(library.resolve(t.open_options_free, "TIFFOpenOptionsFree"));
    TRY_VOID(library.resolve(t.open_options_set_max_single_mem_alloc, "TIFFOpenOptionsSetMaxSingleMemAlloc"));
    TRY_VOID(library.resolve(t.open_options_set_error_handler, "TIFFOpenOptionsSetErrorHandlerExtR"));
    TRY_VOID(library.resolve(t.open_options_set_warning_handler, "TIFFOpenOptionsSetWarningHandlerExtR"));
    TRY_VOID(library.resolve(t.client_open, "TIFFClientOpenExt"));
    TRY_VOID(library.resolve(t.close, "TIFFClose"));
    TRY_VOID(library.resolve(t.get_field, "TIFFGetField"));
    TRY_VOID(library.resolve(t.rgba_image_ok, "TIFFRGBAImageOK"));
    TRY_VOID(library.resolve(t.read_rgba_image_oriented, "TIFFReadRGBAImageOriented"));
    return t;
}

// Shared by the I/O callbacks and the message handlers through a plain pointer, so it has to
// outlive the TIFF handle.
struct Source {
    std::span<const uint8_t> bytes;
    uint64_t offset = 0;
    std::string first_error;  // libtiff's first complaint, for the error text
};

tmsize_t read_source(thandle_t handle, void* out, tmsize_t length) {
    auto* source = static_cast<Source*>(handle);
    // A seek may have left the offset past the end, so this is tested before the subtraction
    // below, which would otherwise wrap.
    if (length <= 0 || source->offset >= source->bytes.size()) return 0;
    const size_t count = std::min<uint64_t>(uint64_t(length), source->bytes.size() - source->offset);
    std::memcpy(out, source->bytes.data() + source->offset, count);
    source->offset += count;
    return tmsize_t(count);
}

// The file is opened for reading only, but libtiff still expects a write callback; this one
// reports failure.
tmsize_t refuse_write(thandle_t, void*, tmsize_t) { return -1; }

// SEEK_SET leaves the base at zero. A sum that would pass 2^64 - 1 is refused, and the position
// then stays where it was.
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

// Nothing to release: the bytes belong to the caller of the decoder.
int close_source(thandle_t) { return 0; }
toff_t source_size(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
// Zero tells libtiff that mapping is unavailable, so it goes through read_source.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// Keeps only the first message, cut to 255 characters if longer; later ones do not replace it.
int on_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
    auto* source = static_cast<Source*>(user_data);
    if (source->first_error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        source->first_error = text;
    }
    return 1;  // handled: nothing reaches standard error
}

// Returning 1 marks the warning as handled, so it is dropped without affecting the decode.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    // The close function is known only at run time, so the deleter carries the table, which must
    // stay valid until the handle is gone.
    const Tiff* api;
    void operator()(TIFF* tiff) const { api->close(tiff); }
};
struct OptionsFree {
    const Tiff* api;
    void operator()(TIFFOpenOptions* options) const { api->open_options_free(options); }
};

}  // namespace

orrisong::Status decode_tiff(std::span<const uint8_t> bytes, CoverCanvas& canvas) {
    return decode_tiff_from(std::string(kTiffLibrary), bytes, canvas);
}

// Goes from library to options to open handle, then asks for the size, lets the canvas judge it,
// and only then allocates and reads the raster. The whole picture is decoded before the first row
// is put, so a read failure delivers none.
orrisong::Status decode_tiff_from(const std::string& library, std::span<const uint8_t> bytes, CoverCanvas& canvas) {
    auto loaded = orrisong::load_once<Tiff>(library, resolve_tiff);
    if (!loaded) return orrisong::fail("tiff: " + loaded.error().text());
    const Tiff& api = **loaded;
    // Declared before the handle, and so destroyed after it: closing the handle may still call
    // back with this address.
    Source source{bytes};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(api.open_options_alloc(), OptionsFree{&api});
    if (!options) return orrisong::fail("tiff: out of memory");
    // Limits each single allocation by libtiff, whose sizes can come from tags in the file; it is
    // not a limit on the total.
    api.open_options_set_max_single_mem_alloc(options.get(), tmsize_t(kMaxDecodedBytes));
    api.open_options_set_error_handler(options.get(), on_error, &source);
    api.open_options_set_warning_handler(options.get(), on_warning, &source);
    // "m": no memory mapping of the source (it is memory already).
    std::unique_ptr<TIFF, TiffCloser> tiff(api.client_open("cover", "rm", &source, read_source, refuse_write,
                                                           seek_source, close_source, source_size, no_map,
                                                           no_unmap, options.get()),
                                           TiffCloser{&api});
    // Prefers libtiff's own first message, which names the cause; the fallback serves when a call
    // failed without one.
    const auto failure = [&source](const char* fallback) {
        return orrisong::fail("tiff: " + (source.first_error.empty() ? std::string(fallback) : source.first_error));
    };
    if (!tiff) return failure("cannot open");

    uint32_t width = 0, height = 0;
    // TIFFGetField is variadic, so the compiler cannot check these pointers: both tags store a
    // uint32_t and the variables must keep that type.
    if (!api.get_field(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !api.get_field(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return failure("no image size");
    TRY_VOID(canvas.begin(width, height));
    // 1024 characters is the size libtiff requires for this buffer; it explains there why its RGBA
    // reader cannot convert the picture.
    char reason[1024] = {};
    if (!api.rgba_image_ok(tiff.get(), reason)) return orrisong::fail(std::string("tiff: ") + reason);

    // One 32-bit word per pixel. The cast comes before the product so that it is not computed in
    // 32 bits.
    std::vector<uint32_t> raster(size_t(width) * height);
    // The top-left orientation makes raster row 0 the top row, as the canvas needs. The final 1
    // stops at the first read error instead of carrying on with a partly filled raster.
    if (!api.read_rgba_image_oriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
        return failure("cannot read the image");
    std::vector<uint8_t> row(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* abgr = &raster[size_t(y) * width];
        for (uint32_t x = 0; x < width; ++x) {
            // The macros take bytes from the word's value, red lowest, so this holds for either
            // machine byte order: 0xff336699 becomes 99 66 33 ff.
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
