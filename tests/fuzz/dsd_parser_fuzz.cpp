// Fuzzes the DSF and DFF header parsers over arbitrary bytes, and what the stream derives from a
// header they accept (layout, duration, label).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_format/dsd/parser.h"
#include "playback/stream/dsd_layout.h"

using namespace orrisong::audio_format;
using namespace orrisong::audio_format::dsd;
using namespace orrisong::playback;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    for (DsdContainer container : {DsdContainer::Dsf, DsdContainer::Dff}) {
        auto source = BufferedSource::from_bytes(bytes);
        auto info = container == DsdContainer::Dsf ? parse_dsf(*source) : parse_dff(*source);
        if (!info) {
            (void)info.error().text();
            continue;
        }
        (void)dsd_source_layout(*info, container);
        (void)dsd_duration_ms(*info);
        (void)dsd_codec_label(info->sample_rate);
    }
    return 0;
}
