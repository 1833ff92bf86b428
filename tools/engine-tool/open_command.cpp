// engine-tool open FILE: probes the file and prints its reader and audio track.
#include <cstdio>

#include "audio_format/registry.h"
#include "command.h"

namespace {

using namespace orrisong::audio_format;

int run_open(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: engine-tool open FILE\n");
        return 2;
    }
    auto source = BufferedSource::open_file(args[0]);
    if (!source) {
        std::printf("error: %s\n", source.error().text().c_str());
        return 1;
    }
    auto reader = format_probe().format({}, std::move(*source), {}, {});
    if (!reader) {
        std::printf("error: probe: %s\n", reader.error().text().c_str());
        return 1;
    }
    const TrackRecord* track = (*reader)->default_track(TrackKind::Audio);
    std::printf("reader %s, codec id 0x%x\n", (*reader)->format_info().short_name.c_str(),
                track ? track->params.codec : 0u);
    return 0;
}

ENGINE_TOOL_COMMAND("open", "FILE", run_open);

}  // namespace
