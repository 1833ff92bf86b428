// Font files built as bytes for tests: only the headers and the naming table the checks read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace font_bytes {

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
inline void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}

// One face starting at `base` in a file: an "OTTO" offset table with a single "name" table that holds
// the family name (entry 1) in UTF-16 for the Windows platform.
inline std::vector<uint8_t> face(const std::string& family, uint32_t base = 0) {
    std::vector<uint8_t> out;
    put32(out, 0x4F54544F);  // "OTTO"
    put16(out, 1);           // one table
    put16(out, 16);
    put16(out, 0);
    put16(out, 0);
    const uint32_t name_table = base + 12 + 16;
    put32(out, 0x6E616D65);  // "name"
    put32(out, 0);
    put32(out, name_table);
    put32(out, uint32_t(6 + 12 + family.size() * 2));
    put16(out, 0);   // format
    put16(out, 1);   // one record
    put16(out, 18);  // strings start after the header and the record
    put16(out, 3);   // Windows
    put16(out, 1);   // Unicode BMP
    put16(out, 0x409);
    put16(out, 1);   // family name
    put16(out, uint16_t(family.size() * 2));
    put16(out, 0);
    for (char c : family) put16(out, uint8_t(c));
    return out;
}

// A collection of faces with the given family names, laid out one after the other.
inline std::vector<uint8_t> collection(const std::vector<std::string>& families) {
    std::vector<uint8_t> out;
    put32(out, 0x74746366);  // "ttcf"
    put32(out, 0x00010000);
    put32(out, uint32_t(families.size()));
    const size_t table = out.size();
    for (size_t i = 0; i < families.size(); ++i) put32(out, 0);
    for (size_t i = 0; i < families.size(); ++i) {
        set32(out, table + i * 4, uint32_t(out.size()));
        auto f = face(families[i], uint32_t(out.size()));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

}  // namespace font_bytes
