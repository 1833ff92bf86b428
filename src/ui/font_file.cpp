/*
 * Parses just enough of a font file to tell whether it is one, how many faces it holds and which
 * face bears a given family name. Each public function wraps the bytes in a view and goes through
 * the same face lookup, which turns a face index into the file offset of that face's table
 * directory. The name search starts from that offset, walks the directory to the naming table and
 * compares the decoded strings. Nothing is kept between calls, and the bytes are only borrowed.
 */
#include "ui/font_file.h"

#include <string>

#include "text_encoding/utf8.h"

namespace skiffdeck::ui::font_file {
namespace {

using orrisong::fail;

// Packs four characters in file order, so the result compares directly with a big-endian read:
// tag("ttcf") is 0x74746366.
constexpr uint32_t tag(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kTrueType = 0x00010000;
constexpr uint32_t kAppleTrueType = tag("true");
constexpr uint32_t kOpenTypeCff = tag("OTTO");
constexpr uint32_t kCollection = tag("ttcf");

constexpr size_t kOffsetTableSize = 12;
constexpr size_t kTableRecordSize = 16;
constexpr size_t kNameRecordSize = 12;

bool is_face_signature(uint32_t signature) {
    return signature == kTrueType || signature == kAppleTrueType || signature == kOpenTypeCff;
}

// Big-endian reads that report a read past the end instead of making it.
struct Bytes {
    std::span<const uint8_t> data;

    // Subtracts rather than adding offset and length, so that no sum can wrap. An empty range
    // right at the end counts as inside.
    bool has(uint64_t offset, uint64_t length) const {
        return offset <= data.size() && length <= data.size() - offset;
    }
    // Neither read checks its bounds: the caller must have established the range with has() or
    // through the minimum file size.
    uint16_t u16(uint64_t offset) const { return uint16_t((data[offset] << 8) | data[offset + 1]); }
    uint32_t u32(uint64_t offset) const {
        return (uint32_t(data[offset]) << 24) | (uint32_t(data[offset + 1]) << 16) |
               (uint32_t(data[offset + 2]) << 8) | uint32_t(data[offset + 3]);
    }
};

// The offset of face `index`'s offset table, checked to lie inside the file with a face signature.
Result<uint64_t> face_offset(Bytes in, uint32_t index) {
    // This minimum also covers the unchecked reads at 0 and 8 below.
    if (in.data.size() < kMinimumFontSize) return fail("font: file too short");
    const uint32_t signature = in.u32(0);
    if (is_face_signature(signature)) {
        if (index != 0) return fail("font: no such face");
        return uint64_t{0};
    }
    if (signature != kCollection) return fail("font: unknown signature");
    const uint32_t count = in.u32(8);
    if (count == 0) return fail("font: collection without faces");
    if (index >= count) return fail("font: no such face");
    // Face offsets are four bytes each after a 12-byte header: index 1 is read from bytes 16 to
    // 19, so a 16-byte file fails the next check for it.
    const uint64_t slot = 12 + uint64_t{index} * 4;
    if (!in.has(slot, 4)) return fail("font: face offset outside the file");
    const uint64_t offset = in.u32(slot);
    if (!in.has(offset, kOffsetTableSize)) return fail("font: face offset outside the file");
    if (!is_face_signature(in.u32(offset))) return fail("font: face with unknown signature");
    return offset;
}

// Whether the face's naming table has `family` as its family (1) or typographic family (16) name.
bool has_family_name(Bytes in, uint64_t face, std::string_view family) {
    const uint16_t tables = in.u16(face + 4);
    const uint64_t records = face + kOffsetTableSize;
    if (!in.has(records, uint64_t{tables} * kTableRecordSize)) return false;
    for (uint16_t t = 0; t < tables; ++t) {
        const uint64_t record = records + uint64_t{t} * kTableRecordSize;
        if (in.u32(record) != tag("name")) continue;
        // Table offsets count from the start of the file, even inside a collection, so the face's
        // own offset is not added.
        const uint64_t table = in.u32(record + 8);
        if (!in.has(table, 6)) return false;
        const uint16_t count = in.u16(table + 2);
        const uint64_t strings = table + in.u16(table + 4);
        if (!in.has(table + 6, uint64_t{count} * kNameRecordSize)) return false;
        for (uint16_t n = 0; n < count; ++n) {
            const uint64_t name = table + 6 + uint64_t{n} * kNameRecordSize;
            const uint16_t platform = in.u16(name);
            const uint16_t name_id = in.u16(name + 6);
            const uint16_t length = in.u16(name + 8);
            const uint64_t start = strings + in.u16(name + 10);
            // A string that runs outside the file is passed over alone; later records can still
            // match.
            if ((name_id != 1 && name_id != 16) || !in.has(start, length)) continue;
            auto text = in.data.subspan(start, length);
            std::string decoded;
            if (platform == 0 || platform == 3) {  // Unicode and Windows: UTF-16, big-endian
                orrisong::text_encoding::append_utf16_lossy(decoded, text, true);
            } else if (platform == 1) {  // Macintosh: Roman, whose lower half is ASCII
                decoded.assign(text.begin(), text.end());
            } else {
                continue;
            }
            // The match is exact, including case, and a record in whichever language will do.
            if (decoded == family) return true;
        }
        return false;
    }
    return false;
}

}  // namespace

Status check_font(std::span<const uint8_t> bytes) {
    // Only face 0 is examined, so later faces of a collection may still be damaged.
    auto offset = face_offset(Bytes{bytes}, 0);
    if (!offset) return std::move(offset).take_failure();
    return {};
}

Result<uint32_t> face_count(std::span<const uint8_t> bytes) {
    TRY_VOID(check_font(bytes));
    return Bytes{bytes}.u32(0) == kCollection ? Bytes{bytes}.u32(8) : 1u;
}

Result<uint32_t> find_face(std::span<const uint8_t> bytes, std::string_view family) {
    TRY(uint32_t count, face_count(bytes));
    // A count larger than the offsets the file can hold is a damaged header: look only at those.
    const uint64_t offsets_in_file = (bytes.size() - 12) / 4;
    // The size is at least 16 here, so the limit is at least 1 and a single font keeps its one
    // face.
    if (count > offsets_in_file) count = static_cast<uint32_t>(offsets_in_file);
    for (uint32_t index = 0; index < count; ++index) {
        auto offset = face_offset(Bytes{bytes}, index);
        // A face with a bad offset or signature is skipped, not reported, so the faces after it
        // can still be found.
        if (offset && has_family_name(Bytes{bytes}, *offset, family)) return index;
    }
    return fail("font: no face named " + std::string(family));
}

}  // namespace skiffdeck::ui::font_file
