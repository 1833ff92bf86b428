// Fuzzes the DSD road of the playback stream over arbitrary bytes, read as a DSF and as a DFF: the
// open, decode steps to the end, a seek back and a few more steps. Whatever the header declares,
// every step must return and the stream must end or fail.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "playback/stream/dsd_stream.h"
#include "stream_steps.h"

using namespace orrisong;
using namespace orrisong::playback;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (DsdContainer container : {DsdContainer::Dsf, DsdContainer::Dff}) {
        auto file = std::make_unique<audio_format::MemorySource>(std::vector<uint8_t>(data, data + size));
        auto stream = open_dsd_source(std::move(file), container, kDefaultDsdFilterTaps, false);
        if (stream) run_stream_steps(*stream);
    }
    return 0;
}
