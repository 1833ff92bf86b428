// What the playback-stream fuzz targets do with a stream that opened: decode steps to the end
// (mixed to stereo, resampled to 48 kHz), a seek back, a reset and a few more steps at 44.1 kHz.
// Every step must return; the stream must end or fail within the step limit.
#pragma once

#include <vector>

#include "playback/stream/decode.h"

inline void run_stream_steps(orrisong::playback::PlaybackStream& stream) {
    using namespace orrisong::playback;
    const SpeakerLayout stereo = layout_for_channel_count(2);
    std::vector<float> out, scratch;
    for (int step = 0; step < 4000; ++step) {
        out.clear();
        auto ended = decode_next(stream, out, scratch, 48000, stereo);
        if (!ended || *ended) break;
    }
    stream.seek(10);
    stream.reset();
    for (int step = 0; step < 8; ++step) {
        auto ended = decode_next(stream, out, scratch, 44100, stereo);
        if (!ended || *ended) break;
    }
}
