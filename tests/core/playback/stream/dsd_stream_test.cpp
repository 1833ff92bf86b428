#include "playback/stream/dsd_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "core/audio_format/dsd/dsd_test_files.h"
#include "playback/stream/decode.h"
#include "support/test_support.h"

namespace orrisong::playback {
namespace {

using namespace audio_format;
using namespace audio_format::dsd::test;
using P = SpeakerPosition;

constexpr uint64_t kTaps = kDefaultDsdFilterTaps;

Result<PlaybackStream> open_bytes(const std::vector<uint8_t>& bytes, DsdContainer container, bool dop = false) {
    return open_dsd_source(std::make_unique<MemorySource>(bytes), container, kTaps, dop);
}

std::string open_error(const std::vector<uint8_t>& bytes, DsdContainer container) {
    auto stream = open_bytes(bytes, container);
    return stream ? std::string("opened") : stream.error().text();
}

DsdSource& dsd_of(PlaybackStream& stream) { return std::get<DsdSource>(stream.source); }

// Data bytes whose value follows the position, so that a read from the wrong place shows.
std::vector<uint8_t> numbered(size_t count) {
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 37 + i / 256);
    return data;
}

TEST(DsdOpen, BuildsTheRecordFromTheHeader) {
    DsfFile file;
    file.sample_count = 28224000;
    file.data = numbered(8192);
    auto stream = open_bytes(file.bytes(), DsdContainer::Dsf);
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->duration_ms, 10000u);
    EXPECT_EQ(stream->codec_label, "DSD64");
    EXPECT_EQ(stream->source_layout, (SpeakerLayout{P::FrontLeft, P::FrontRight}));
    EXPECT_EQ(stream->source_channels, 2u);
    EXPECT_EQ(stream->source_rate, 0u);  // the first decode step settles it
    EXPECT_FALSE(stream->resampler);
    DsdSource& source = dsd_of(*stream);
    EXPECT_EQ(source.info.frame_unit(), 8192u);
    EXPECT_EQ(source.bytes_read, 0u);
    EXPECT_EQ(source.fir_taps, kTaps);
    EXPECT_EQ(source.converter.taps, kTaps);
    EXPECT_EQ(source.converter.output_rate, 44100u);
    EXPECT_TRUE(source.converter.lsb_first);
    EXPECT_GE(source.read_buffer.capacity(), kDsdStepBytes);
    EXPECT_GE(source.pcm_buffer.capacity(), kDsdStepBytes);
    // The file stands at the first audio byte.
    uint8_t first = 0;
    ASSERT_TRUE(source.file->read(std::span(&first, 1)));
    EXPECT_EQ(first, file.data[0]);

    // A DSF of type 5 with four channels carries an LFE.
    file.channel_type = 5;
    file.channels = 4;
    stream = open_bytes(file.bytes(), DsdContainer::Dsf);
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->source_layout, (SpeakerLayout{P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe}));
    EXPECT_EQ(stream->source_channels, 4u);
}

TEST(DsdOpen, DffLabelsDurationsAndLayoutsFollowTheHeader) {
    // 1000 data bytes of stereo: 500 bytes, 4000 bits per channel.
    const std::vector<std::pair<uint32_t, std::string>> rates = {
        {2822400, "DSD64"}, {5644800, "DSD128"}, {11289600, "DSD256"}, {22579200, "DSD512"}, {45158400, "DSD1024"}};
    for (const auto& [rate, label] : rates) {
        auto stream = open_bytes(stereo_dff(std::vector<uint8_t>(1000, 0x69), rate), DsdContainer::Dff);
        ASSERT_TRUE(stream) << stream.error().text();
        EXPECT_EQ(stream->codec_label, label);
        EXPECT_EQ(stream->duration_ms, 4000u * 1000 / rate) << label;
        EXPECT_EQ(dsd_of(*stream).converter.output_rate, rate / 64);
        EXPECT_FALSE(dsd_of(*stream).converter.lsb_first);
        EXPECT_FALSE(dsd_of(*stream).converter.block_size);
    }
    // The CHNL ids name the speakers in their stored order.
    auto reversed = dff_file({dff_prop({dff_fs(2822400), dff_chnl(2, {"SRGT", "SLFT"})}), dff_chunk("DSD ", {0, 0})});
    auto stream = open_bytes(reversed, DsdContainer::Dff);
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->source_layout, (SpeakerLayout{P::FrontRight, P::FrontLeft}));
}

