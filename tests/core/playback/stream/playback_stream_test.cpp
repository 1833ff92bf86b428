/*
 * Checks what a playback stream knows right after opening and which inputs are refused, by error
 * text. Most tests go through PlaybackStream::open with fixture or temporary files. Where exact
 * track numbers matter, pcm_track builds a record and open_listed hands it to
 * PlaybackStream::from_reader, so no file is involved. No test decodes anything, so the expected
 * fields describe the state before the first decode step. Two settings belong to the whole
 * process, the working directory and the log filter; the tests that change them put them back
 * before any assertion can return early.
 */
#include "playback/stream/playback_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "audio_format/registry.h"
#include "common/log.h"
#include "core/audio_format/framework/builtin_helpers.h"
#include "support/test_support.h"
#include "support/track_list_reader.h"

namespace orrisong::playback {
namespace {

using namespace audio_format;

std::string builtin(const std::string& name) { return test_support::fixture("builtin/" + name); }

// Holds only for streams opened through a format reader: std::get throws std::bad_variant_access
// when the variant holds a DSD source. The result refers into the stream, so it must not outlive
// it or be used after a move.
const FormatSource& format_of(const PlaybackStream& s) { return std::get<FormatSource>(s.source); }

// Rate and channels are read from the reader's default track, not from the stream, whose own
// source_rate and source_channels are still 0 until decoding starts.
TEST(PlaybackStreamOpen, EveryBuiltinFormatOpensWithItsLabelRateChannelsAndDuration) {
    struct Case {
        const char* file;
        const char* label;
        uint32_t rate, channels;
        // A tolerance of 0 makes the duration check exact to the millisecond; only the estimated
        // ADTS length gets a margin, 900 to 1100 ms.
        uint64_t duration_ms, tolerance_ms;
    } cases[] = {
        {"tone.wav", "PCM", 44100, 2, 1000, 0},    {"u8.wav", "PCM", 8000, 1, 1000, 0},
        {"s24.wav", "PCM", 48000, 2, 1000, 0},     {"f64.wav", "PCM", 44100, 2, 1000, 0},
        {"mulaw.wav", "PCM", 8000, 1, 1000, 0},    {"six.wav", "PCM", 48000, 6, 1000, 0},
        {"s32.wav", "PCM", 44100, 2, 1000, 0},     {"f32.wav", "PCM", 44100, 2, 1000, 0},
        {"alaw.wav", "PCM", 8000, 1, 1000, 0},
        {"tone.aiff", "PCM", 44100, 2, 1000, 0},   {"sowt.aifc", "PCM", 44100, 2, 1000, 0},
        {"s8.aiff", "PCM", 22050, 2, 1000, 0},     {"s24.aiff", "PCM", 48000, 2, 1000, 0},
        {"f32be.aifc", "PCM", 44100, 2, 1000, 0},
        {"tone.flac", "FLAC", 44100, 2, 1000, 0},  {"hires.flac", "FLAC", 96000, 2, 1000, 0},
        {"alac.m4a", "ALAC", 44100, 2, 1000, 0},   {"tone.ogg", "Vorbis", 44100, 2, 1000, 0},
        // The pre-skip is not part of an Ogg Opus file's length.
        {"tone.opus", "Opus", 48000, 2, 1000, 0},
        // Without gapless playback the lossy lengths keep the encoder delay (and MP3's padding).
        {"tone.mp3", "MP3", 44100, 2, 1044, 0},    {"tagged.mp3", "MP3", 44100, 2, 1044, 0},
        {"aac.m4a", "AAC", 44100, 2, 1023, 0},
        // Raw ADTS states no length: FFmpeg estimates it from the bit rate.
        {"tone.aac", "AAC", 44100, 2, 1000, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto stream = PlaybackStream::open(builtin(c.file));
        ASSERT_TRUE(stream) << stream.error().text();
        EXPECT_EQ(stream->codec_label, c.label);
        ASSERT_TRUE(stream->duration_ms);
        // The values are compared as doubles because the difference of two unsigned numbers would
        // wrap when the measured duration is the smaller one.
        EXPECT_NEAR(double(*stream->duration_ms), double(c.duration_ms), double(c.tolerance_ms));
        const TrackRecord* track = format_of(*stream).reader->default_track(TrackKind::Audio);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->params.sample_rate, c.rate);
        ASSERT_TRUE(track->params.channels);
        EXPECT_EQ(track->params.channels->count(), c.channels);
    }
}

// Pins the starting values that the decode steps build on: no resampler, mixer or stretcher exists
// yet, the counters are zero, and speed and gain are neutral at 1.
TEST(PlaybackStreamOpen, StartsWithEveryStageEmpty) {
    auto stream = PlaybackStream::open(builtin("tone.flac"));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->source_layout.empty());
    EXPECT_FALSE(stream->resampler);
    EXPECT_FALSE(stream->mixer_cache);
    EXPECT_FALSE(stream->stretch.stretcher);
    EXPECT_FALSE(stream->tag_listener);
    EXPECT_TRUE(stream->stretch.stretch_staging.empty());
    EXPECT_EQ(stream->source_channels, 0u);
    EXPECT_EQ(stream->source_rate, 0u);
    EXPECT_EQ(stream->stretch.trim_samples, 0u);
    EXPECT_EQ(stream->packet_bytes, 0u);
    EXPECT_EQ(stream->decoded_frames, 0u);
    EXPECT_EQ(stream->speed, 1.0f);
    EXPECT_EQ(stream->pitch, 0.0f);
    EXPECT_EQ(stream->gain, 1.0f);
    EXPECT_FALSE(stream->preserve_pitch);
    EXPECT_FALSE(stream->drained);
    // This reference points into *stream, so it is read only before the move further down.
    const FormatSource& f = format_of(*stream);
    EXPECT_TRUE(f.has_declared_end);
    // The end is counted in ticks of the track's time base, not in milliseconds: one second at
    // 44100 Hz gives 44100.
    EXPECT_EQ(f.declared_end, 44100u);
    EXPECT_EQ(f.decoded_to, 0u);
    EXPECT_FALSE(f.packet_seen);
    EXPECT_FALSE(f.format_settled);
    EXPECT_TRUE(f.sample_buffer.empty());
    EXPECT_EQ(f.decoder->codec_info().short_name, "flac");

