// The built-in readers: what they hand the engine's decoders, their timestamps and trims, seeks,
// and new streams inside one file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>

#include "common/log.h"
#include "core/audio_format/framework/builtin_helpers.h"

namespace orrisong::audio_format {
namespace {

using testing::builtin_fixture;
using testing::decode_file;
using testing::decode_reader;
using testing::open_reader;
using testing::silent_layer_one;

std::unique_ptr<ContainerReader> reader_for(const std::string& name, bool gapless = false) {
    auto reader = open_reader(builtin_fixture(name), gapless);
    EXPECT_TRUE(reader) << name << ": " << (reader ? "" : reader.error().text());
    return reader ? std::move(*reader) : nullptr;
}

MediaPacket next(ContainerReader& reader) {
    MediaPacket packet;
    auto more = reader.next_packet(packet);
    EXPECT_TRUE(more && *more);
    return packet;
}

TEST(BuiltinReader, HandsTheEngineDecodersTheirCodecHeaders) {
    auto opus = reader_for("tone.opus");
    ASSERT_TRUE(opus);
    const TrackRecord* track = opus->default_track(TrackKind::Audio);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->params.codec, codec::kOpus);
    EXPECT_EQ(track->params.sample_rate, 48000u);
    ASSERT_TRUE(track->params.extra_data);
    ASSERT_GE(track->params.extra_data->size(), 19u);
    EXPECT_EQ(std::memcmp(track->params.extra_data->data(), "OpusHead", 8), 0);
    EXPECT_EQ((*track->params.extra_data)[9], 2);

    // MP4 carries an AudioSpecificConfig (AAC LC, 44.1 kHz, stereo); a raw ADTS stream gets one made
    // from its first frame header, and its packets keep their headers.
    for (const char* file : {"aac.m4a", "tone.aac"}) {
        SCOPED_TRACE(file);
        auto aac = reader_for(file);
        ASSERT_TRUE(aac);
        const TrackRecord* t = aac->default_track(TrackKind::Audio);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->params.codec, codec::kAac);
        ASSERT_TRUE(t->params.extra_data);
        ASSERT_GE(t->params.extra_data->size(), 2u);
        EXPECT_EQ((*t->params.extra_data)[0], 0x12);
        EXPECT_EQ((*t->params.extra_data)[1], 0x10);
    }
    auto adts = reader_for("tone.aac");
    MediaPacket first = next(*adts);
    ASSERT_GE(first.data.size(), 7u);
    EXPECT_EQ(first.data[0], 0xFF);
    EXPECT_EQ(first.data[1] & 0xF0, 0xF0);
}

TEST(BuiltinReader, OpusPreSkipIsTrimmedFromTheFirstPacketAlsoAfterASeekBackToTheStart) {
    auto reader = reader_for("tone.opus");
    ASSERT_TRUE(reader);
    const TrackRecord* track = reader->default_track(TrackKind::Audio);
    uint16_t preskip = load_u16le(track->params.extra_data->data() + 10);
    ASSERT_GT(preskip, 0);
    // The pre-skip is never played, so it is not part of the length either.
    EXPECT_EQ(track->frame_count, 48000u);

    MediaPacket first = next(*reader);
    EXPECT_EQ(first.ts, 0u);
    EXPECT_EQ(first.trim_start, preskip);
    for (int i = 0; i < 10; ++i) next(*reader);

    auto outcome = reader->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{0, 0}));
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->actual_ts, 0u);
    MediaPacket again = next(*reader);
    EXPECT_EQ(again.ts, 0u);
    EXPECT_EQ(again.trim_start, preskip);
    EXPECT_EQ(again.data, first.data);
}

// Lossless tracks report their bit depth; ALAC keeps it in its own atom, where the demuxer leaves it.
TEST(BuiltinReader, LosslessTracksReportTheirBitDepth) {
    for (const char* file : {"tone.flac", "alac.m4a"}) {
        SCOPED_TRACE(file);
        auto reader = reader_for(file);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->tracks().front().params.bits_per_sample, 16u);
    }
}