TEST(DsdOpen, DopOutputGetsAPackerInsteadOfTheConverter) {
    auto stream = open_bytes(stereo_dff(numbered(64), 5644800), DsdContainer::Dff, true);
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE(std::holds_alternative<DopSource>(stream->source));
    const DopSource& source = std::get<DopSource>(stream->source);
    EXPECT_EQ(source.packer.channels, 2u);
    EXPECT_EQ(source.packer.frame_rate, 5644800u / 16);
    EXPECT_EQ(source.bytes_read, 0u);
    EXPECT_EQ(stream->codec_label, "DSD128");
    std::vector<float> out, scratch;
    auto step = decode_next(*stream, out, scratch, 44100, layout_for_channel_count(2));
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().text(), "decode_next called on a DoP stream (use decode_dop_block)");
}

// A memory file whose moves to one position fail.
class UnmovableAt final : public MediaSource {
public:
    UnmovableAt(std::vector<uint8_t> bytes, uint64_t position) : inner_(std::move(bytes)), position_(position) {}
    MediaResult<size_t> read(std::span<uint8_t> out) override { return inner_.read(out); }
    MediaResult<uint64_t> seek(uint64_t position) override {
        if (position == position_) return fail(MediaError::io(IoErrorKind::InvalidInput, "cannot move there"));
        return inner_.seek(position);
    }
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return inner_.byte_len(); }

private:
    MemorySource inner_;
    uint64_t position_;
};

TEST(DsdOpen, FailuresCarryTheirTexts) {
    DsfFile dsf;
    dsf.data = numbered(64);
    auto riff = dsf.bytes();
    std::memcpy(riff.data(), "RIFF", 4);
    DsfFile nine = dsf;
    nine.channels = 9;
    DsfFile pcm_rate = dsf;
    pcm_rate.rate = 44100;
    const std::vector<uint8_t> data(8, 0x69);
    const auto fs = dff_fs(2822400);
    // A chunk whose size would wrap 64 bits ends the walk at once: nothing after it is read.
    const auto wrapping = dff_file({dff_chunk_header("JUNK", std::numeric_limits<uint64_t>::max() - 11),
                                    dff_prop({fs, dff_chnl(2, {"SLFT", "SRGT"})}), dff_chunk("DSD ", data)});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        DsdContainer container;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"riff", riff, DsdContainer::Dsf, "dsf parse: not a DSD container (bad magic [82, 73, 70, 70])"},
        {"nine channels", nine.bytes(), DsdContainer::Dsf, "dsf parse: unsupported channel count 9"},
        {"pcm rate", pcm_rate.bytes(), DsdContainer::Dsf, "dsf parse: unsupported sample rate 44100 Hz"},
        {"dff as dsf", stereo_dff(data), DsdContainer::Dsf, "dsf parse: not a DSD container (bad magic [70, 82, 77, 56])"},
        {"no prop", dff_file({dff_chunk("DSD ", data)}), DsdContainer::Dff, "dff parse: malformed: DFF missing FS sub-chunk"},
        {"ten channels", dff_file({dff_prop({fs, dff_chnl(10, {})}), dff_chunk("DSD ", data)}), DsdContainer::Dff,
         "dff parse: unsupported channel count 10"},
        {"wrapping chunk", wrapping, DsdContainer::Dff, "dff parse: malformed: DFF missing FS sub-chunk"},
        {"cut header", {'F', 'R', 'M', '8', 0, 0}, DsdContainer::Dff, "dff parse: io: end of stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_error(c.bytes, c.container), c.expected) << c.name;

    auto unmovable = open_dsd_source(std::make_unique<UnmovableAt>(dsf.bytes(), kDsfDataOffset), DsdContainer::Dsf,
                                     kTaps, false);
    ASSERT_FALSE(unmovable);
    EXPECT_EQ(unmovable.error().text(), "dsd seek to data: cannot move there");
}

