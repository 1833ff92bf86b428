// Opus and AAC files made by opusenc and ffmpeg, read by the framework's readers and decoded by
// our decoders as the registry builds them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_format/aac/aac_decoder.h"
#include "audio_format/registry.h"
#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

// Samples from the whole file pile up in `planes`, while `channels` and `rate` hold the format of
// the last packet that gave frames. After a change of format in mid-stream only `formats` still
// shows what came before.
struct DecodedFile {
    Channels channels;
    uint32_t rate = 0;
    std::vector<std::vector<float>> planes;
    int reader_resets = 0;   // new streams the reader announced
    int decoder_resets = 0;  // format changes the decoder announced
    std::vector<std::pair<uint32_t, uint32_t>> formats;  // (rate, channels) of each run of packets
    // Set from the first decoder alone; a decoder rebuilt after a reader reset does not change it.
    bool builtin_aac = false;
};

// Gapless is switched on for each file, and the exact frame counts expected below depend on it. A
// failure to open the file comes back as the error value, through TRY, before any probing.
MediaResult<std::unique_ptr<ContainerReader>> open_reader(const std::string& path) {
    TRY(auto source, BufferedSource::open_file(path));
    ReaderSettings settings;
    settings.enable_gapless = true;
    return format_probe().format({}, std::move(source), std::move(settings), {});
}

// The decoder is looked up by codec id in the shared registry and not constructed by name, so the
// tests see whichever decoder is registered for that codec.
MediaResult<std::unique_ptr<PacketDecoder>> decoder_for(const TrackRecord& track) {
    const DecoderRegistration* registration = decoder_registry().get(track.params.codec);
    if (!registration) return fail(MediaError::unsupported("no decoder"));
    return registration->factory(track.params, DecoderSettings{});
}

// Output without frames is dropped before its format is looked at, so it can neither add a run to
// `formats` nor overwrite `rate`.
void append(DecodedFile& out, const DecodedAudio& audio) {
    if (audio.frames() == 0) return;
    std::pair<uint32_t, uint32_t> format{audio.sample_rate(), audio.channel_count()};
    // Only a change against the last entry is recorded: packets of 44100/2, 44100/2, 22050/1 leave
    // two entries.
    if (out.formats.empty() || out.formats.back() != format) out.formats.push_back(format);
    out.channels = audio.channels();
    out.rate = audio.sample_rate();
    // Going from two channels to one drops the second plane, and the first goes on growing with
    // samples of both rates. Tone checks therefore make sense only for files that keep one format.
    out.planes.resize(audio.channel_count());
    for (size_t c = 0; c < audio.channel_count(); ++c) {
        auto plane = audio.plane<float>(c);
        out.planes[c].insert(out.planes[c].end(), plane.begin(), plane.begin() + audio.frames());
    }
}

// Decodes the default audio track; a new stream from the reader rebuilds the decoder, as the
// playback stream does. Stops after `max_packets`.
DecodedFile decode_reader(ContainerReader& reader, size_t max_packets = SIZE_MAX) {
    DecodedFile out;
    const TrackRecord* track = reader.default_track(TrackKind::Audio);
    // gtest's ASSERT macros work only in functions returning void, so helpers that return a value
    // pair an EXPECT with an explicit early return.
    EXPECT_NE(track, nullptr);
    if (!track) return out;
    auto decoder = decoder_for(*track);
    EXPECT_TRUE(decoder) << decoder.error().text();
    if (!decoder) return out;
    if (auto* aac = dynamic_cast<aac::AacDecoder*>(decoder->get()))
        out.builtin_aac = aac->variant() == aac::AacDecoder::Variant::Builtin;
    MediaPacket packet;
    for (size_t n = 0; n < max_packets; ++n) {
        // Three outcomes are told apart here: an error, `false` for the end of the stream, and
        // `true` with the packet filled in.
        auto more = reader.next_packet(packet);
        if (!more) {
            EXPECT_EQ(more.error().kind(), MediaErrorKind::ResetRequired) << more.error().text();
            if (more.error().kind() != MediaErrorKind::ResetRequired) break;
            ++out.reader_resets;
            // The track is fetched again because the new stream may come with another record; both
            // the new decoder and the id filter below must go by it.
            track = reader.default_track(TrackKind::Audio);
            decoder = decoder_for(*track);
            EXPECT_TRUE(decoder) << decoder.error().text();
            if (!decoder) break;
            continue;
        }
        if (!*more) break;
        if (packet.track_id != track->id) continue;
        auto audio = (*decoder)->decode_packet(packet);
        // A reset announced by the decoder is only counted. The same decoder stays in use and the
        // packet is not sent a second time.
        if (!audio && audio.error().kind() == MediaErrorKind::ResetRequired) {
            ++out.decoder_resets;
            continue;
        }
        // A packet that fails to decode marks the test as failed, but the loop goes on, so later
        // packets still show up in the result.
        EXPECT_TRUE(audio) << audio.error().text();
        if (audio) append(out, **audio);
    }
    return out;
}

