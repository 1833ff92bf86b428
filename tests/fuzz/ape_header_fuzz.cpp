// Fuzzes the Monkey's Audio header parser and support check over arbitrary bytes, and drives the
// reader (framing, worker, decoder) over every input the check accepts.
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "audio_format/ape/ape_decoder.h"
#include "audio_format/ape/ape_reader.h"

using namespace orrisong::audio_format;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);  // damaged frames are expected here
        return true;
    }();
    (void)quiet;

    std::vector<uint8_t> bytes(data, data + size);
    auto source = BufferedSource::from_bytes(bytes);
    auto header = parse_ape_header(*source);
    if (!header) return 0;
    uint32_t whole = ape_whole_frame_count(*header);
    uint64_t playable = ape_playable_samples(*header);
    if (check_ape_support(*header)) return 0;
    if (whole == 0 || whole > header->total_frames || playable > header->total_samples) __builtin_trap();

    // Frames far larger than real ones only make each run slow; the support check's bound on them
    // is covered by the unit tests.
    if (uint64_t{header->blocks_per_frame} * header->block_align > (8u << 20)) return 0;
    auto reader = ApeReader::open(BufferedSource::from_bytes(std::move(bytes)), {});
    if (!reader) return 0;
    auto decoder = ApeDecoder::create((*reader)->tracks()[0].params);
    MediaPacket packet;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 16; ++i) {
            auto more = (*reader)->next_packet(packet);
            if (!more || !*more) break;
            if (decoder) (void)(*decoder)->decode_packet(packet);
        }
        (void)(*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, playable / 2, 0));
    }
    return 0;
}
