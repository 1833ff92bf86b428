// Placeholder until DSD streams are supported: DSF and DFF files are refused.
#include "playback/stream/playback_stream.h"

namespace orrisong::playback {
Result<PlaybackStream> open_dsd_stream(const std::string&, std::string_view extension, uint64_t, bool) {
    return fail(std::string(extension) + " parse: dsd playback is not available in this build");
}
}  // namespace orrisong::playback
