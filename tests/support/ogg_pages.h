// Editing Ogg pages in a test: walking a file's pages and sealing a page anew (its checksum) after
// its bytes were changed, so that a reader takes the edited file as whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
}

namespace test_support {

// The size of the page that starts at `pos`: its header, segment table and body.
inline size_t ogg_page_size(const std::vector<uint8_t>& file, size_t pos) {
    size_t size = 27 + file[pos + 26];
    for (size_t i = 0; i < file[pos + 26]; ++i) size += file[pos + 27 + i];
    return size;
}

// Where the file's pages start, up to the first bytes that are not a page.
inline std::vector<size_t> ogg_pages(const std::vector<uint8_t>& file) {
    std::vector<size_t> out;
    for (size_t pos = 0; pos + 27 <= file.size() && std::memcmp(file.data() + pos, "OggS", 4) == 0;
         pos += ogg_page_size(file, pos))
        out.push_back(pos);
    return out;
}

// Writes the checksum of the page at `pos` anew after an edit.
inline void reseal_ogg_page(std::vector<uint8_t>& file, size_t pos) {
    std::memset(file.data() + pos + 22, 0, 4);
    const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, file.data() + pos, ogg_page_size(file, pos));
    for (int i = 0; i < 4; ++i) file[pos + 22 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));  // FFmpeg's table: byte-swapped
}

}  // namespace test_support