DecodedFile decode_file(const std::string& name) {
    auto reader = open_reader(test_support::fixture(name));
    EXPECT_TRUE(reader) << name << ": " << reader.error().text();
    // A file that does not open yields an empty result with rate 0 and no planes, which the
    // callers' own checks then reject without touching a missing reader.
    return reader ? decode_reader(**reader) : DecodedFile{};
}

// Strength of one frequency over a stretch of a plane (Goertzel), per sample.
double tone_power(const std::vector<float>& plane, uint32_t rate, double frequency) {
    // The first 4800 samples (100 ms at 48 kHz) are skipped so that the start of the signal does
    // not blur the measurement. A plane shorter than that makes `begin` equal to `end`, and the
    // function returns 0.
    const size_t begin = std::min<size_t>(plane.size(), 4800), end = std::min<size_t>(plane.size(), begin + 16384);
    // For 440 Hz at 48000 Hz the coefficient is 2cos(0.0576), about 1.9967. The rate must be the
    // plane's own, or the filter listens at the wrong pitch.
    double coeff = 2 * std::cos(2 * M_PI * frequency / rate), s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; ++i) {
        double s = plane[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // This is the squared magnitude divided by the sample count. A sine of amplitude A over N
    // samples gives about A²N/4, so amplitude 0.1 over the full 16384 samples gives about 41.
    return end > begin ? (s1 * s1 + s2 * s2 - coeff * s1 * s2) / double(end - begin) : 0;
}

// Each plane carries its own tone and hardly any of the others'.
void expect_tones_in_planes(const DecodedFile& file, const std::vector<double>& tones) {
    // The loop below indexes planes by tone, so the counts must agree first. A failed ASSERT
    // leaves only this helper; the calling test carries on.
    ASSERT_EQ(file.planes.size(), tones.size());
    for (size_t c = 0; c < tones.size(); ++c) {
        double own = tone_power(file.planes[c], file.rate, tones[c]);
        // Over the full window a power of 1.0 corresponds to an amplitude of about 1/64, so a
        // silent plane cannot pass.
        EXPECT_GT(own, 1.0) << "plane " << c;
        for (size_t other = 0; other < tones.size(); ++other) {
            if (other != c) {
                // A factor of 100 in power is 20 dB, enough to catch swapped or mixed channels.
                EXPECT_GT(own, 100 * tone_power(file.planes[c], file.rate, tones[other])) << c << " " << other;
            }
        }
    }
}

struct LayoutCase {
    const char* file;
    Channels channels;
    // One tone per plane, in the order of the decoded planes.
    std::vector<double> tones;
};

// In channel-mask order the fourth place of 5.1 is low frequency, hence the 60 Hz there. Opus
// streams carry that channel last, so planes left in stream order would fail the tone check.
// Family 255 assigns no speaker positions, so that case expects a bare count.
TEST(OpusFiles, FamiliesDecodeWithTheirMasksOrCounts) {
    const LayoutCase cases[] = {
        {"opus_stereo_2s.opus", Channels::from_mask(0x3), {440, 660}},
        {"opus_51.opus", Channels::from_mask(0x3F), {220, 330, 440, 60, 660, 880}},
        {"opus_family255.opus", Channels::from_count(3), {220, 330, 440}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        DecodedFile file = decode_file(c.file);
        EXPECT_EQ(file.rate, 48000u);
        EXPECT_EQ(file.channels, c.channels);
        expect_tones_in_planes(file, c.tones);
    }
}

// The exact count needs trimming at both ends: 96000 frames plus the 312 skipped at the start do
// not fill a whole number of 960-frame packets.
TEST(OpusFiles, TwoSecondsAtFortyEightKilohertzDecodeToExactly96000Frames) {
    DecodedFile file = decode_file("opus_stereo_2s.opus");
    ASSERT_EQ(file.planes.size(), 2u);
    EXPECT_EQ(file.planes[0].size(), 96000u);
}

// The OpusHead sits alone on the first Ogg page; a changed gain needs the page's checksum redone.
void set_opus_gain(std::vector<uint8_t>& file, int16_t gain) {
    // The `- 1` keeps the literal's terminating zero out of the search pattern.
    auto head = std::search(file.begin(), file.end(), std::begin("OpusHead"), std::end("OpusHead") - 1);
    ASSERT_NE(head, file.end());
    // The output gain is a signed 16-bit little-endian field at byte 16 of the OpusHead.
    head[16] = uint8_t(uint16_t(gain) & 0xFF);
    head[17] = uint8_t(uint16_t(gain) >> 8);
    // An Ogg page has a 27-byte header, with the segment count at byte 26, then the segment table.
    // With a single segment, byte 27 is the payload length: a 19-byte OpusHead gives 27 + 1 + 19 =
    // 47.
    const size_t page_length = 27 + file[26] + file[27];
    // Ogg computes the checksum with its own four bytes set to zero, so they are cleared before
    // the loop.
    std::memset(&file[22], 0, 4);
    uint32_t crc = 0;
    for (size_t i = 0; i < page_length; ++i) {
        crc ^= uint32_t(file[i]) << 24;
        // Ogg's CRC runs from the high bit down, starts at 0 and has no final inversion, unlike
        // the common zlib CRC-32.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) file[22 + i] = uint8_t(crc >> (8 * i));
}

TEST(OpusFiles, HeaderGainChangesTheLevelByItsRatio) {
    test_support::TempDir dir;
    const std::vector<uint8_t> original = test_support::read_file(test_support::fixture("opus_stereo_2s.opus"));
    // Each call patches a fresh copy of the original, so gains do not add up, and the gain in the
    // file name keeps the files apart.
    auto energy = [&](int16_t gain) {
        std::vector<uint8_t> bytes = original;
        set_opus_gain(bytes, gain);
        std::string path = dir.file("gain" + std::to_string(gain) + ".opus");
        test_support::write_file(path, bytes);
        auto reader = open_reader(path);
        EXPECT_TRUE(reader) << reader.error().text();
        DecodedFile file = decode_reader(**reader);
        double sum = 0;
        for (const auto& plane : file.planes)
            for (float s : plane) sum += double(s) * s;
        return sum;
    };
    const double unity = energy(0);
    ASSERT_GT(unity, 0.0);
    for (int16_t gain : {int16_t(-1536), int16_t(768)}) {  // -6 dB, +3 dB
        // The field counts 1/256 dB: -1536 is -6 dB, an amplitude ratio of 0.5012, and 768 is +3
        // dB, or 1.4125. Energy grows with the square of amplitude, hence the square root in the
        // check.
        const double ratio = std::pow(10.0, gain / 256.0 / 20.0);
        EXPECT_NEAR(std::sqrt(energy(gain) / unity), ratio, ratio * 1e-4) << gain;
    }
}

TEST(OpusFiles, SeekingBackToTheStartGivesTheSameFirstFrames) {
    auto reader = open_reader(test_support::fixture("opus_stereo_2s.opus"));
    ASSERT_TRUE(reader);
    const TrackRecord& track = *(*reader)->default_track(TrackKind::Audio);
    auto decoder = decoder_for(track);
    ASSERT_TRUE(decoder);
    // Reads on from wherever the reader and decoder stand, so its two calls compare like with like
    // only if both are put back to the start in between.
    auto first_frames = [&] {
        std::vector<float> left;
        MediaPacket packet;
        for (int i = 0; i < 10; ++i) {
            auto more = (*reader)->next_packet(packet);
            EXPECT_TRUE(more && *more);
            auto audio = (*decoder)->decode_packet(packet);
            EXPECT_TRUE(audio);
            auto plane = (*audio)->plane<float>(0);
            left.insert(left.end(), plane.begin(), plane.begin() + (*audio)->frames());
        }
        return left;
    };
    std::vector<float> first = first_frames();
    // Moving the reader is not enough: Opus decoding carries state from packet to packet, so the
    // decoder is reset as well before the packets are read again.
    ASSERT_TRUE((*reader)->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{0, 0})));
    (*decoder)->reset();
    std::vector<float> again = first_frames();
    // Ten packets of 960 frames less the 312 skipped at the start leave 9288.
    EXPECT_EQ(first.size(), 10u * 960 - 312);
    // Exact equality also shows that the start is trimmed again after the seek.
    EXPECT_EQ(again, first);
}

TEST(AacFiles, LcFilesDecodeThroughTheBuiltinDecoder) {
    for (const char* name : {"aac_lc_stereo.m4a", "aac_lc_stereo.aac"}) {
        SCOPED_TRACE(name);
        DecodedFile file = decode_file(name);
        EXPECT_TRUE(file.builtin_aac);
        EXPECT_EQ(file.rate, 44100u);
        EXPECT_EQ(file.channels, Channels::from_mask(0x3));
        expect_tones_in_planes(file, {440, 660});
        ASSERT_EQ(file.planes.size(), 2u);
        EXPECT_GE(file.planes[0].size(), 44100u);
        // Padding of up to two AAC frames of 1024 samples is allowed on top of the one second of
        // audio.
        EXPECT_LE(file.planes[0].size(), 44100u + 2048);
    }
}

TEST(AacFiles, AdtsStreamThatChangesRateAndChannelsMidWay) {
    // The reader announces the second stream; the decoder built for it plays it from its first packet.
    DecodedFile file = decode_file("aac_rate_change.aac");
    EXPECT_EQ(file.reader_resets, 1);
    // Because the decoder is rebuilt when the reader announces the new stream, it never meets a
    // packet of a foreign format.
    EXPECT_EQ(file.decoder_resets, 0);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{44100, 2}, {22050, 1}};
    EXPECT_EQ(file.formats, expected);
    EXPECT_EQ(file.channels, Channels::from_mask(speaker::kFrontCentre));
}

}  // namespace
}  // namespace orrisong::audio_format