TEST(BuiltinReader, SeeksLandOnThePacketHoldingTheTargetAndSayWhere) {
    for (const char* file : {"tone.wav", "tone.aiff", "tone.flac", "tone.mp3", "tone.ogg", "aac.m4a", "alac.m4a", "tone.aac"}) {
        SCOPED_TRACE(file);
        for (auto precision : {SeekRequest::Precision::Accurate, SeekRequest::Precision::Coarse}) {
            auto reader = reader_for(file);
            ASSERT_TRUE(reader);
            next(*reader);
            auto outcome = reader->seek(SeekRequest::time(precision, Time{0, 500000000}));
            ASSERT_TRUE(outcome) << outcome.error().text();
            EXPECT_EQ(outcome->required_ts, 22050u);
            MediaPacket packet = next(*reader);
            EXPECT_EQ(packet.ts, outcome->actual_ts);
            if (precision == SeekRequest::Precision::Accurate) {
                EXPECT_LE(packet.ts, 22050u);
                EXPECT_GT(packet.ts + packet.dur, 22050u);
            }
        }
    }
}

TEST(BuiltinReader, LosslessAudioAfterASeekIsTheSameAudioAsInTheWholeDecode) {
    for (const char* file : {"tone.wav", "tone.flac", "alac.m4a"}) {
        SCOPED_TRACE(file);
        auto whole = decode_file(builtin_fixture(file));
        ASSERT_TRUE(whole);
        auto reader = reader_for(file);
        ASSERT_TRUE(reader);
        auto outcome = reader->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{0, 600000000}));
        ASSERT_TRUE(outcome);
        auto rest = decode_reader(*reader);
        ASSERT_TRUE(rest);
        size_t start = outcome->actual_ts * whole->channels;
        ASSERT_EQ(rest->samples.size(), whole->samples.size() - start);
        EXPECT_TRUE(std::equal(rest->samples.begin(), rest->samples.end(), whole->samples.begin() + long(start)));
    }
}

TEST(BuiltinReader, SeekPastTheEndIsOutOfRange) {
    auto reader = reader_for("tone.flac");
    ASSERT_TRUE(reader);
    auto outcome = reader->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{5, 0}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), MediaErrorKind::Seek);
    EXPECT_EQ(outcome.error().seek_kind(), SeekErrorKind::OutOfRange);
}

TEST(BuiltinReader, ChainedOggAnnouncesEachNewChainAndDecodesInItsOwnLayout) {
    // Each file is two files end to end: mono then stereo; and 44.1 kHz then 22.05 kHz, whose
    // second chain has other Vorbis block sizes than the first.
    struct Case {
        const char* chained;
        const char* first;
        const char* second;
    };
    for (const Case& c : {Case{"chained.ogg", "mono.ogg", "tone.ogg"}, Case{"chained_rates.ogg", "tone.ogg", "tone22.ogg"}}) {
        SCOPED_TRACE(c.chained);
        auto first = decode_file(builtin_fixture(c.first));
        auto second = decode_file(builtin_fixture(c.second));
        ASSERT_TRUE(first && second);

        auto reader = reader_for(c.chained);
        ASSERT_TRUE(reader);
        const TrackRecord* track = reader->default_track(TrackKind::Audio);
        EXPECT_EQ(track->params.channels->count(), first->channels);
        std::vector<uint8_t> first_headers = *track->params.extra_data;

        auto decoded = decode_reader(*reader);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(decoded->new_streams, 1);
        EXPECT_EQ(decoded->decode_errors, 0);
        EXPECT_EQ(decoded->channels, second->channels);
        track = reader->default_track(TrackKind::Audio);
        EXPECT_EQ(track->params.channels->count(), second->channels);
        EXPECT_EQ(track->params.sample_rate, reader_for(c.second)->default_track(TrackKind::Audio)->params.sample_rate);
        EXPECT_NE(*track->params.extra_data, first_headers);

        // The second chain decodes exactly as the second file alone, from its first sample on.
        ASSERT_EQ(decoded->samples.size(), first->samples.size() + second->samples.size());
        EXPECT_TRUE(std::equal(first->samples.begin(), first->samples.end(), decoded->samples.begin()));
        EXPECT_TRUE(std::equal(second->samples.begin(), second->samples.end(),
                               decoded->samples.begin() + long(first->samples.size())));
    }
}

