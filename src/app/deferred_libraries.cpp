// The player's window libraries, opened when first called rather than linked (see DeferredLibrary in
// common/shared_library.h). Nothing on the way to a launch's first sound calls them: the font atlas
// (FreeType, stb's packer and rasteriser, through ImGui), the program icon and cover pictures (libpng,
// libjpeg, libwebp, giflib), the screenshot (stb's PNG writer) and the charset guess for legacy tags
// (uchardet), and the shaping of Indic scripts (HarfBuzz, with GLib and Graphite). Linked, they and what they pull in (15 shared objects, about 4,000 symbol lookups) were
// mapped and relocated before main on every launch. So are two of the engine's: the spectrum's FFT
// (KissFFT), made with the first block the spectrum analyses, and the WavPack block decoder, which
// only a WavPack track calls.
//
// Only the player's executable holds these forwarders; tests, tools and the update program link the
// libraries. A function added to the player's calls without a forwarder here links the library again
// (which costs start-up time, not correctness).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include <gif_lib.h>
#include <hb.h>
#include <jpeglib.h>
#include <kissfft/kiss_fftr.h>
#include <png.h>
#include <stb_image_write.h>
#include <stb_rect_pack.h>
#include <stb_truetype.h>
#include <uchardet/uchardet.h>
#include <wavpack/wavpack.h>
#include <webp/decode.h>

#include "common/shared_library.h"

namespace {
// The number in each of these names is the library's ABI version and must fit the headers included
// above, whose structs and signatures the callers are compiled with. For FreeType, both ways of
// starting are forwarded: FT_Init_FreeType with FT_Done_FreeType, and FT_New_Library with the
// caller's own FT_Memory, which starts without modules and so needs FT_Add_Default_Modules before
// a font can be opened. FT_New_Memory_Face doesn't copy the font, so its bytes must stay until
// FT_Done_Face. Embolden and oblique change the loaded glyph slot and belong between FT_Load_Glyph
// and FT_Render_Glyph.
orrisong::DeferredLibrary libfreetype("libfreetype.so.6");
// The forwarders below read a GIF record by record, in stream order: DGifGetRecordType tells what
// comes next, an image is then read with DGifGetImageDesc and DGifGetLine, and an extension with
// DGifGetExtension and DGifGetExtensionNext until the block pointer is null. These reading calls
// return GIF_ERROR, which is 0, on failure. DGifOpen returns null instead and puts its code in
// *error; GifErrorString may answer null for a code it doesn't know.
orrisong::DeferredLibrary libgif("libgif.so.7");
// The objects build on each other: blob, face, font. Each holds a reference to the one it was made
// from, so a caller may destroy its own blob right after hb_face_create. A buffer takes text as
// UTF-32 and needs its script and direction set before hb_shape, here by
// hb_buffer_guess_segment_properties. Shaping replaces the buffer's characters with glyphs: the
// codepoint field then holds a glyph index, and the glyph count can differ from the text length.
// The info and position arrays belong to the buffer and last until it is changed or destroyed.
orrisong::DeferredLibrary libharfbuzz("libharfbuzz.so.0");
// jpeg_create_decompress is a macro, so the forwarder carries the name of the function behind it,
// jpeg_CreateDecompress. The macro passes the header's JPEG_LIB_VERSION and the struct size, and
// the library raises an error when either differs from its own; headers for version 80 would
// therefore fail against this 62. The handlers set by jpeg_std_error end the process on a fatal
// error unless the caller replaces error_exit. jpeg_destroy_decompress may be called at any stage
// after creation, so it also serves when decoding is given up halfway.
orrisong::DeferredLibrary libjpeg("libjpeg.so.62");
// KissFFT is built once per sample type, and the "float" in the name must agree with
// kiss_fft_scalar in the header; with another build the same arrays would be read as the wrong
// type. kiss_fftr_alloc needs an even nfft and returns null otherwise. kiss_fftr reads nfft real
// samples and writes nfft / 2 + 1 complex values, so 1024 samples need room for 513.
orrisong::DeferredLibrary libkissfft("libkissfft-float.so.131");
// These three functions are libpng's simplified reading interface, which reports failure by
// returning 0 and leaving a message in the png_image, so callers need no setjmp.
// png_image_begin_read_from_memory reads the header; the caller then chooses a format and sizes
// its buffer before png_image_finish_read decodes into it. The memory given to the first call must
// stay valid until the second is done. png_image_free is for a read given up between the two.
orrisong::DeferredLibrary libpng("libpng16.so.16");
// One shared object serves three headers: the PNG writer, the rectangle packer and the TrueType
// rasteriser. The headers are included without their implementation macros, so they give
// declarations and the code comes from the library. Callers allocate the structs themselves, such
// as stbtt_fontinfo and stbrp_context, so header and library must agree on their layout.
// stbtt_InitFont keeps a pointer to the font data, and stbrp_init_target keeps the node array;
// both must outlive the work done with them. stbi_write_png returns 0 on failure, which
// write_capture in capture.cpp tests.
orrisong::DeferredLibrary libstb("libstb.so.0");
// A detector goes through a fixed order: uchardet_new, one or more calls of uchardet_handle_data,
// uchardet_data_end, and then uchardet_get_charset. handle_data returns nonzero on failure. The
// charset name is an empty string when no guess was reached, and it belongs to the detector, so it
// must be copied before uchardet_delete.
orrisong::DeferredLibrary libuchardet("libuchardet.so.0");
// WavpackOpenRawDecoder decodes blocks already in memory, with the correction data passed
// separately, and returns null with a text in the error buffer on failure. WavpackUnpackSamples
// counts samples per channel, while the buffer holds them interleaved: 1000 samples of a stereo
// track fill 2000 int32_t values. A return below the count asked for means that the data ran out.
orrisong::DeferredLibrary libwavpack("libwavpack.so.1");
// WebPGetFeatures is an inline function in the header that calls WebPGetFeaturesInternal with the
// header's ABI version, so the internal name is the one that needs a forwarder. WebPDecodeRGBAInto
// writes into the caller's buffer and returns null if decoding fails or the buffer is too small: a
// picture of 100 × 50 with a stride of 400 needs 20,000 bytes. Nothing is allocated for the
// caller, so no WebP free function is forwarded.
orrisong::DeferredLibrary libwebp("libwebp.so.7");
}  // namespace

