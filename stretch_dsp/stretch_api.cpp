// The C interface: every function catches every exception and answers null or false.
#include <exception>
#include <new>

#include "stretch_dsp.h"
#include "stretch_dsp/spectral_stretcher.h"

struct stretch_instance {
    stretch_dsp::SpectralStretcher stretcher;
    uint32_t stride = 0;  // the channel count, used as the stride of every buffer
};

namespace {

// Returns true only when the body ran to its end. Exceptions stop here because they must not cross
// into C callers; whatever the body changed before throwing is not rolled back.
template <class F>
bool guarded(stretch_instance* instance, F&& body) {
    if (instance == nullptr) return false;
    try {
        body(*instance);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" {

// The caller owns the returned handle and releases it with stretch_destroy(). Null means that
// construction or configuration failed.
stretch_instance* stretch_create(uint32_t channels, uint32_t block, uint32_t interval) {
    try {
        auto* instance = new stretch_instance{stretch_dsp::SpectralStretcher(stretch_dsp::SpectralStretcher::kDefaultSeed)};
        instance->stride = channels;
        // The instance is still a raw pointer here, so a failed configure must delete it; the
        // outer catch could not reach it.
        try {
            instance->stretcher.configure(channels, block, interval, false);
        } catch (...) {
            delete instance;
            return nullptr;
        }
        return instance;
    } catch (...) {
        return nullptr;
    }
}

// Null is accepted, since deleting a null pointer does nothing.
void stretch_destroy(stretch_instance* instance) { delete instance; }

// A null handle gives 0, which a caller cannot tell from a real latency of zero.
int64_t stretch_input_latency(const stretch_instance* instance) {
    return instance ? instance->stretcher.input_latency() : 0;
}

int64_t stretch_output_latency(const stretch_instance* instance) {
    return instance ? instance->stretcher.output_latency() : 0;
}

bool stretch_process(stretch_instance* instance, const float* input, int32_t input_frames, float* output,
                     int32_t output_frames) {
    return guarded(instance, [&](stretch_instance& s) {
        // Each buffer travels with the channel count given at creation, so callers must keep to
        // that layout for input and output alike.
        s.stretcher.process({input, s.stride}, input_frames, {output, s.stride}, output_frames);
    });
}

bool stretch_seek(stretch_instance* instance, const float* input, int32_t frames, double playback_rate) {
    return guarded(instance, [&](stretch_instance& s) { s.stretcher.seek({input, s.stride}, frames, playback_rate); });
}

bool stretch_flush(stretch_instance* instance, float* output, int32_t frames) {
    return guarded(instance, [&](stretch_instance& s) { s.stretcher.flush({output, s.stride}, frames); });
}

bool stretch_reset(stretch_instance* instance) {
    return guarded(instance, [](stretch_instance& s) { s.stretcher.reset(); });
}

}  // extern "C"
