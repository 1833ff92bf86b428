// Placeholder until the guarded AIFF reader is wired in: the built-in AIFF reader serves without
// the guard.
#include "audio_format/framework/framework.h"
#include "audio_format/registry.h"

namespace orrisong::audio_format {
MediaResult<std::unique_ptr<ContainerReader>> make_guarded_aiff_reader(SourcePtr source, ReaderSettings settings) {
    return open_framework_aiff_reader(std::move(source), std::move(settings));
}
}  // namespace orrisong::audio_format