extern "C" {

// Each entry gives the library object, the return type, the function name, the parameter list and
// the same parameters as call arguments. The parentheses round the two lists keep their commas
// from splitting them into more macro arguments. Parameter names are free, but both lists must
// keep the same order, because two swapped arguments of one type would still compile. The types
// must repeat the header's declaration, since C linkage allows no overloads. That linkage also
// gives the forwarders the plain symbol names the libraries' callers look for.
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, hb_blob_t*, hb_blob_create_from_file_or_fail, (const char* file_name),
                           (file_name))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, void, hb_blob_destroy, (hb_blob_t * blob), (blob))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, unsigned int, hb_blob_get_length, (hb_blob_t * blob), (blob))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, void, hb_buffer_add_utf32,
                           (hb_buffer_t * buffer, const uint32_t* text, int text_length, unsigned int item_offset,
                            int item_length),
                           (buffer, text, text_length, item_offset, item_length))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, hb_buffer_t*, hb_buffer_create, (), ())
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, void, hb_buffer_destroy, (hb_buffer_t * buffer), (buffer))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, hb_glyph_info_t*, hb_buffer_get_glyph_infos,
                           (hb_buffer_t * buffer, unsigned int* length), (buffer, length))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, hb_glyph_position_t*, hb_buffer_get_glyph_positions,
                           (hb_buffer_t * buffer, unsigned int* length), (buffer, length))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, void, hb_buffer_guess_segment_properties, (hb_buffer_t * buffer), (buffer))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, hb_face_t*, hb_face_create, (hb_blob_t * blob, unsigned int index),
                           (blob, index))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, void, hb_face_destroy, (hb_face_t * face), (face))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, unsigned int, hb_face_get_glyph_count, (const hb_face_t* face), (face))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, hb_font_t*, hb_font_create, (hb_face_t * face), (face))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, void, hb_font_destroy, (hb_font_t * font), (font))
ORRISONG_DEFERRED_FUNCTION(libharfbuzz, void, hb_shape,
                           (hb_font_t * font, hb_buffer_t* buffer, const hb_feature_t* features,
                            unsigned int num_features),
                           (font, buffer, features, num_features))

ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Activate_Size, (FT_Size size), (size))
ORRISONG_DEFERRED_FUNCTION(libfreetype, void, FT_Add_Default_Modules, (FT_Library library), (library))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Done_Face, (FT_Face face), (face))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Done_FreeType, (FT_Library library), (library))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Done_Library, (FT_Library library), (library))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_UInt, FT_Get_Char_Index, (FT_Face face, FT_ULong charcode), (face, charcode))
ORRISONG_DEFERRED_FUNCTION(libfreetype, void, FT_GlyphSlot_Embolden, (FT_GlyphSlot slot), (slot))
ORRISONG_DEFERRED_FUNCTION(libfreetype, void, FT_GlyphSlot_Oblique, (FT_GlyphSlot slot), (slot))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Init_FreeType, (FT_Library* library), (library))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Load_Glyph, (FT_Face face, FT_UInt glyph, FT_Int32 flags),
                           (face, glyph, flags))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_New_Library, (FT_Memory memory, FT_Library* library),
                           (memory, library))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_New_Memory_Face,
                           (FT_Library library, const FT_Byte* base, FT_Long size, FT_Long index, FT_Face* face),
                           (library, base, size, index, face))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_New_Size, (FT_Face face, FT_Size* size), (face, size))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Render_Glyph, (FT_GlyphSlot slot, FT_Render_Mode mode),
                           (slot, mode))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Request_Size, (FT_Face face, FT_Size_Request request),
                           (face, request))
