// GIF covers through giflib: the first image of the file, at its own size, with its transparency.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/image_decoders.h"

namespace skiffdeck::library::image {
namespace {

struct MemoryReader {
    std::span<const uint8_t> bytes;
    // Never exceeds bytes.size(), because read_memory advances it only by what it copied; the
    // subtraction there relies on this.
    size_t offset = 0;
};

// A negative length counts as zero. Near the end fewer bytes than asked are returned, which is how
// giflib learns that the data ran out.
int read_memory(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const size_t count = std::min(size_t(std::max(length, 0)), reader->bytes.size() - reader->offset);
    std::memcpy(out, reader->bytes.data() + reader->offset, count);
    reader->offset += count;
    return int(count);
}

orrisong::Failure<orrisong::Error> gif_error(int code) {
    // giflib returns null for codes it does not know, and a std::string must not be built from
    // null.
    const char* text = GifErrorString(code);
    return orrisong::fail(std::string("gif: ") + (text ? text : "unknown error"));
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        // A deleter has no way to report an error, so the close result is dropped.
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// The transparent colour index a graphic control extension names, if any.
int transparent_index(const GifByteType* block) {
    // block[0] is the length of the data after it. Bit 0 of block[1] says whether the index in
    // block[4] counts: 4, 1, 0, 0, 7 gives 7. The -1 otherwise returned matches no palette entry.
    if (block && block[0] >= 4 && (block[1] & 0x01)) return block[4];
    return -1;
}

// Expects the record type just read to be an image descriptor. The size goes to the canvas before
// any pixel buffer is allocated.
orrisong::Status read_image(GifFileType* gif, int transparent, CoverCanvas& canvas) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& desc = gif->Image;
    if (desc.Width < 0 || desc.Height < 0) return orrisong::fail("gif: invalid image size");
    TRY_VOID(canvas.begin(uint32_t(desc.Width), uint32_t(desc.Height)));
    // The image's own colour table takes precedence over the file's shared one.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colours || !colours->Colors) return orrisong::fail("gif: no colour table");

    const uint32_t width = canvas.width(), height = canvas.height();
    // Index to RGBA; indices past the table (a damaged file) are transparent black.
    uint8_t palette[256][4] = {};
    for (int i = 0; i < std::min(colours->ColorCount, 256); ++i) {
        palette[i][0] = colours->Colors[i].Red;
        palette[i][1] = colours->Colors[i].Green;
        palette[i][2] = colours->Colors[i].Blue;
        palette[i][3] = i == transparent ? 0 : 255;
    }
    std::vector<uint8_t> rgba(size_t(width) * 4);
    // An index is one byte, so it cannot leave the 256-entry palette, however damaged the data.
    const auto put = [&](const GifPixelType* indices) {
        for (uint32_t x = 0; x < width; ++x) std::memcpy(&rgba[size_t(x) * 4], palette[indices[x]], 4);
        canvas.put_row(rgba.data());
    };

    if (!desc.Interlace) {
        std::vector<GifPixelType> line(width);
        for (uint32_t y = 0; y < height; ++y) {
            if (DGifGetLine(gif, line.data(), int(width)) == GIF_ERROR) return gif_error(gif->Error);
            put(line.data());
        }
        return {};
    }
    // Interlaced rows arrive in four passes; they are put in order once all are read.
    std::vector<GifPixelType> indices(size_t(width) * height);
    // With 10 rows the passes bring 0 8, then 4, then 2 6, then 1 3 5 7 9, so each row is filled
    // once. The canvas takes rows only from top to bottom, hence the full buffer.
    static constexpr uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = kStart[pass]; y < height; y += kStep[pass])
            if (DGifGetLine(gif, &indices[size_t(y) * width], int(width)) == GIF_ERROR) return gif_error(gif->Error);
    for (uint32_t y = 0; y < height; ++y) put(&indices[size_t(y) * width]);
    return {};
}

}  // namespace

orrisong::Status decode_gif(std::span<const uint8_t> bytes, CoverCanvas& canvas) {
    // Declared before gif so that it is destroyed after it: giflib holds its address until closed.
    MemoryReader reader{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_memory, &error));
    if (!gif) return gif_error(error);
    // Kept across records because the graphic control extension precedes the image it describes;
    // if several come first, the last one counts.
    int transparent = -1;
    while (true) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif->Error);
        switch (type) {
            case IMAGE_DESC_RECORD_TYPE:
                return read_image(gif.get(), transparent, canvas);
            case EXTENSION_RECORD_TYPE: {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return gif_error(gif->Error);
                // Must be read before the loop below, since fetching the next sub-block replaces
                // this one.
                if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparent_index(block);
                // The remaining sub-blocks have to be consumed until giflib gives null; only then
                // does the stream stand at the next record.
                while (block)
                    if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return gif_error(gif->Error);
                break;
            }
            case TERMINATE_RECORD_TYPE:
                return orrisong::fail("gif: no image");
            default:
                return orrisong::fail("gif: unexpected record");
        }
    }
}

}  // namespace skiffdeck::library::image
