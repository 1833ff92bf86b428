// Placeholder until the framework's AIFF reader exists: the guarded AIFF reader refuses.
#include "audio_format/registry.h"

namespace orrisong::audio_format {
MediaResult<std::unique_ptr<ContainerReader>> make_guarded_aiff_reader(SourcePtr, ReaderSettings) {
    return fail(MediaError::unsupported("aiff: reader not available"));
}
}  // namespace orrisong::audio_format