ORRISONG_DEFERRED_FUNCTION(libfreetype, FT_Error, FT_Select_Charmap, (FT_Face face, FT_Encoding encoding),
                           (face, encoding))

ORRISONG_DEFERRED_FUNCTION(libgif, int, DGifCloseFile, (GifFileType* file, int* error), (file, error))
ORRISONG_DEFERRED_FUNCTION(libgif, int, DGifGetExtension, (GifFileType* file, int* code, GifByteType** extension),
                           (file, code, extension))
ORRISONG_DEFERRED_FUNCTION(libgif, int, DGifGetExtensionNext, (GifFileType* file, GifByteType** extension),
                           (file, extension))
ORRISONG_DEFERRED_FUNCTION(libgif, int, DGifGetImageDesc, (GifFileType* file), (file))
ORRISONG_DEFERRED_FUNCTION(libgif, int, DGifGetLine, (GifFileType* file, GifPixelType* line, int length),
                           (file, line, length))
ORRISONG_DEFERRED_FUNCTION(libgif, int, DGifGetRecordType, (GifFileType* file, GifRecordType* type), (file, type))
ORRISONG_DEFERRED_FUNCTION(libgif, GifFileType*, DGifOpen, (void* user, InputFunc read, int* error),
                           (user, read, error))
ORRISONG_DEFERRED_FUNCTION(libgif, const char*, GifErrorString, (int error), (error))

ORRISONG_DEFERRED_FUNCTION(libjpeg, void, jpeg_CreateDecompress, (j_decompress_ptr info, int version, size_t size),
                           (info, version, size))
ORRISONG_DEFERRED_FUNCTION(libjpeg, void, jpeg_destroy_decompress, (j_decompress_ptr info), (info))
ORRISONG_DEFERRED_FUNCTION(libjpeg, void, jpeg_mem_src,
                           (j_decompress_ptr info, const unsigned char* bytes, unsigned long size),
                           (info, bytes, size))
ORRISONG_DEFERRED_FUNCTION(libjpeg, int, jpeg_read_header, (j_decompress_ptr info, boolean require_image),
                           (info, require_image))
ORRISONG_DEFERRED_FUNCTION(libjpeg, JDIMENSION, jpeg_read_scanlines,
                           (j_decompress_ptr info, JSAMPARRAY lines, JDIMENSION count), (info, lines, count))
ORRISONG_DEFERRED_FUNCTION(libjpeg, boolean, jpeg_start_decompress, (j_decompress_ptr info), (info))
ORRISONG_DEFERRED_FUNCTION(libjpeg, struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr* errors),
                           (errors))

ORRISONG_DEFERRED_FUNCTION(libkissfft, kiss_fftr_cfg, kiss_fftr_alloc,
                           (int nfft, int inverse_fft, void* mem, size_t* lenmem), (nfft, inverse_fft, mem, lenmem))
ORRISONG_DEFERRED_FUNCTION(libkissfft, void, kiss_fftr,
                           (kiss_fftr_cfg cfg, const kiss_fft_scalar* timedata, kiss_fft_cpx* freqdata),
                           (cfg, timedata, freqdata))

ORRISONG_DEFERRED_FUNCTION(libpng, int, png_image_begin_read_from_memory,
                           (png_imagep image, png_const_voidp memory, size_t size), (image, memory, size))
ORRISONG_DEFERRED_FUNCTION(libpng, int, png_image_finish_read,
                           (png_imagep image, png_const_colorp background, void* buffer, png_int_32 stride,
                            void* colormap),
                           (image, background, buffer, stride, colormap))
ORRISONG_DEFERRED_FUNCTION(libpng, void, png_image_free, (png_imagep image), (image))

ORRISONG_DEFERRED_FUNCTION(libstb, int, stbi_write_png,
                           (char const* file, int w, int h, int comp, const void* data, int stride),
                           (file, w, h, comp, data, stride))
ORRISONG_DEFERRED_FUNCTION(libstb, void, stbrp_init_target,
                           (stbrp_context* context, int width, int height, stbrp_node* nodes, int count),
                           (context, width, height, nodes, count))
ORRISONG_DEFERRED_FUNCTION(libstb, int, stbrp_pack_rects, (stbrp_context* context, stbrp_rect* rects, int count),
                           (context, rects, count))
ORRISONG_DEFERRED_FUNCTION(libstb, int, stbtt_FindGlyphIndex, (const stbtt_fontinfo* info, int codepoint),
                           (info, codepoint))
