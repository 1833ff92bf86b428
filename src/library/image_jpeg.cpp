// JPEG covers through libjpeg-turbo, decoded row by row straight into the canvas.
//
// libjpeg reports fatal errors through a callback that must not return: it jumps back to decode()
// with longjmp. Only libjpeg's own C frames and the callbacks below lie between the jump and its
// target, so no C++ destructor is skipped; everything decode() owns lives in the Decoder object,
// which outlives the jump.
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "library/image_decoders.h"

namespace skiffdeck::library::image {
namespace {

// A progressive file may carry any number of scans, each a pass over the whole picture: a few
// hundred bytes of scans could keep the worker busy for minutes. Real files have at most a few dozen.
constexpr int kMaxScans = 256;
// Progressive and multi-scan files keep the whole picture's coefficients in memory: bounded like
// the decoded picture itself.
constexpr long kMaxJpegMemory = long(kMaxDecodedBytes);

struct Errors {
    jpeg_error_mgr manager;  // first: libjpeg hands the callbacks a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jump_with_message(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    cinfo->err->format_message(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_error(j_common_ptr cinfo) { jump_with_message(cinfo); }

// Warnings are dropped (many real covers carry a few stray bytes), except the end of the data in
// the middle of the picture: libjpeg would fill the rest with grey and call it a success.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jump_with_message(cinfo);
}

void on_output(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        auto* errors = reinterpret_cast<Errors*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxScans);
        std::longjmp(errors->jump, 1);
    }
}

// Adobe's CMYK files store the inks inverted; others store them as they are.
void cmyk_to_rgba(const uint8_t* cmyk, uint8_t* rgba, uint32_t width, bool inverted) {
    for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
            rgba[c] = uint8_t((ink * k + 127) / 255);
        }
        rgba[3] = 255;
    }
}

class Decoder {
public:
    explicit Decoder(CoverCanvas& canvas) : canvas_(canvas) {
        info_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = on_error;
        errors_.manager.emit_message = on_message;
        errors_.manager.output_message = on_output;
        progress_.progress_monitor = on_progress;
    }
    ~Decoder() {
        if (created_) jpeg_destroy_decompress(&info_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    orrisong::Status decode(std::span<const uint8_t> bytes) {
        if (setjmp(errors_.jump)) return orrisong::fail(std::string("jpeg: ") + errors_.message);
        jpeg_create_decompress(&info_);
        created_ = true;
        info_.mem->max_memory_to_use = kMaxJpegMemory;
        info_.progress = &progress_;
        jpeg_mem_src(&info_, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info_, TRUE);
        if (auto size = canvas_.begin(info_.image_width, info_.image_height); !size) return size;

        const bool cmyk = info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
        info_.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        jpeg_start_decompress(&info_);
        if (info_.output_width != canvas_.width() || info_.output_height != canvas_.height() ||
            info_.output_components != 4)
            return orrisong::fail("jpeg: unexpected output layout");
        row_.resize(size_t(info_.output_width) * 4);
        if (cmyk) rgba_.resize(row_.size());
        while (info_.output_scanline < info_.output_height) {
            JSAMPROW rows[1] = {row_.data()};
            if (jpeg_read_scanlines(&info_, rows, 1) != 1) return orrisong::fail("jpeg: no row decoded");
            if (cmyk) {
                cmyk_to_rgba(row_.data(), rgba_.data(), info_.output_width, info_.saw_Adobe_marker);
                canvas_.put_row(rgba_.data());
            } else {
                canvas_.put_row(row_.data());
            }
        }
        // Whatever follows the last row (a missing end marker, trailing bytes) does not matter.
        return {};
    }

private:
    CoverCanvas& canvas_;
    jpeg_decompress_struct info_{};
    Errors errors_{};
    jpeg_progress_mgr progress_{};
    bool created_ = false;
    std::vector<uint8_t> row_, rgba_;
};

}  // namespace

orrisong::Status decode_jpeg(std::span<const uint8_t> bytes, CoverCanvas& canvas) {
    Decoder decoder(canvas);
    return decoder.decode(bytes);
}

}  // namespace skiffdeck::library::image
