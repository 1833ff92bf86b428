// engine-tool facts FILE: the stream facts probe's record for the file (what the player shows when
// a file's tags cannot be read). A file that yields nothing prints "no stream facts" on standard
// error and exits with 1.
#include <cstdio>

#include "command.h"
#include "playback/stream_facts.h"

namespace {

using namespace orrisong;

void print_number(const char* name, const std::optional<uint64_t>& value) {
    if (value) std::printf("%s %llu\n", name, static_cast<unsigned long long>(*value));
    else std::printf("%s none\n", name);
}

int run_facts(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: engine-tool facts FILE\n");
        return 2;
    }
    auto facts = playback::probe_file_facts(args[0]);
    if (!facts) {
        std::fprintf(stderr, "no stream facts\n");
        return 1;
    }
    print_number("sample_rate", facts->sample_rate);
    print_number("channels", facts->channel_count);
    print_number("bits_per_sample", facts->bits_per_sample);
    std::printf("codec %s\n", facts->codec_label.value_or("none").c_str());
    std::printf("duration_ms %llu\n", static_cast<unsigned long long>(facts->duration_ms));
    return 0;
}

ENGINE_TOOL_COMMAND("facts", "FILE", run_facts);

}  // namespace
