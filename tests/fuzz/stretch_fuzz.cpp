// Fuzzes the time-stretch library's C interface with arbitrary configurations, call orders, frame
// counts and sample bit patterns (NaN, infinities, huge values included): no call may crash, and
// every output sample must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stretch_dsp.h"

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t next(uint32_t bound) {  // 0 .. bound - 1
        uint32_t v = 0;
        for (int i = 0; i < 3; ++i) v = (v << 8) | (pos < size ? data[pos++] : 0);
        return bound ? v % bound : 0;
    }
    float sample() {
        if (pos + 4 > size) return 0.0f;
        float f;
        std::memcpy(&f, data + pos, 4);
        pos += 4;
        return f;
    }
};

void check_finite(const std::vector<float>& out) {
    for (float v : out)
        if (!std::isfinite(v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    const uint32_t channels = in.next(4);       // 0 is refused
    const uint32_t block = in.next(700);        // 0 is refused
    const uint32_t interval = in.next(block + 2);
    stretch_instance* s = stretch_create(channels, block, interval);
    if (!s) return 0;

    std::vector<float> input, output;
    for (int op = 0; op < 40 && in.pos < in.size; ++op) {
        const uint32_t kind = in.next(4);
        const auto frames_in = static_cast<int32_t>(in.next(1500));
        const auto frames_out = static_cast<int32_t>(in.next(1500));
        input.assign(size_t(frames_in) * channels, 0.0f);
        // A few raw samples from the input (any bit pattern), the rest a tone so that the
        // stretcher is not only in its silent pass-through.
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = i < 16 ? in.sample() : 0.4f * std::sin(float(i) * 0.05f);
        output.assign(size_t(frames_out) * channels, 0.0f);
        switch (kind) {
            case 0: stretch_process(s, input.data(), frames_in, output.data(), frames_out); break;
            case 1: stretch_seek(s, input.data(), frames_in, double(in.next(4000)) / 1000.0); break;
            case 2: stretch_flush(s, output.data(), frames_out); break;
            default: stretch_reset(s); break;
        }
        check_finite(output);
    }
    stretch_destroy(s);
    return 0;
}
