// Placeholder until the framework's built-in readers and decoders are built.
#include "audio_format/registry.h"

namespace orrisong::audio_format {
void register_framework_decoders(DecoderRegistry&) {}
void register_framework_entries(FormatProbe&) {}
MediaResult<ProbeScore> score_framework_aiff(ByteReader& reader) {
    // "FORM", size, then "AIFF" or "AIFC".
    TRY(auto bytes, reader.read_bytes(12));
    bool aiff = (bytes[8] == 'A' && bytes[9] == 'I' && bytes[10] == 'F' && (bytes[11] == 'F' || bytes[11] == 'C'));
    return aiff ? ProbeScore::with_confidence(255) : ProbeScore::unsupported();
}
}  // namespace orrisong::audio_format