TEST(DsdOpen, PathsWithDsdExtensionsOpenFromDisk) {
    test_support::TempDir dir;
    DsfFile dsf;
    dsf.data = numbered(8192);
    test_support::write_file(dir.file("Song.DSF"), dsf.bytes());
    test_support::write_file(dir.file("song.dff"), stereo_dff(numbered(64)));
    for (const char* name : {"Song.DSF", "song.dff"}) {
        auto stream = PlaybackStream::open(dir.file(name));
        ASSERT_TRUE(stream) << name << ": " << stream.error().text();
        EXPECT_EQ(stream->codec_label, "DSD64");
    }
    auto missing = PlaybackStream::open(dir.file("missing.dsf"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text().rfind("open: ", 0), 0u) << missing.error().text();
}

struct StepTrace {
    std::vector<uint64_t> bytes_read;  // after each step that did not end
    std::vector<size_t> frames;        // frames appended by those steps
    uint64_t bytes_read_at_end = 0;
};

// Runs decode steps at 44100 Hz stereo (no resampler for DSD64) until the end.
StepTrace run_to_end(PlaybackStream& stream) {
    StepTrace trace;
    std::vector<float> out, scratch;
    const SpeakerLayout stereo = layout_for_channel_count(2);
    for (int step = 0; step < 100; ++step) {
        out.clear();
        auto ended = decode_next(stream, out, scratch, 44100, stereo);
        EXPECT_TRUE(ended) << ended.error().text();
        if (!ended) break;
        if (*ended) {
            EXPECT_TRUE(out.empty());
            trace.bytes_read_at_end = dsd_of(stream).bytes_read;
            // The end is reported again, with nothing more.
            auto again = decode_next(stream, out, scratch, 44100, stereo);
            EXPECT_TRUE(again && *again);
            EXPECT_TRUE(out.empty());
            return trace;
        }
        trace.bytes_read.push_back(dsd_of(stream).bytes_read);
        trace.frames.push_back(out.size() / 2);
    }
    ADD_FAILURE() << "no end after 100 steps";
    return trace;
}

TEST(DsdDecode, ReadsWholeUnitsOfAtMost65536BytesAStep) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        DsdContainer container;
        std::vector<uint64_t> bytes_read;
        std::vector<size_t> frames;
        uint64_t end;
    };
    auto dsf = [](uint32_t block_size, size_t data_bytes, std::optional<uint64_t> data_size = std::nullopt,
                  size_t present = SIZE_MAX) {
        DsfFile file;
        file.block_size = block_size;
        file.data = numbered(std::min(data_bytes, present));
        file.data_size = data_size.value_or(12 + data_bytes);
        return file.bytes();
    };
    // 65536 bytes of stereo give each channel 32768 bytes, 4096 filter outputs; the first four
    // outputs after the start are discarded.
    const std::vector<Case> cases = {
        // The remaining 1696 bytes are less than a unit of 8192: the next step ends.
        {"dsf 100000", dsf(4096, 100000), DsdContainer::Dsf, {65536, 98304}, {4092, 2048}, 100000},
        {"dff 100001", stereo_dff(numbered(100001)), DsdContainer::Dff, {65536, 100000}, {4092, 2154}, 100001},
        // A unit of 131072 bytes is read whole, one per step.
        {"dsf big blocks", dsf(65536, 300000), DsdContainer::Dsf, {131072, 262144}, {8188, 8192}, 300000},
        {"data size below 12", dsf(4096, 0, 5), DsdContainer::Dsf, {}, {}, 0},
        {"block size 0", dsf(0, 50000), DsdContainer::Dsf, {}, {}, 50000},
        // The file holds 50000 of 100000 declared bytes: the whole units of them play, then the end.
        {"short file", dsf(4096, 100000, std::nullopt, 50000), DsdContainer::Dsf, {49152}, {3068}, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = open_bytes(c.bytes, c.container);
        ASSERT_TRUE(stream) << stream.error().text();
        const StepTrace trace = run_to_end(*stream);
        EXPECT_EQ(trace.bytes_read, c.bytes_read);
        EXPECT_EQ(trace.frames, c.frames);
        EXPECT_EQ(trace.bytes_read_at_end, c.end);
        // The DSD branch adds nothing to the bitrate totals.
        EXPECT_EQ(stream->packet_bytes, 0u);
        EXPECT_EQ(stream->decoded_frames, 0u);
    }
}

