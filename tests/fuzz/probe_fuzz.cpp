// Fuzzes the format probe (with every reader registered) over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_format/registry.h"

using namespace orrisong::audio_format;

// Any reader the probe picks is also asked for packets, at most 64, so an input that keeps
// yielding them cannot stall the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto source = BufferedSource::from_bytes(std::vector<uint8_t>(data, data + size));
    auto reader = format_probe().format({}, std::move(source), {}, {});
    if (reader) {
        MediaPacket packet;
        for (int i = 0; i < 64; ++i) {
            auto more = (*reader)->next_packet(packet);
            // A failed read (no value) and the end of the stream (false) both just stop the loop.
            if (!more || !*more) break;
        }
    }
    return 0;
}
