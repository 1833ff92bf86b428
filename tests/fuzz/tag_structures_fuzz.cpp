// Fuzzes our own reads of tag structures around the audio tag library: the content guess of the
// file kind, the raw APE items and their covers, the AIFF text chunks (strict and lenient) and the
// ADTS frame walk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tagio/adts.h"
#include "tagio/aiff_text.h"
#include "tagio/ape_items.h"
#include "tagio/file_kind.h"

using namespace orrisong;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    auto source = [&] { return audio_format::BufferedSource::from_bytes(bytes); };
    (void)tagio::kind_from_content(*source());
    if (auto items = tagio::read_ape_items(*source()); items && *items) {
        tagio::FileTag tag{tagio::TagKind::Ape, {}, {}};
        tagio::apply_raw_ape_items(**items, tag);
    }
    (void)tagio::read_aiff_text_chunks(*source(), true);
    (void)tagio::read_aiff_text_chunks(*source(), false);
    (void)tagio::measure_adts_stream(*source(), 0);
    return 0;
}
