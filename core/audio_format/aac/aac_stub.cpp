// Placeholder until the AAC decoder is built.
#include "audio_format/registry.h"

namespace orrisong::audio_format {
MediaResult<std::unique_ptr<PacketDecoder>> make_aac_decoder(const AudioParams&, const DecoderSettings&) {
    return fail(MediaError::unsupported("aac: decoder not available"));
}
}  // namespace orrisong::audio_format