TEST(DsdDecode, ResamplesOnlyWhenTheDeviceRateDiffers) {
    struct Case {
        uint32_t dsd_rate;
        uint32_t device_rate;
        bool resampler;
    };
    const std::vector<Case> cases = {{2822400, 44100, false}, {2822400, 48000, true}, {5644800, 88200, false},
                                     {45158400, 48000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dsd_rate);
        SCOPED_TRACE(c.device_rate);
        auto stream = open_bytes(stereo_dff(std::vector<uint8_t>(65536, 0x69), c.dsd_rate), DsdContainer::Dff);
        ASSERT_TRUE(stream);
        std::vector<float> out, scratch;
        // Six device channels: the stereo source is mixed up, never passed through as two.
        auto ended = decode_next(*stream, out, scratch, c.device_rate, layout_for_channel_count(6));
        ASSERT_TRUE(ended) << ended.error().text();
        EXPECT_FALSE(*ended);
        EXPECT_EQ(stream->source_rate, c.dsd_rate / 64);
        EXPECT_EQ(stream->resampler.has_value(), c.resampler);
        if (stream->resampler) {
            EXPECT_EQ(stream->resampler->input_rate(), c.dsd_rate / 64);
            EXPECT_EQ(stream->resampler->channels(), 6u);
        } else {
            EXPECT_EQ(out.size(), size_t(4092) * 6);
        }
        EXPECT_EQ(out.size() % 6, 0u);
    }
}

TEST(DsdDecode, PlaybackStopsAtTheSampleCountAlsoAfterASeek) {
    // Stereo DSF of 9192 bytes (73536 bits, 1149 PCM frames) per channel in three 4096-byte blocks:
    // the last block holds 1000 bytes of samples and 3096 bytes of zeros, as writers pad it. The
    // samples are the idle pattern, so everything played must be near silence; zeros reaching the
    // filter would be full-scale DC.
    constexpr uint64_t kBytesPerChannel = 9192;
    DsfFile file;
    file.sample_count = kBytesPerChannel * 8;
    for (uint64_t block = 0; block < 3; ++block) {
        for (int channel = 0; channel < 2; ++channel) {
            for (uint64_t i = 0; i < 4096; ++i) file.data.push_back(block * 4096 + i < kBytesPerChannel ? 0x69 : 0x00);
        }
    }
    struct Case {
        uint64_t seek_ms;
        uint64_t frames;  // 1149, less the frames of the whole blocks before the landing point
    };
    // 12 ms lands on the second block group (4096 bytes, 512 frames per channel before it), 26 ms on
    // the third, 40 ms past the data.
    for (const Case& c : {Case{0, 1149}, Case{12, 1149 - 512}, Case{26, 1149 - 1024}, Case{40, 0}}) {
        SCOPED_TRACE(c.seek_ms);
        auto stream = open_bytes(file.bytes(), DsdContainer::Dsf);
        ASSERT_TRUE(stream) << stream.error().text();
        if (c.seek_ms) {
            stream->seek(c.seek_ms);
            stream->reset();
        }
        std::vector<float> all, out, scratch;
        for (int step = 0; step < 20; ++step) {
            out.clear();
            auto ended = decode_next(*stream, out, scratch, 44100, layout_for_channel_count(2));
            ASSERT_TRUE(ended) << ended.error().text();
            all.insert(all.end(), out.begin(), out.end());
            if (*ended) break;
        }
        EXPECT_EQ(all.size() / 2, c.frames);
        float peak = 0;
        for (float x : all) {
            if (!(std::fabs(x) <= peak)) peak = std::fabs(x);  // a NaN sticks
        }
        EXPECT_LT(peak, 0.01f);
    }
}