ORRISONG_DEFERRED_FUNCTION(libstb, int, stbtt_GetFontOffsetForIndex, (const unsigned char* data, int index),
                           (data, index))
ORRISONG_DEFERRED_FUNCTION(libstb, void, stbtt_GetFontVMetrics,
                           (const stbtt_fontinfo* info, int* ascent, int* descent, int* gap),
                           (info, ascent, descent, gap))
ORRISONG_DEFERRED_FUNCTION(libstb, void, stbtt_GetGlyphBitmapBoxSubpixel,
                           (const stbtt_fontinfo* info, int glyph, float scale_x, float scale_y, float shift_x,
                            float shift_y, int* x0, int* y0, int* x1, int* y1),
                           (info, glyph, scale_x, scale_y, shift_x, shift_y, x0, y0, x1, y1))
ORRISONG_DEFERRED_FUNCTION(libstb, void, stbtt_GetPackedQuad,
                           (const stbtt_packedchar* chars, int pw, int ph, int index, float* x, float* y,
                            stbtt_aligned_quad* quad, int align_to_integer),
                           (chars, pw, ph, index, x, y, quad, align_to_integer))
ORRISONG_DEFERRED_FUNCTION(libstb, int, stbtt_InitFont, (stbtt_fontinfo* info, const unsigned char* data, int offset),
                           (info, data, offset))
ORRISONG_DEFERRED_FUNCTION(libstb, int, stbtt_PackBegin,
                           (stbtt_pack_context* context, unsigned char* pixels, int width, int height, int stride,
                            int padding, void* alloc_context),
                           (context, pixels, width, height, stride, padding, alloc_context))
ORRISONG_DEFERRED_FUNCTION(libstb, void, stbtt_PackEnd, (stbtt_pack_context* context), (context))
ORRISONG_DEFERRED_FUNCTION(libstb, int, stbtt_PackFontRangesRenderIntoRects,
                           (stbtt_pack_context* context, const stbtt_fontinfo* info, stbtt_pack_range* ranges,
                            int range_count, stbrp_rect* rects),
                           (context, info, ranges, range_count, rects))
ORRISONG_DEFERRED_FUNCTION(libstb, float, stbtt_ScaleForMappingEmToPixels, (const stbtt_fontinfo* info, float pixels),
                           (info, pixels))
ORRISONG_DEFERRED_FUNCTION(libstb, float, stbtt_ScaleForPixelHeight, (const stbtt_fontinfo* info, float pixels),
                           (info, pixels))

ORRISONG_DEFERRED_FUNCTION(libuchardet, void, uchardet_data_end, (uchardet_t detector), (detector))
ORRISONG_DEFERRED_FUNCTION(libuchardet, void, uchardet_delete, (uchardet_t detector), (detector))
ORRISONG_DEFERRED_FUNCTION(libuchardet, const char*, uchardet_get_charset, (uchardet_t detector), (detector))
ORRISONG_DEFERRED_FUNCTION(libuchardet, int, uchardet_handle_data, (uchardet_t detector, const char* data, size_t size),
                           (detector, data, size))
ORRISONG_DEFERRED_FUNCTION(libuchardet, uchardet_t, uchardet_new, (void), ())

ORRISONG_DEFERRED_FUNCTION(libwavpack, WavpackContext*, WavpackCloseFile, (WavpackContext * context), (context))
ORRISONG_DEFERRED_FUNCTION(libwavpack, int, WavpackGetNumChannels, (WavpackContext * context), (context))
ORRISONG_DEFERRED_FUNCTION(libwavpack, int, WavpackGetNumErrors, (WavpackContext * context), (context))
ORRISONG_DEFERRED_FUNCTION(libwavpack, WavpackContext*, WavpackOpenRawDecoder,
                           (void* main_data, int32_t main_size, void* corr_data, int32_t corr_size, int16_t version,
                            char* error, int flags, int norm_offset),
                           (main_data, main_size, corr_data, corr_size, version, error, flags, norm_offset))
ORRISONG_DEFERRED_FUNCTION(libwavpack, uint32_t, WavpackUnpackSamples,
                           (WavpackContext * context, int32_t* buffer, uint32_t samples), (context, buffer, samples))

ORRISONG_DEFERRED_FUNCTION(libwebp, uint8_t*, WebPDecodeRGBAInto,
                           (const uint8_t* data, size_t size, uint8_t* output, size_t output_size, int stride),
                           (data, size, output, output_size, stride))
ORRISONG_DEFERRED_FUNCTION(libwebp, VP8StatusCode, WebPGetFeaturesInternal,
                           (const uint8_t* data, size_t size, WebPBitstreamFeatures* features, int version),
                           (data, size, features, version))

}  // extern "C"
