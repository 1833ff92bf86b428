// Placeholder until the Opus decoder is built.
#include "audio_format/registry.h"

namespace orrisong::audio_format {
MediaResult<std::unique_ptr<PacketDecoder>> make_opus_decoder(const AudioParams&, const DecoderSettings&) {
    return fail(MediaError::unsupported("opus: decoder not available"));
}
}  // namespace orrisong::audio_format