// A memory file whose reads after the header follow a script: an error, or a cap on the bytes.
class ScriptedReads final : public MediaSource {
public:
    explicit ScriptedReads(std::vector<uint8_t> bytes) : inner_(std::move(bytes)) {}
    MediaResult<size_t> read(std::span<uint8_t> out) override {
        if (!script.empty()) {
            auto next = std::move(script.front());
            script.pop_front();
            if (next) return fail(*next);
            out = out.first(std::min<size_t>(out.size(), 1000));
        }
        return inner_.read(out);
    }
    MediaResult<uint64_t> seek(uint64_t position) override { return inner_.seek(position); }
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return inner_.byte_len(); }

    // Each entry answers one read: an error, or none for a read of at most 1000 bytes.
    std::deque<std::optional<MediaError>> script;

private:
    MemorySource inner_;
};

TEST(DsdDecode, ReadFailures) {
    auto file = std::make_unique<ScriptedReads>(stereo_dff(numbered(20000)));
    ScriptedReads& reads = *file;
    auto stream = open_dsd_source(std::move(file), DsdContainer::Dff, kTaps, false);
    ASSERT_TRUE(stream) << stream.error().text();
    std::vector<float> out, scratch;
    const SpeakerLayout stereo = layout_for_channel_count(2);

    // Short reads and an interrupted one are read on until the step's bytes are in.
    reads.script = {std::nullopt, MediaError::io(IoErrorKind::Interrupted, "interrupted"), std::nullopt};
    auto step = decode_next(*stream, out, scratch, 44100, stereo);
    ASSERT_TRUE(step) << step.error().text();
    EXPECT_EQ(dsd_of(*stream).bytes_read, 20000u);

    // Any other error fails the step and keeps the position.
    ASSERT_EQ(stream->seek(0), 0u);
    stream->reset();
    reads.script = {std::nullopt, MediaError::io(IoErrorKind::PermissionDenied, "permission denied")};
    step = decode_next(*stream, out, scratch, 44100, stereo);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().text(), "dsd read: permission denied");
    EXPECT_EQ(dsd_of(*stream).bytes_read, 0u);

    // A broken pipe is the end of the file: the whole units read before it play.
    ASSERT_EQ(stream->seek(0), 0u);
    stream->reset();
    reads.script = {std::nullopt, std::nullopt, std::nullopt, MediaError::io(IoErrorKind::BrokenPipe, "broken pipe")};
    step = decode_next(*stream, out, scratch, 44100, stereo);
    ASSERT_TRUE(step) << step.error().text();
    EXPECT_FALSE(*step);
    EXPECT_EQ(dsd_of(*stream).bytes_read, 3000u);
}

// Decodes the whole file at `rate` to stereo.
std::vector<float> decode_file(const std::string& path, uint32_t rate, std::optional<uint64_t> seek_ms = std::nullopt) {
    auto stream = PlaybackStream::open(path);
    EXPECT_TRUE(stream) << stream.error().text();
    if (!stream) return {};
    if (seek_ms) {
        stream->seek(*seek_ms);
        stream->reset();
    }
    std::vector<float> out, scratch;
    const SpeakerLayout stereo = layout_for_channel_count(2);
    for (int step = 0; step < 1000; ++step) {
        auto ended = decode_next(*stream, out, scratch, rate, stereo);
        EXPECT_TRUE(ended) << ended.error().text();
        if (!ended || *ended) break;
    }
    return out;
}

