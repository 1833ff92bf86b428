// Placeholder until the WavPack reader and decoder are built.
#include "audio_format/registry.h"

namespace orrisong::audio_format {
MediaResult<std::unique_ptr<PacketDecoder>> make_wavpack_decoder(const AudioParams&, const DecoderSettings&) {
    return fail(MediaError::unsupported("wavpack: decoder not available"));
}
MediaResult<std::unique_ptr<ContainerReader>> make_wavpack_reader(SourcePtr, ReaderSettings) {
    return fail(MediaError::unsupported("wavpack: reader not available"));
}
}  // namespace orrisong::audio_format
