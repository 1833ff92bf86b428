// Damaged copies of every fixture (cut short, bits flipped) open and decode to an error value or a
// shorter stream: never a crash, a hang or an unbounded allocation (the suite runs under ASan and
// UBSan).
#include <gtest/gtest.h>

#include <random>

#include "audio_format/registry.h"
#include "playback/stream/playback_stream.h"
#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

struct Outcome {
    bool opened = false;
    uint64_t frames = 0;
};

// Opens the bytes as the player does and decodes them the way the decode step treats the reader and
// decoder: a new stream rebuilds the decoder, a damaged packet is skipped, any other error ends.
Outcome open_and_decode(std::vector<uint8_t> bytes) {
    Outcome outcome;
    auto stream = playback::PlaybackStream::open_container(std::make_unique<MemorySource>(std::move(bytes)), std::nullopt);
    if (!stream) return outcome;
    outcome.opened = true;
    auto& format = std::get<playback::FormatSource>(stream->source);
    MediaPacket packet;
    for (int attempts = 0; attempts < 200000; ++attempts) {
        auto more = format.reader->next_packet(packet);
        if (!more) {
            if (more.error().kind() != MediaErrorKind::ResetRequired) break;
            const TrackRecord* track = format.reader->default_track(TrackKind::Audio);
            if (!track) break;
            const DecoderRegistration* registration = decoder_registry().get(track->params.codec);
            if (!registration) break;
            auto decoder = registration->factory(track->params, DecoderSettings{});
            if (!decoder) break;
            format.decoder = std::move(*decoder);
            format.track_id = track->id;
            continue;
        }
        if (!*more) break;
        if (packet.track_id != format.track_id) continue;
        auto audio = format.decoder->decode_packet(packet);
        if (!audio) {
            if (audio.error().kind() == MediaErrorKind::Decode) continue;
            break;
        }
        outcome.frames += (*audio)->frames();
    }
    return outcome;
}

TEST(BuiltinBadInput, DamagedFilesGiveAnErrorOrAShorterStream) {
    const char* files[] = {"tone.wav",  "u8.wav",     "six.wav",    "tone.aiff",   "sowt.aifc", "tone.flac",
                           "alac.m4a",  "tone.mp3",   "tagged.mp3", "tone.mp2",    "tone.ogg",  "tone.opus",
                           "aac.m4a",   "tone.aac",   "chained.ogg", "adts_change.aac", "video_only.mp4"};
    std::mt19937 random(20261214);
    for (const char* file : files) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> bytes = test_support::read_file(test_support::fixture(std::string("builtin/") + file));
        Outcome whole = open_and_decode(bytes);

        for (size_t keep : {size_t(0), size_t(7), size_t(100), bytes.size() / 10, bytes.size() / 2, bytes.size() * 9 / 10,
                            bytes.size() - 1}) {
            SCOPED_TRACE(keep);
            Outcome cut = open_and_decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
            EXPECT_LE(cut.frames, whole.frames);
        }
        // Flips in the headers and in the body.
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> flipped = bytes;
            size_t span = round < 6 ? std::min<size_t>(bytes.size(), 512) : bytes.size();
            for (int i = 0; i < 8; ++i) flipped[random() % span] ^= uint8_t(1u << (random() % 8));
            open_and_decode(std::move(flipped));
        }
    }
}

}  // namespace
}  // namespace orrisong::audio_format