struct ToneFit {
    double amplitude = 0;  // of the 1 kHz sine that fits best
    double residual = 0;   // RMS of what the sine leaves
};

// Least-squares fit of a 1 kHz sine to one channel of `samples` over `count` frames from `first`
// (a whole number of periods).
ToneFit fit_1k(const std::vector<float>& samples, size_t channel, uint32_t rate, size_t first, size_t count) {
    double s = 0, c = 0;
    for (size_t i = 0; i < count; ++i) {
        const double phase = 2 * M_PI * 1000.0 * double(first + i) / rate;
        const double x = samples[(first + i) * 2 + channel];
        s += x * std::sin(phase);
        c += x * std::cos(phase);
    }
    s *= 2.0 / count;
    c *= 2.0 / count;
    double power = 0;
    for (size_t i = 0; i < count; ++i) {
        const double phase = 2 * M_PI * 1000.0 * double(first + i) / rate;
        const double e = samples[(first + i) * 2 + channel] - (s * std::sin(phase) + c * std::cos(phase));
        power += e * e;
    }
    return {std::hypot(s, c), std::sqrt(power / count)};
}

TEST(DsdDecode, GeneratedFilesPlayAClean1kHzTone) {
    // Both files hold the same bits: left at amplitude 0.5, right at 0.25. A wrong bit order keeps
    // some of the tone but buries it in noise; swapped channels swap the amplitudes.
    for (uint32_t rate : {44100u, 48000u}) {
        std::vector<float> dsf = decode_file(test_support::fixture("dsd/tone_1k.dsf"), rate);
        std::vector<float> dff = decode_file(test_support::fixture("dsd/tone_1k.dff"), rate);
        // 0.1 s in, half a second: 500 whole periods.
        const size_t first = rate / 10, count = rate / 2;
        for (const auto* pcm : {&dsf, &dff}) {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(pcm == &dsf ? "dsf" : "dff");
            ASSERT_GE(pcm->size(), (first + count) * 2);
            const ToneFit left = fit_1k(*pcm, 0, rate, first, count);
            const ToneFit right = fit_1k(*pcm, 1, rate, first, count);
            EXPECT_NEAR(left.amplitude, 0.5, 0.01);
            EXPECT_NEAR(right.amplitude, 0.25, 0.01);
            EXPECT_LT(left.residual, 0.004);
            EXPECT_LT(right.residual, 0.004);
        }
        // The same bits give the same samples, up to where the DSF's padded last block begins to
        // reach the resampler's window.
        const size_t common = size_t(rate) * 2 * 99 / 100;
        ASSERT_GE(dff.size(), common);
        EXPECT_TRUE(std::equal(dff.begin(), dff.begin() + common, dsf.begin())) << rate;
    }
}

TEST(DsdDecode, PlayingFromASeekEqualsPlayingThroughToThere) {
    // Seeks land on 64-bit boundaries of every channel and a fresh 256-tap filter discards exactly
    // the outputs its silence pattern still reaches, so what follows a seek is what a decode from
    // the start gives from the same frame on.
    struct Case {
        const char* name;
        uint64_t first_frame;  // bits per channel at the landing point / 64
        uint64_t reached_ms;
    };
    // 500 ms of DSD64 stereo is 352800 bytes: 352256 once on whole 8192-byte DSF units (499 ms).
    const std::vector<Case> cases = {{"dsd/tone_1k.dsf", 352256 / 2 * 8 / 64, 499},
                                     {"dsd/tone_1k.dff", 352800 / 2 * 8 / 64, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test_support::fixture(c.name);
        const std::vector<float> whole = decode_file(path, 44100);
        auto stream = PlaybackStream::open(path);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->seek(500), c.reached_ms);
        const std::vector<float> tail = decode_file(path, 44100, 500);
        ASSERT_EQ(whole.size(), tail.size() + c.first_frame * 2);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + c.first_frame * 2));
    }
}

}  // namespace
}  // namespace orrisong::playback