TEST(BuiltinReader, ChainedOpusDeliversNoHeaderPacketsAndTrimsEachChainsPreSkip) {
    auto reader = reader_for("chained.opus");
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader->default_track(TrackKind::Audio)->params.extra_data)[9], 1);
    MediaPacket packet;
    int resets = 0;
    bool first_after_reset = false;
    while (true) {
        auto more = reader->next_packet(packet);
        if (!more) {
            ASSERT_EQ(more.error().kind(), MediaErrorKind::ResetRequired);
            ++resets;
            const auto& head = *reader->default_track(TrackKind::Audio)->params.extra_data;
            EXPECT_EQ(std::memcmp(head.data(), "OpusHead", 8), 0);
            EXPECT_EQ(head[9], 2);
            first_after_reset = true;
            continue;
        }
        if (!*more) break;
        ASSERT_GE(packet.data.size(), 1u);
        EXPECT_NE(std::string(packet.data.begin(), packet.data.begin() + std::min<size_t>(8, packet.data.size())), "OpusHead");
        EXPECT_NE(std::string(packet.data.begin(), packet.data.begin() + std::min<size_t>(8, packet.data.size())), "OpusTags");
        if (first_after_reset) {
            const auto& head = *reader->default_track(TrackKind::Audio)->params.extra_data;
            EXPECT_EQ(packet.trim_start, load_u16le(head.data() + 10));
            first_after_reset = false;
        }
    }
    EXPECT_EQ(resets, 1);
}

TEST(BuiltinReader, AdtsStreamThatChangesConfigurationAnnouncesTheNewOne) {
    auto reader = reader_for("adts_change.aac");
    ASSERT_TRUE(reader);
    auto decoded = decode_reader(*reader);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->new_streams, 1);
    EXPECT_EQ(decoded->rate, 22050u);
    EXPECT_EQ(decoded->channels, 1u);
    const TrackRecord* track = reader->default_track(TrackKind::Audio);
    EXPECT_EQ(track->params.sample_rate, 22050u);
    // AAC LC, 22.05 kHz (index 7), one channel.
    EXPECT_EQ(*track->params.extra_data, (std::vector<uint8_t>{0x13, 0x88}));
}

