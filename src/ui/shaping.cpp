/*
 * Turns letters of scripts that need shaping into code points that each stand for one positioned
 * HarfBuzz glyph, so that text can still be handled one code point at a time. shape_runs cuts the
 * text into runs of one script face, shapes each and writes the code points back; shaped_glyph
 * later resolves such a code point to its font file, glyph and position. Both go through one
 * process-wide Shaper, whose mutex guards the fonts and the glyph table. That table only grows, so
 * a code point once given out keeps its meaning.
 */
#include "ui/shaping.h"

#include <hb.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "common/log.h"
#include "ui/display_text.h"
#include "ui/fonts.h"

namespace skiffdeck::ui {
namespace {

namespace log = orrisong::log;

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
// Both ends of the range are usable, hence the 1. This is how many different glyphs can be given
// out in all.
constexpr size_t kShapedCodePoints = kLastShapedCodePoint - kFirstShapedCodePoint + 1;
// Longer runs are left as they are (no word is near it; HarfBuzz counts in int).
constexpr size_t kMaxRunLength = 4096;

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// The face that shapes the code point: its entry in kScriptFaces, among the shaped scripts.
const ScriptFace* script_face(char32_t c) {
    if (!shaped_script(c)) return nullptr;
    for (const ScriptFace& face : kScriptFaces)
        if (in(c, face.first, face.last)) return &face;
    return nullptr;
}

// Owns the HarfBuzz font. It is held by unique_ptr and not copied, as a copy would destroy the
// handle twice.
struct Font {
    hb_font_t* handle = nullptr;  // null: the file is missing or not a font
    ~Font() {
        if (handle) hb_font_destroy(handle);
    }
};

// The public methods take the lock and the private ones rely on it being held; the mutex is not
// recursive, so they must not call back into the public ones.
class Shaper {
public:
    void shape(std::u32string& text) {
        std::lock_guard lock(mutex_);
        std::u32string out;
        out.reserve(text.size());
        size_t i = 0;
        while (i < text.size()) {
            const char32_t c = text[i];
            const ScriptFace* face = script_face(c);
            if (!face) {
                // Private-use input could pass for a glyph given out here, so it is replaced. For
                // the same reason a text must be shaped only once: a second pass would replace its
                // glyphs too.
                out.push_back(private_use(c) ? kReplacementCharacter : c);
                ++i;
                continue;
            }
            // The run: the script's letters, and the joiners that steer its forms.
            size_t end = i + 1;
            // Faces are compared by their address in kScriptFaces, so a letter of another entry, a
            // space or a Latin letter ends the run. A joiner continues a run but cannot start one.
            while (end < text.size() && (script_face(text[end]) == face || text[end] == kZeroWidthJoiner ||
                                         text[end] == kZeroWidthNonJoiner))
                ++end;
            const std::u32string_view run(text.data() + i, end - i);
            if (!shape_run(*face, run, out)) out.append(run);
            i = end;
        }
        text = std::move(out);
    }

    std::optional<ShapedGlyph> glyph(char32_t code_point) {
        std::lock_guard lock(mutex_);
        // The subtraction is unsigned: a code point below the first shaped one wraps to a huge
        // index and is refused as well.
        if (!private_use(code_point) || code_point - kFirstShapedCodePoint >= glyphs_.size()) return std::nullopt;
        return glyphs_[code_point - kFirstShapedCodePoint];
    }

    void set_dir(std::string dir) {
        std::lock_guard lock(mutex_);
        // Remembered failures go too, so a file missing from the old directory is looked for in
        // the new one.
        if (dir != dir_) fonts_.clear();  // given out code points keep their glyphs
        dir_ = std::move(dir);
    }

private:
    hb_font_t* font(std::string_view file) {
        auto& slot = fonts_[std::string(file)];
        // An empty slot means not tried yet. A Font with a null handle means tried and failed, so
        // the file is read and the warning logged only once.
        if (slot) return slot->handle;
        slot = std::make_unique<Font>();
        const std::string path = dir_ + "/" + std::string(file);
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
        if (!blob) return nullptr;  // fonts-noto-core lacks it: the letters are drawn one by one
        if (hb_blob_get_length(blob) <= kMaxScriptFontBytes) {
            hb_face_t* face = hb_face_create(blob, 0);
            // hb_face_create returns a face even for data that is no font; the glyph count tells
            // them apart. The font keeps its own reference to the face, and the face to the blob,
            // so both can be released below.
            if (hb_face_get_glyph_count(face) > 0) slot->handle = hb_font_create(face);
            hb_face_destroy(face);
        }
        hb_blob_destroy(blob);
        if (!slot->handle) log::warn(kThemeTarget, "script font unreadable, skipped", {{"path", path}});
        return slot->handle;
    }

