// engine-tool open FILE: opens the file as the player does and prints its codec label and duration,
// or the open's error text (exit status 1).
#include <cstdio>

#include "command.h"
#include "playback/stream/playback_stream.h"

namespace {

int run_open(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: engine-tool open FILE\n");
        return 2;
    }
    auto stream = orrisong::playback::PlaybackStream::open(args[0]);
    if (!stream) {
        std::fprintf(stderr, "%s\n", stream.error().text().c_str());
        return 1;
    }
    std::printf("codec %s\n", stream->codec_label.value_or("").c_str());
    if (stream->duration_ms) std::printf("duration_ms %llu\n", static_cast<unsigned long long>(*stream->duration_ms));
    else std::printf("duration_ms unknown\n");
    return 0;
}

ENGINE_TOOL_COMMAND("open", "FILE", run_open);

}  // namespace