TEST(BuiltinReader, Mp3ThatChangesRateAndChannelsPlaysOnWithoutAGap) {
    // A second of 44.1 kHz stereo, then two seconds of a 1 kHz tone at 22.05 kHz mono, decoded as
    // the engine decodes (a new decoder whenever the reader announces a new stream).
    auto reader = reader_for("rate_change.mp3");
    ASSERT_TRUE(reader);
    const TrackRecord* track = reader->default_track(TrackKind::Audio);
    ASSERT_NE(track, nullptr);
    auto decoder = make_framework_decoder(track->params, {});
    ASSERT_TRUE(decoder) << decoder.error().text();
    struct Buffer {
        uint32_t rate, channels;
        float rms;
    };
    std::vector<Buffer> buffers;
    MediaPacket packet;
    std::vector<float> samples;
    while (true) {
        auto more = reader->next_packet(packet);
        if (!more) {
            ASSERT_EQ(more.error().kind(), MediaErrorKind::ResetRequired) << more.error().text();
            track = reader->default_track(TrackKind::Audio);
            ASSERT_NE(track, nullptr);
            decoder = make_framework_decoder(track->params, {});
            ASSERT_TRUE(decoder) << decoder.error().text();
            continue;
        }
        if (!*more) break;
        auto audio = (*decoder)->decode_packet(packet);
        ASSERT_TRUE(audio) << audio.error().text();
        if ((*audio)->frames() == 0) continue;
        samples.clear();
        (*audio)->append_interleaved_f32(samples);
        double sum = 0;
        for (float x : samples) sum += double(x) * x;
        buffers.push_back({(*audio)->sample_rate(), (*audio)->channel_count(), float(std::sqrt(sum / samples.size()))});
    }
    // FFmpeg's decoder labels each frame with the rate of the one before (the first with the rate
    // the stream was opened with), so the new part is found by its channels.
    const auto second = std::find_if(buffers.begin(), buffers.end(), [](const Buffer& b) { return b.channels == 1; });
    ASSERT_NE(second, buffers.end());
    ASSERT_GT(buffers.end() - second, 60);  // 2 s of 576-frame packets is 76
    // Past the new part's header frame and encoder delay, up to its end padding, every packet holds
    // the tone (RMS 0.35); a decoder made anew inside the part starts with silent packets.
    for (auto b = second + 6; b < buffers.end() - 4; ++b) {
        SCOPED_TRACE("packet " + std::to_string(b - second) + " of the 22.05 kHz part");
        EXPECT_EQ(b->rate, 22050u);
        EXPECT_EQ(b->channels, 1u);
        EXPECT_GT(b->rms, 0.3f);
    }
}

TEST(BuiltinReader, MpegLayerOneAndTwoStreamsAreReadWithTheirOwnCodecIds) {
    // The player registers no decoder for either layer (the open refuses them at the codec step),
    // but the readers must still name the codec and its frames rightly.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* format;
        CodecId codec;
        uint64_t frames_per_packet;
    } cases[] = {
        {"layer I", silent_layer_one(115), "mp1", codec::kMp1, 384},
        {"layer II", test_support::read_file(builtin_fixture("tone.mp2")), "mp2", codec::kMp2, 1152},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_unique<BufferedSource>(std::make_unique<MemorySource>(std::move(c.bytes)));
        auto reader = format_probe().format({}, std::move(source), {}, {});
        ASSERT_TRUE(reader) << reader.error().text();
        EXPECT_EQ((*reader)->format_info().short_name, c.format);
        const TrackRecord* track = (*reader)->default_track(TrackKind::Audio);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->params.codec, c.codec);
        EXPECT_EQ(track->params.sample_rate, 44100u);
        ASSERT_TRUE(track->params.channels);
        EXPECT_EQ(track->params.channels->count(), 2u);
        MediaPacket packet = next(**reader);
        EXPECT_EQ(packet.ts, 0u);
        EXPECT_EQ(packet.dur, c.frames_per_packet);
        packet = next(**reader);
        EXPECT_EQ(packet.ts, c.frames_per_packet);
    }
}

TEST(BuiltinReader, FrameworkMessagesGoToOurLogNeverToStandardError) {
    // Opening a raw ADTS stream makes FFmpeg warn that it estimates the duration.
    log::Capture capture;
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    char path[] = "/tmp/skiffdeck-stderr-XXXXXX";
    int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    dup2(tmp, STDERR_FILENO);
    auto reader = reader_for("tone.aac");
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    off_t written = lseek(tmp, 0, SEEK_END);
    close(tmp);
    unlink(path);
    EXPECT_EQ(written, 0);
    auto events = capture.find("decoding framework message", log::kFrameworkTarget);
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events[0].field("message").find("duration"), std::string::npos);
}

