// Placeholder until the Monkey's Audio reader and decoder are built.
#include "audio_format/registry.h"

namespace orrisong::audio_format {
MediaResult<std::unique_ptr<PacketDecoder>> make_ape_decoder(const AudioParams&, const DecoderSettings&) {
    return fail(MediaError::unsupported("ape: decoder not available"));
}
MediaResult<std::unique_ptr<ContainerReader>> make_ape_reader(SourcePtr, ReaderSettings) {
    return fail(MediaError::unsupported("ape: reader not available"));
}
}  // namespace orrisong::audio_format
