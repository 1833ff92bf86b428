// Placeholder until network read-ahead exists: every network file is streamed from disk.
#include "playback/stream/playback_stream.h"

namespace orrisong::playback {
std::unique_ptr<audio_format::MediaSource> start_read_ahead(const std::string&) { return nullptr; }
}  // namespace orrisong::playback
