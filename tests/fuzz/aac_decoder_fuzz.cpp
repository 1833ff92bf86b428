// Fuzzes the AAC configuration reading on every input and, for configurations it reads, the AAC
// decoder as the registry builds it: an AudioSpecificConfig (none: a 44100 Hz stereo track without
// one), then packets with their trims, and a reset after the second. Input: config length (1 byte,
// at most 64), the config, then records of packet length, trim at start and trim at end (16-bit
// little-endian each) followed by the packet. Unreadable configurations stop before the codec:
// setting one up is costly under the sanitizers, and what it does with them is the library's.
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

#include "audio_format/aac/audio_specific_config.h"
#include "audio_format/registry.h"
#include "common/log.h"
#include "packet_records.h"

using namespace orrisong::audio_format;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        orrisong::log::set_filter("off");
        return true;
    }();
    (void)quiet;
    if (size < 1 || data[0] > 64 || size - 1 < data[0]) return 0;
    AudioParams params;
    params.codec = codec::kAac;
    if (data[0] > 0) {
        params.extra_data = std::vector<uint8_t>(data + 1, data + 1 + data[0]);
        auto config = orrisong::audio_format::aac::parse_audio_specific_config(*params.extra_data);
        if (!config) return 0;
        if (config->program_config) {
            orrisong::audio_format::aac::element_list_speakers(config->program_config->elements);
        }
    } else {
        params.sample_rate = 44100;
        params.channels = Channels::from_mask(0x3);
    }
    auto decoder = make_aac_decoder(params, DecoderSettings{});
    if (!decoder) return 0;
    fuzz_support::decode_packet_records(**decoder, data, size, 1 + size_t(data[0]));
    return 0;
}