// A FLAC file whose cover is a WebP picture: the framework skips the picture (its table lacks the
// type) while the tag library shows it; that is no error of the file, so it is logged at DEBUG.
TEST(BuiltinReader, AnUnknownPictureTypeIsNoError) {
    log::set_filter("info,ffmpeg=debug");
    log::Capture capture;
    auto reader = open_reader(test_support::fixture("artwork/webp_front.flac"));
    log::set_filter(log::kDefaultFilter);
    ASSERT_TRUE(reader) << reader.error().text();
    bool seen = false;
    for (const auto& record : capture.find("decoding framework message", log::kFrameworkTarget)) {
        if (record.field("message").find("Unknown attached picture mimetype: image/webp") == std::string::npos) continue;
        seen = true;
        EXPECT_EQ(record.level, log::Level::Debug);
    }
    EXPECT_TRUE(seen);
}

// A listener seeking back in a short Ogg Vorbis track the engine has already read to its end: FFmpeg's
// bisection over the pages near the end gives up part-way and says so at its error level, then finds
// the target another way. The seek lands where it should, so that note is no error of the file and
// is logged at DEBUG (a failed seek is the reader's own error).
TEST(BuiltinReader, AnOggSeekFromTheEndLandsWithoutAnErrorInTheLog) {
    for (const char* file : {"noise44.ogg", "noise48.ogg"}) {
        SCOPED_TRACE(file);
        for (uint32_t ms = 5000; ms < 6000; ms += 20) {
            SCOPED_TRACE(ms);
            log::set_filter("info,ffmpeg=debug");
            log::Capture capture;
            auto reader = reader_for(file);
            ASSERT_TRUE(reader);
            MediaPacket packet;
            while (true) {
                auto more = reader->next_packet(packet);
                ASSERT_TRUE(more);
                if (!*more) break;
            }
            auto outcome = reader->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time::from_ms(ms)));
            log::set_filter(log::kDefaultFilter);
            ASSERT_TRUE(outcome) << outcome.error().text();
            packet = next(*reader);
            EXPECT_EQ(packet.ts, outcome->actual_ts);
            EXPECT_LE(packet.ts, outcome->required_ts);
            EXPECT_GT(packet.ts + packet.dur, outcome->required_ts);
            for (const auto& record : capture.find("decoding framework message", log::kFrameworkTarget))
                EXPECT_LT(record.level, log::Level::Warn) << record.field("message");
        }
    }
}

// Every MP4 file is opened through our own byte source, which names no protocol: the demuxer's
// note about that says nothing of the file, so it is logged at DEBUG, not once per track at INFO.
TEST(BuiltinReader, AnMp4OpenLogsNothingAtInfo) {
    for (const char* name : {"aac.m4a", "alac.m4a"}) {
        SCOPED_TRACE(name);
        log::set_filter("info,ffmpeg=debug");
        log::Capture capture;
        auto reader = open_reader(builtin_fixture(name));
        log::set_filter(log::kDefaultFilter);
        ASSERT_TRUE(reader) << reader.error().text();
        auto events = capture.find("decoding framework message", log::kFrameworkTarget);
        EXPECT_FALSE(events.empty());
        for (const auto& record : events)
            EXPECT_EQ(record.level, log::Level::Debug) << record.field("message");
    }
}

}  // namespace
}  // namespace orrisong::audio_format

namespace orrisong::audio_format {
namespace {

TEST(BuiltinReader, ContainerTagsBecomeARevisionAfterThoseOfTheTagBlocks) {
    // The Vorbis comments come after the revisions handed to the reader.
    auto source = BufferedSource::open_file(builtin_fixture("tagged.ogg"));
    ASSERT_TRUE(source);
    ReaderSettings settings;
    settings.metadata.push_back(MetadataRevision{{{"TITLE", "from a tag block"}}, {}});
    auto reader = format_probe().format({}, std::move(*source), std::move(settings), {});
    ASSERT_TRUE(reader);
    const MetadataQueue& queue = (*reader)->metadata();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.revisions()[0].tags[0].value, "from a tag block");
    bool titled = false;
    for (const Tag& tag : queue.current()->tags) titled = titled || (strcasecmp(tag.key.c_str(), "title") == 0 && tag.value == "Ogg title");
    EXPECT_TRUE(titled);
}

}  // namespace
}  // namespace orrisong::audio_format
