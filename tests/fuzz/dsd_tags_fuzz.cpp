// Fuzzes the DSD tag walks: the bytes as a DSF file (metadata pointer, ID3v2 tag) and as a DFF file
// (chunk walk, DIIN sub-chunks, comments, ID3 chunks). Neither may crash, hang or over-allocate,
// whatever sizes the bytes declare.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tagio/dsd_tags.h"

using namespace orrisong;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    auto dsf = audio_format::BufferedSource::from_bytes(bytes);
    (void)tagio::read_dsf_tags(*dsf);
    auto dff = audio_format::BufferedSource::from_bytes(bytes);
    (void)tagio::read_dff_tags(*dff);
    return 0;
}
