// Placeholder until DSD streams are decoded: the DSD open refuses DSF and DFF files for now, so no
// stream reaches this branch.
#include "playback/stream/decode.h"

namespace orrisong::playback {
Result<bool> decode_dsd_block(PlaybackStream&, DsdSource&, std::vector<float>&, std::vector<float>&, uint32_t,
                              const SpeakerLayout&, const StretchSettings&) {
    return fail("dsd read: dsd playback is not available in this build");
}
}  // namespace orrisong::playback