    // The record moves whole to the decoder thread.
    PlaybackStream moved = std::move(*stream);
    EXPECT_EQ(moved.codec_label, "FLAC");
    EXPECT_TRUE(format_of(moved).reader);
}

// Each failing stage puts its own prefix before the cause ("open: ", "probe: ", "codec init: "),
// so the text shows how far the open got.
TEST(PlaybackStreamOpen, FailuresComeBackAsOneText) {
    test_support::TempDir dir;
    // The fixed seed gives the same noise on each run, so the bytes cannot by chance look like a
    // known format in one run and not in another.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise) b = uint8_t(random());
    test_support::write_file(dir.file("noise.flac"), noise);
    ASSERT_EQ(mkfifo(dir.file("pipe.mp3").c_str(), 0600), 0);
    test_support::write_file(dir.file("silence.mp1"), audio_format::testing::silent_layer_one(50));

    struct Case {
        std::string path;
        std::string text;  // the whole text, or its start when it ends in ": "
    } cases[] = {
        {builtin("adpcm.wav"), "codec init: core (codec): unsupported audio codec"},
        // No MPEG layer 1 or 2 decoder is registered: the reader opens, the decoder does not.
        {builtin("tone.mp2"), "codec init: core (codec): unsupported audio codec"},
        {dir.file("silence.mp1"), "codec init: core (codec): unsupported audio codec"},
        {builtin("video_only.mp4"), "no decodable track"},
        {dir.file("noise.flac"), "probe: no suitable format reader found"},
        {dir.file("missing.flac"), "open: "},
        // A FIFO would block a plain open and never end; it is refused at once.
        {dir.file("pipe.mp3"), "open: not a regular file"},
        {dir.path().string(), "open: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto stream = PlaybackStream::open(c.path);
        ASSERT_FALSE(stream);
        // An expected text ending in ": " is only a prefix, used where the system supplies the
        // rest. The size check comes first because size() - 2 would wrap for a shorter text.
        if (c.text.size() >= 2 && c.text.compare(c.text.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(stream.error().text().rfind(c.text, 0), 0u) << stream.error().text();
            // The prefix alone is not enough: some cause must follow it.
            EXPECT_GT(stream.error().text().size(), c.text.size());
        } else {
            EXPECT_EQ(stream.error().text(), c.text);
        }
    }
}

TEST(PlaybackStreamOpen, NetworkSchemeIsRefusedBeforeTheDiskIsTouched) {
    // A real file sits where the scheme, taken as a relative path, would lead.
    test_support::TempDir dir;
    auto bytes = test_support::read_file(builtin("tone.flac"));
    std::filesystem::create_directories(dir.path() / "osnet:" / "h");
    std::filesystem::create_directories(dir.path() / "OSNET:" / "h");
    test_support::write_file((dir.path() / "osnet:" / "h" / "x").string(), bytes);
    test_support::write_file((dir.path() / "OSNET:" / "h" / "x").string(), bytes);
    auto previous = std::filesystem::current_path();
    // The refused and the accepted name are both relative, so they resolve only from inside the
    // temporary directory.
    std::filesystem::current_path(dir.path());
    auto refused = PlaybackStream::open("osnet://h/x");
    auto capital = PlaybackStream::open("OSNET://h/x");
    // Restored before the assertions, since a failed ASSERT returns at once and would leave later
    // tests in a directory that is about to be deleted.
    std::filesystem::current_path(previous);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "no network source support in this build");
    // The scheme is matched by case: the capital spelling is an ordinary relative path and opens
    // the file.
    ASSERT_TRUE(capital) << capital.error().text();
    EXPECT_EQ(capital->codec_label, "FLAC");
}

// The bytes in the expected text, 102, 76, 97, 67, are "fLaC", the start of a valid FLAC file that
// the probe would have accepted. The upper-case name shows that the extension is matched without
// regard to case.
TEST(PlaybackStreamOpen, DsdExtensionsTakeTheDsdRoad) {
    // Whatever the file holds, "dsf" and "dff" never reach the format probe.
    test_support::TempDir dir;
    auto bytes = test_support::read_file(builtin("tone.flac"));
    for (const char* name : {"a.DSF", "b.dff"}) {
        test_support::write_file(dir.file(name), bytes);
        auto stream = PlaybackStream::open(dir.file(name));
        ASSERT_FALSE(stream);
        const std::string road = name[0] == 'a' ? "dsf" : "dff";
        EXPECT_EQ(stream.error().text(), road + " parse: not a DSD container (bad magic [102, 76, 97, 67])");
    }
}

TEST(NetworkPath, TextRulesDecide) {
    struct Case {
        const char* path;
        bool network;
    } cases[] = {
        {"\\\\server\\share\\a.mp3", true},
        {"\\\\?\\UNC\\server\\share\\a.mp3", true},
        {"\\\\?\\unc\\server\\share\\a.mp3", true},
        {"\\\\.\\pipe\\x", false},
        {"\\\\?\\C:\\a.mp3", false},
        {"\\\\?\\", false},
        {"\\\\x", true},
        {"\\\\", true},
        {"/run/user/1000/GVFS/smb-share:server=nas,share=music/a.flac", true},
        {"/home/me/.gvfs/x/a.mp3", true},
        {"/mnt/SMB-Share/a.mp3", true},
        {"/home/me/music/a.flac", false},
        {"C:\\music\\a.flac", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_network_path(c.path), c.network) << c.path;
}

// The file system decides where the text does not: network and user-space file systems are read
// ahead, local ones are not, and a path the kernel cannot look at counts as local.
TEST(NetworkPath, TheFileSystemDecides) {
    // The type is the number Linux reports for a mounted file system. Testing the classification
    // on bare numbers covers file systems that cannot be mounted on the test machine.
    struct Case {
        uint64_t type;
        bool network;
    } cases[] = {
        {0x6969, true},       // NFS
        {0xFF534D42, true},   // CIFS
        {0xFE534D42, true},   // SMB2
        {0x517B, true},       // SMB
        {0x01021997, true},   // 9p
        {0x65735546, true},   // FUSE: sshfs, gvfs
        {0xEF53, false},      // ext4
        {0x01021994, false},  // tmpfs
        {0x9123683E, false},  // btrfs
        {0x794C7630, false},  // overlay
    };
    for (const Case& c : cases) EXPECT_EQ(is_network_file_system(c.type), c.network) << std::hex << c.type;

    test_support::TempDir dir;
    test_support::write_text(dir.file("a.wav"), "");
    // The file is empty: the answer depends on where it lies, not on its content. This expects the
    // temporary directory to be on a local file system.
    EXPECT_FALSE(is_network_path(dir.file("a.wav")));
    EXPECT_FALSE(is_network_path(dir.file("missing.wav")));
}

// A track on a user-space file system (bindfs, as sshfs would be) is read ahead into memory, through
// the real mount; skipped where nothing can be mounted.
TEST(NetworkPath, ATrackOnAUserSpaceFileSystemIsReadAhead) {
    // Both directories are declared before the unmount guard, so they are destroyed after it. In
    // the other order the cleanup would run through the live mount.
    test_support::TempDir source, mount;
    const std::string track = builtin("tone.flac");
    std::filesystem::copy_file(track, source.path() / "tone.flac");
    const std::string command = "bindfs '" + source.path().string() + "' '" + mount.path().string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no FUSE mount here (bindfs, /dev/fuse and the right to mount)";
    // Unmounts on each way out of the test, including a failed ASSERT. It tries umount first and
    // falls back to fusermount, which works for users without mount rights.
    struct Unmount {
        std::string at;
        ~Unmount() { (void)std::system(("umount '" + at + "' 2>/dev/null || fusermount -u '" + at + "'").c_str()); }
    } unmount{mount.path().string()};
    const std::string path = (mount.path() / "tone.flac").string();
    EXPECT_TRUE(is_network_path(path));
    // Debug messages of the playback code are let through while the stream opens, so that the
    // capture can count the read-ahead message; the default filter returns before the first
    // assertion that could leave the test.
    log::set_filter("info,orrisong_core::playback=debug");
    log::Capture capture;
    auto stream = PlaybackStream::open(path);
    log::set_filter(log::kDefaultFilter);
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(capture.count("network path — reading ahead into RAM"), 1u);
}

// "pc" and the empty name are shorter than "pcm" and must not be taken for it: they give "PC" and
// an empty label, while "pcm_s16le" loses its suffix and becomes "PCM".
TEST(CodecDisplayName, LabelsFollowTheDecoderShortName) {
    struct Case {
        const char* name;
        const char* label;
    } cases[] = {{"pcm_s16le", "PCM"}, {"pcm", "PCM"},       {"pc", "PC"},         {"opus", "Opus"},
                 {"vorbis", "Vorbis"}, {"wavpack", "WavPack"}, {"flac", "FLAC"},   {"mp3", "MP3"},
                 {"alac", "ALAC"},     {"aac", "AAC"},       {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(codec_display_name(c.name), c.label) << c.name;
}

// Builds a stereo 16-bit PCM track whose length, frame count and packet limit can each be left
// out, to show which one the stream falls back to.
TrackRecord pcm_track(std::optional<uint64_t> length, std::optional<uint64_t> frames, std::optional<uint64_t> max_frames,
                      uint64_t start = 0) {
    TrackRecord t;
    // An id other than 0 shows that the stream takes the track's id and not its place in the list.
    t.id = 3;
    t.params.codec = codec::kPcmS16Le;
    t.params.sample_rate = 44100;
    // Mask 3 has two bits set, which makes two channels.
    t.params.channels = Channels::from_mask(3);
    t.params.max_frames_per_packet = max_frames;
    // One tick is one frame at 44100 Hz, so lengths and frame counts can be compared directly.
    t.time_base = TimeBase{1, 44100};
    t.length = length;
    t.frame_count = frames;
    t.start_ts = start;
    return t;
}

// Takes the tracks over and opens them through a reader that lists them, skipping the path checks
// and the probe.
Result<PlaybackStream> open_listed(std::vector<TrackRecord> tracks) {
    return PlaybackStream::from_reader(std::make_unique<test_support::TrackListReader>(std::move(tracks)));
}

// The end is start_ts plus the length, or plus the frame count when no length is given; the
// duration leaves the start out. With start 1000 and length 441000 the end is 442000, yet the
// duration stays 10000 ms. The tolerance is the packet limit, or 16384 without one.
TEST(PlaybackStreamOpen, DeclaredEndDurationAndToleranceFollowTheTrack) {
    struct Case {
        TrackRecord track;
        bool has_end;
        uint64_t declared_end, tolerance;
        // Milliseconds are rounded down: 44099 frames give 999, not 1000. For lengths near 2^63
        // the product with 1000 does not fit 64 bits, so these cases also catch a conversion that
        // multiplies in that width.
        std::optional<uint64_t> duration_ms;
    } cases[] = {
        {pcm_track(441000, std::nullopt, std::nullopt), true, 441000, 16384, 10000},
        {pcm_track(std::nullopt, 441000, 4096), true, 441000, 4096, 10000},
        {pcm_track(441000, std::nullopt, 4096, 1000), true, 442000, 4096, 10000},
        {pcm_track(std::nullopt, std::nullopt, std::nullopt), false, 0, 16384, std::nullopt},
        // A length of 2^63 or more declares no end; the end saturates at the signed limit.
        {pcm_track(uint64_t(1) << 63, std::nullopt, std::nullopt), false, 0, 16384, 209146758205323714u},
        {pcm_track(uint64_t(INT64_MAX), std::nullopt, std::nullopt, 5), true, uint64_t(INT64_MAX), 16384,
         209146758205323714u},
        {pcm_track(44099, std::nullopt, std::nullopt), true, 44099, 16384, 999},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        auto stream = open_listed({c.track});
        ASSERT_TRUE(stream) << stream.error().text();
        const FormatSource& f = format_of(*stream);
        EXPECT_EQ(f.has_declared_end, c.has_end);
        if (c.has_end) {
            EXPECT_EQ(f.declared_end, c.declared_end);
        }
        EXPECT_EQ(f.end_tolerance, c.tolerance);
        // Decoding progress begins at the track's first timestamp, not at 0, so it can be compared
        // with an end that includes the same start.
        EXPECT_EQ(f.decoded_to, c.track.start_ts);
        EXPECT_EQ(f.track_id, 3u);
        EXPECT_EQ(stream->duration_ms, c.duration_ms);
        EXPECT_EQ(stream->codec_label, "PCM");
    }
}

// The same unknown codec number gives two different texts: on an audio track the decoder lookup
// fails, while a video track is never considered for decoding.
TEST(PlaybackStreamOpen, TrackAndCodecRefusals) {
    TrackRecord unknown = pcm_track(44100, std::nullopt, std::nullopt);
    unknown.params.codec = 0x7777;
    auto stream = open_listed({unknown});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text(), "codec init: core (codec): unsupported audio codec");

    TrackRecord video;
    video.kind = TrackKind::Video;
    video.params.codec = 0x7777;
    stream = open_listed({video});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text(), "no decodable track");

    // A decoder that refuses its parameters is named by its own text.
    TrackRecord no_rate = pcm_track(44100, std::nullopt, std::nullopt);
    // The codec itself is known here, so the lookup succeeds and the failure comes from creating
    // the decoder without rate and channels.
    no_rate.params.sample_rate.reset();
    no_rate.params.channels.reset();
    stream = open_listed({no_rate});
    ASSERT_FALSE(stream);
    // Only the start is compared, because what follows the codec name is the decoder's own
    // wording.
    EXPECT_EQ(stream.error().text().rfind("codec init: pcm_s16le: ", 0), 0u) << stream.error().text();
}

}  // namespace
}  // namespace orrisong::playback
