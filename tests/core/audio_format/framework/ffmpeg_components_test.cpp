// The FFmpeg this program links holds every component the built-in entries use: a format added to
// the built-ins whose component the lean build (core/ffmpeg.cmake) leaves out fails here.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/bsf.h>
}

#include "audio_format/framework/components.h"
#include "audio_format/registry.h"

namespace orrisong::audio_format {
namespace {

bool has_parser(AVCodecID id) {
    void* at = nullptr;
    while (const AVCodecParser* parser = av_parser_iterate(&at))
        for (int codec : parser->codec_ids)
            if (codec == id) return true;
    return false;
}

TEST(FfmpegComponents, TheLinkedFfmpegHoldsEveryComponentTheBuiltinsUse) {
    framework::FfmpegComponents components = framework::ffmpeg_components();
    ASSERT_FALSE(components.demuxers.empty());
    for (const std::string& name : components.demuxers)
        EXPECT_NE(av_find_input_format(name.c_str()), nullptr) << "demuxer " << name;
    for (AVCodecID id : components.parsers) EXPECT_TRUE(has_parser(id)) << "parser for " << avcodec_get_name(id);
    for (AVCodecID id : components.decoders)
        EXPECT_NE(avcodec_find_decoder(id), nullptr) << "decoder for " << avcodec_get_name(id);
    for (const std::string& name : components.bitstream_filters)
        EXPECT_NE(av_bsf_get_by_name(name.c_str()), nullptr) << "bitstream filter " << name;
}

// Ties the list to what is registered: a registered reader whose demuxer is missing answers "format
// not available" to any input, where every other reader refuses empty input for what it is.
TEST(FfmpegComponents, EveryRegisteredReaderFindsItsDemuxer) {
    FormatProbe probe = build_format_probe();
    int containers = 0;
    for (int tier = 0; tier < FormatProbe::kTiers; ++tier) {
        for (const ProbeEntry& entry : probe.entries(tier)) {
            if (entry.kind != ProbeEntryKind::Container) continue;
            ++containers;
            auto source = std::make_unique<BufferedSource>(std::make_unique<MemorySource>(std::vector<uint8_t>{}));
            auto reader = entry.reader_factory(std::move(source), ReaderSettings{});
            if (reader) continue;
            EXPECT_EQ(reader.error().message().find("format not available"), std::string::npos)
                << entry.info.short_name << ": " << reader.error().message();
        }
    }
    EXPECT_GE(containers, 9);
}

}  // namespace
}  // namespace orrisong::audio_format