    // Appends the run's glyphs as code points; false, with nothing appended, when it cannot.
    bool shape_run(const ScriptFace& face, std::u32string_view run, std::u32string& out) {
        if (run.size() > kMaxRunLength) return false;
        hb_font_t* hb_font = font(face.file);
        if (!hb_font) return false;
        hb_buffer_t* buffer = hb_buffer_create();
        // Each letter's cluster value is its index in the run, which is what leads from a glyph
        // back to a letter below.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(run.data()), int(run.size()), 0, int(run.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(hb_font, buffer, nullptr, 0);
        unsigned int count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        // Collected apart from `out`, so that a failure halfway leaves nothing of the run behind.
        std::u32string shaped;
        bool ok = count > 0;
        for (unsigned int g = 0; ok && g < count; ++g) {
            const ShapedGlyph glyph{face.file,
                                    infos[g].codepoint,
                                    positions[g].x_advance,
                                    positions[g].x_offset,
                                    positions[g].y_offset,
                                    infos[g].cluster < run.size() ? run[infos[g].cluster] : run.front()};
            if (glyph.glyph == 0) {
                shaped.push_back(kReplacementCharacter);  // the face has no glyph for it
                continue;
            }
            // Position is part of the key: the same glyph with another offset or advance gets a
            // code point of its own, while an exact repeat shares one.
            const auto key = std::make_tuple(std::string(glyph.file), glyph.glyph, glyph.x_advance, glyph.x_offset,
                                             glyph.y_offset);
            auto found = code_points_.find(key);
            if (found == code_points_.end()) {
                if (glyphs_.size() >= kShapedCodePoints) {
                    ok = false;  // all given out: the run keeps its letters
                    break;
                }
                // The number is taken before the push_back, which keeps code point minus
                // kFirstShapedCodePoint equal to the index: with 3 glyphs stored, the next gets
                // first + 3 and lands at index 3.
                found = code_points_.emplace(key, char32_t(kFirstShapedCodePoint + glyphs_.size())).first;
                glyphs_.push_back(glyph);
            }
            shaped.push_back(found->second);
        }
        // `infos` and `positions` point into the buffer, so it is freed only after the loop, which
        // leaves by break rather than return.
        hb_buffer_destroy(buffer);
        if (ok) out.append(shaped);
        return ok;
    }

    std::mutex mutex_;
    std::string dir_{kScriptFontDir};
    std::map<std::string, std::unique_ptr<Font>, std::less<>> fonts_;
    std::map<std::tuple<std::string, uint32_t, int32_t, int32_t, int32_t>, char32_t> code_points_;
    std::vector<ShapedGlyph> glyphs_;  // by code point, from kFirstShapedCodePoint
};

Shaper& shaper() {
    static Shaper instance;
    return instance;
}

}  // namespace

// The Unicode blocks from Devanagari to Sinhala, and Devanagari Extended.
bool shaped_script(char32_t c) { return in(c, 0x0900, 0x0DFF) || in(c, 0xA8E0, 0xA8FF); }

void shape_runs(std::u32string& text) { shaper().shape(text); }

std::optional<ShapedGlyph> shaped_glyph(char32_t code_point) { return shaper().glyph(code_point); }

// Affects later shaping only; texts already shaped are not redone.
void set_shaping_font_dir(std::string dir) { shaper().set_dir(std::move(dir)); }

}  // namespace skiffdeck::ui
