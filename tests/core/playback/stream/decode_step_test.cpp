// The decode step against scripted readers and decoders: its limits, its error roads and its
// format settling.
#include "playback/stream/decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "common/log.h"
#include "support/scripted_media.h"

namespace orrisong::playback {
namespace {

using namespace audio_format;
using test_support::ScriptedDecode;
using test_support::ScriptedRead;

// The default device layout, which is also the layout the scripted stream settles on, so the mixer
// hands samples on without change unless a test asks for another layout or scripts another format.
const SpeakerLayout kStereo = {SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight};

// Runs one decode step with a fresh scratch list and appends to `out` without clearing it. Since
// the scratch never outlives the call, a test about keeping working memory between steps has to
// call decode_next itself.
Result<bool> step(test_support::ScriptedStream& s, std::vector<float>& out, uint32_t rate = 44100,
                  const SpeakerLayout& layout = kStereo) {
    std::vector<float> scratch;
    return decode_next(s.stream, out, scratch, rate, layout);
}

// The 9.0 already in `out` shows that a step appends and leaves earlier samples alone. The first
// packet adds 1000 frames x 2 channels = 2000 samples, the second 500 x 2 = 1000, so the list
// grows from 1 to 2001 to 3001.
TEST(DecodeStep, SameRatePassesTheMixedSamplesThroughAndEndsOnce) {
    auto s = test_support::scripted_stream();
    s.reader->reads = {ScriptedRead::packet(0, 1000), ScriptedRead::packet(1000, 500)};
    std::vector<float> out = {9.0f};

    auto first = step(s, out);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_FALSE(*first);
    EXPECT_FALSE(s.stream.resampler);  // 44100 to 44100
    ASSERT_EQ(out.size(), 1u + 2000);
    EXPECT_EQ(out[0], 9.0f);
    // Left and right of the first frame carry different values, so swapped or blended channels
    // would show here.
    EXPECT_EQ(out[1], 0.25f);
    EXPECT_EQ(out[2], 1.25f);
    EXPECT_EQ(s.stream.source_channels, 2u);
    EXPECT_EQ(s.stream.source_rate, 44100u);
    EXPECT_EQ(s.stream.source_layout, kStereo);

    ASSERT_TRUE(step(s, out));
    EXPECT_EQ(out.size(), 1u + 3000);
    // The position comes from the last packet: it starts at 1000 and holds 500 frames, so decoding
    // has reached 1500.
    EXPECT_EQ(s.format().decoded_to, 1500u);
    EXPECT_EQ(s.format().end_tolerance, 1000u);  // the longest packet
    EXPECT_EQ(s.stream.packet_bytes, 200u);
    EXPECT_EQ(s.stream.decoded_frames, 1500u);

    // Asking again after the end must give the same answer and add nothing, so a caller may repeat
    // the step without getting the tail twice.
    for (int i = 0; i < 2; ++i) {
        auto end = step(s, out);
        ASSERT_TRUE(end);
        EXPECT_TRUE(*end);
        EXPECT_TRUE(s.stream.drained);
        EXPECT_EQ(out.size(), 1u + 3000);
    }
}

// The converter's delay stands before the resampled audio and is not passed on, also where a track is
// shorter than the delay and its start-up comes out only with the tail.
TEST(DecodeStep, ResampledTailIsAppendedOnceAtTheEnd) {
    // Lengths worked out: 44 x 1024 = 45056 frames give 49040.54, rounded to 49041; 459 frames
    // give 499.59, rounded to 500; a single frame gives 1.09, rounded to 1. The two short cases
    // are the ones where the output depends on the tail.
    struct Case {
        uint64_t packets;
        uint64_t packet_frames;
        size_t frames_out;  // round(frames in x 48000 / 44100)
    };
    for (const Case& c : {Case{44, 1024, 49041}, Case{1, 459, 500}, Case{1, 1, 1}}) {
        SCOPED_TRACE(c.packets * c.packet_frames);
        auto s = test_support::scripted_stream();
        for (uint64_t i = 0; i < c.packets; ++i)
            s.reader->reads.push_back(ScriptedRead::packet(i * c.packet_frames, c.packet_frames));
        std::vector<float> out;
        Result<bool> ended = false;
        // The step's result is both the loop condition and the value checked afterwards: the loop
        // leaves on an error or on the end, and the assertion below tells the two apart.
        while ((ended = step(s, out, 48000)) && !*ended) {
        }
        ASSERT_TRUE(ended) << ended.error().text();
        ASSERT_TRUE(s.stream.resampler);
        // Without a delay above zero the length check below would prove nothing about dropping the
        // start-up.
        EXPECT_GT(Resampler::delay_samples(s.stream.resampler), 0u);
        EXPECT_EQ(s.stream.decoded_frames, c.packets * c.packet_frames);
        EXPECT_EQ(out.size(), c.frames_out * 2);
        const size_t total = out.size();
        // One more step after the end: the converter was already flushed, so its tail must not
        // come out a second time.
        ASSERT_TRUE(step(s, out, 48000));
        EXPECT_EQ(out.size(), total);
    }
}

// An unexpected end of data counts as the end of the track only if a declared end exists and the
// position is within the tolerance of it, which is the longest packet so far, here 1152 frames.
// 1000 frames short is inside that and ends with a warning; 2000 short is outside and fails; with
// no declared end, 1000 short fails too.
TEST(DecodeStep, StrayBytesNearTheDeclaredEndEndTheTrack) {
    struct Case {
        bool has_declared_end;
        uint64_t short_of_end;
        bool ends;
    };
    for (const Case& c : {Case{true, 1000, true}, Case{true, 2000, false}, Case{false, 1000, false}}) {
        auto s = test_support::scripted_stream();
        s.format().has_declared_end = c.has_declared_end;
        s.format().declared_end = 441000;
        // The packet is placed so that it finishes exactly `short_of_end` before the declared end:
        // for 1000 it starts at 438848 and stops at 440000, the `decoded_to` expected in the log.
        s.reader->reads = {ScriptedRead::packet(441000 - c.short_of_end - 1152, 1152),
                           ScriptedRead::failure(MediaError::unexpected_eof())};
        std::vector<float> out;
        ASSERT_TRUE(step(s, out));
        ASSERT_EQ(s.format().decoded_to, 441000 - c.short_of_end);
        ASSERT_EQ(s.format().end_tolerance, 1152u);

        // Capturing starts after the good packet, so the single event counted below belongs to the
        // failing read.
        log::Capture capture;
        auto result = step(s, out);
        if (c.ends) {
            ASSERT_TRUE(result);
            EXPECT_TRUE(*result);
            const auto events = capture.find("stray bytes after the last frame; ending the track there", kDecodeLogTarget);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].level, log::Level::Warn);
            EXPECT_EQ(events[0].field("decoded_to"), "440000");
            EXPECT_EQ(events[0].field("declared_end"), "441000");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), "next_packet: end of stream");
        }
    }
}

// The prefix of the error text tells which side failed: "next_packet" for the reader, "decode
// fatal" for the decoder. An unsupported stream stops the step, unlike a plain decode error, which
// costs just the one packet.
TEST(DecodeStep, OtherReadErrorsFailTheStep) {
    auto s = test_support::scripted_stream();
    s.reader->reads = {ScriptedRead::failure(MediaError::io(IoErrorKind::Other, "disk on fire"))};
    std::vector<float> out;
    auto result = step(s, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "next_packet: disk on fire");

    auto fatal = test_support::scripted_stream();
    fatal.reader->reads = {ScriptedRead::packet(0)};
    fatal.decoder->answers = {ScriptedDecode::failure(MediaError::unsupported("x: odd stream"))};
    result = step(fatal, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "decode fatal: x: odd stream");
}

// The last argument of ScriptedRead::packet is the track, and the stream plays track 1. Packets of
// track 2 are read and dropped, but each uses up one of the 64 attempts of a step, so a long run
// of them returns "not ended" with no output instead of holding the caller. The second step reads
// 6 + 1 more, 71 in all.
TEST(DecodeStep, SeventyPacketsOfAnotherTrackStopTheStepAfterTheSixtyFourth) {
    auto s = test_support::scripted_stream();
    for (int i = 0; i < 70; ++i) s.reader->reads.push_back(ScriptedRead::packet(0, 1024, 2));
    s.reader->reads.push_back(ScriptedRead::packet(0, 1024, 1));
    std::vector<float> out;
    auto first = step(s, out);
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(s.reader->next_calls, 64);
    ASSERT_TRUE(step(s, out));  // the remaining six, then the packet of our track
    EXPECT_EQ(s.reader->next_calls, 71);
    EXPECT_EQ(out.size(), 2048u);
}

TEST(DecodeStep, AttemptsWithoutOutputStopOnceThe25MillisecondsAreSpent) {
    using namespace std::chrono_literals;
    // Each read of a packet of another track takes this long on the step's clock (a slow disk);
    // the step stops at the first attempt that ends 25 ms or more after it began.
    const struct {
        std::chrono::milliseconds per_read;
        int reads;
    } cases[] = {{10ms, 3}, {5ms, 5}, {24ms, 2}, {25ms, 1}, {0ms, 64}};
    // Traced: at 10 ms the clock shows 10, 20, 30 and the third read is past the limit; at 5 ms
    // the fifth read lands on 25 exactly, which already stops; at 24 ms one read is just under, so
    // a second follows. At 0 ms time never runs out and the limit of 64 attempts ends the step.
    for (const auto& c : cases) {
        auto s = test_support::scripted_stream();
        for (int i = 0; i < 70; ++i) s.reader->reads.push_back(ScriptedRead::packet(0, 1024, 2));
        std::chrono::steady_clock::time_point now{};
        // The step reads its time from this clock, which moves only when the reader is asked for a
        // packet, so the counts do not depend on the speed of the machine.
        s.stream.step_clock = [&] { return now; };
        s.reader->on_next = [&] { now += c.per_read; };
        std::vector<float> out;
        auto result = step(s, out);
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(s.reader->next_calls, c.reads) << c.per_read.count() << " ms a read";
    }
}

TEST(DecodeStep, DamagedPacketsAreSkippedWithOneWarningEach) {
    auto s = test_support::scripted_stream();
    s.reader->reads = {ScriptedRead::packet(0), ScriptedRead::packet(1024)};
    s.decoder->answers = {ScriptedDecode::failure(MediaError::decode("x: bad frame")), ScriptedDecode{}};
    log::Capture capture;
    std::vector<float> out;
    // The step goes on with the next packet; on a loaded machine its time limit may end it right
    // after the damaged one, and the next step takes the packet after it.
    for (int i = 0; i < 3 && out.empty(); ++i) {
        auto ended = step(s, out);
        ASSERT_TRUE(ended);
        ASSERT_FALSE(*ended);
    }
    EXPECT_EQ(out.size(), 2048u);
    const auto warnings = capture.find("decode error, skipping packet", kDecodeLogTarget);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("error"), "x: bad frame");
    // The position follows the packet's own timestamp, 1024 + 1024, although just 1024 frames were
    // put out: a skipped packet leaves no lag behind.
    EXPECT_EQ(s.format().decoded_to, 2048u);
}

// A decoder that signals a reset and then gives 5.1 after stereo: the resampler's tail comes out
// first and the new buffers are mixed from 5.1. A buffer that changes without the signal is
// re-settled all the same, never mixed with the old layout.
TEST(DecodeStep, FormatChangesDrainTheResamplerAndSettleTheNewLayout) {
    // Six bits set in the mask, so six channels.
    const Channels k51 = Channels::from_mask(0x3F);
    for (bool signalled : {true, false}) {
        auto s = test_support::scripted_stream();
        // More packets than the steps need, so that an attempt spent on the reset signal cannot
        // run the reader dry.
        for (uint64_t i = 0; i < 8; ++i) s.reader->reads.push_back(ScriptedRead::packet(i * 2048, 2048));
        s.decoder->answers = {ScriptedDecode{}, ScriptedDecode{}, ScriptedDecode{}};
        if (signalled) s.decoder->answers.push_back(ScriptedDecode::failure(MediaError::reset_required()));
        s.decoder->answers.push_back(ScriptedDecode::format(k51, 44100, 0.0f));

        std::vector<float> out;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(step(s, out, 48000));
        ASSERT_TRUE(s.stream.resampler);
        // Read before the format changes, because the old resampler and its count are replaced in
        // the next step. Three stereo packets of 2048 frames make 6144, which is 6687 frames or
        // 13374 samples at 48 kHz.
        const uint64_t stereo_in = s.stream.resampler->frames_in();
        const size_t before = out.size();

        ASSERT_TRUE(step(s, out, 48000));
        EXPECT_EQ(s.stream.source_channels, 6u);
        EXPECT_EQ(s.stream.source_layout, layout_for_channel_count(6));
        ASSERT_TRUE(s.stream.mixer_cache);
        EXPECT_EQ(s.stream.mixer_cache->mixer.routes, ChannelMixer::create(layout_for_channel_count(6), kStereo).routes);
        // A fresh resampler took the 5.1 packet; before its output stands the whole stereo output:
        // the stereo input at 48 kHz. Neither converter's start-up delay is passed on.
        ASSERT_TRUE(s.stream.resampler);
        EXPECT_EQ(s.stream.resampler->frames_in(), 2048u);
        const size_t delay = Resampler::delay_samples(s.stream.resampler);
        const size_t stereo_total = size_t(std::llround(double(stereo_in) * 48000.0 / 44100.0)) * 2;
        // Proves that part of the stereo audio was still held in the old resampler; otherwise a
        // lost tail would go unnoticed.
        EXPECT_GT(stereo_total, before);
        // The delay is counted in samples and frames_out in frames, hence the factor 2 on just one
        // of them.
        EXPECT_EQ(out.size(), stereo_total + s.stream.resampler->frames_out() * 2 - delay) << (signalled ? "signalled" : "silent");
    }
}

// A reset signal alone must not rebuild the resampler: that would restart its count at 1024 frames
// and break the audio at the seam. Only a real change of format does so.
TEST(DecodeStep, ADecoderResetWithTheSameFormatKeepsTheResampler) {
    auto s = test_support::scripted_stream();
    for (uint64_t i = 0; i < 3; ++i) s.reader->reads.push_back(ScriptedRead::packet(i * 1024));
    s.decoder->answers = {ScriptedDecode{}, ScriptedDecode::failure(MediaError::reset_required()), ScriptedDecode{}};
    std::vector<float> out;
    ASSERT_TRUE(step(s, out, 48000));
    ASSERT_TRUE(step(s, out, 48000));
    EXPECT_TRUE(s.format().format_settled);
    EXPECT_EQ(s.stream.resampler->frames_in(), 2048u);  // the same resampler took both packets
}

// The reader's reset signal means that a new stream has begun and the track list must be looked at
// again. Finding no track there is a normal end, not an error.
TEST(DecodeStep, ANewStreamWithoutAnAudioTrackEndsTheTrack) {
    auto s = test_support::scripted_stream();
    s.reader->reads = {ScriptedRead::failure(MediaError::reset_required())};
    s.reader->mutable_tracks().clear();
    std::vector<float> out;
    auto result = step(s, out);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

// Here the new stream does have a track, but no decoder can be made for it. This has to fail with
// the reason, since ending quietly would look like a finished track.
TEST(DecodeStep, ANewStreamWithAnUnknownCodecFailsTheStep) {
    auto s = test_support::scripted_stream();
    s.reader->reads = {ScriptedRead::failure(MediaError::reset_required())};
    s.reader->mutable_tracks()[0].params.codec = 0xBEEF;
    std::vector<float> out;
    auto result = step(s, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "codec init after a new stream: core (codec): unsupported audio codec");
}

TEST(DecodeStep, DopStreamsAndDevicesWithoutChannelsAreRefused) {
    PlaybackStream stream{StreamSource(std::in_place_type<DopSource>)};
    std::vector<float> out, scratch;
    auto result = decode_next(stream, out, scratch, 44100, kStereo);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "decode_next called on a DoP stream (use decode_dop_block)");

    auto s = test_support::scripted_stream();
    s.reader->reads = {ScriptedRead::packet(0)};
    result = decode_next(s.stream, out, scratch, 44100, SpeakerLayout{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "decode_next: the device layout has no channels");
    // The layout is checked before anything is read, so the refused call uses up no packet.
    EXPECT_EQ(s.reader->next_calls, 0);
}

TEST(DecodeStep, SteadyStepsReuseTheirLists) {
    auto s = test_support::scripted_stream();
    for (uint64_t i = 0; i < 40; ++i) s.reader->reads.push_back(ScriptedRead::packet(i * 1024));
    std::vector<float> out, scratch;
    out.reserve(1 << 16);
    // Warm-up steps let the lists grow to their working size. After them the addresses must stay
    // put for 30 more steps; a changed address would mean a new allocation. Both loops take 34 of
    // the 40 packets, so the end is never reached.
    for (int i = 0; i < 4; ++i) {
        out.clear();
        ASSERT_TRUE(decode_next(s.stream, out, scratch, 48000, kStereo));
    }
    const void* packet = s.format().packet.data.data();
    const float* samples = s.format().sample_buffer.data();
    const float* working = scratch.data();
    for (int i = 0; i < 30; ++i) {
        out.clear();
        ASSERT_TRUE(decode_next(s.stream, out, scratch, 48000, kStereo));
    }
    EXPECT_EQ(static_cast<const void*>(s.format().packet.data.data()), packet);
    EXPECT_EQ(s.format().sample_buffer.data(), samples);
    EXPECT_EQ(scratch.data(), working);
}

// The rate is multiplied by 2^(pitch / 12), and by the speed unless the pitch is preserved, then
// rounded to tens. Results that are zero, negative or not a number become 1, tiny positive ones
// become 10, and ones too large stop at the highest 32-bit value.
TEST(EffectiveSourceRate, PitchAndSpeedChangeTheDeclaredRate) {
    struct Case {
        StretchSettings settings;
        uint32_t rate;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {{1.0f, 0.0f, false}, 44100, 44100},
        {{1.0f, 0.0f, false}, 1 << 24, 1 << 24},
        {{1.0f, 0.0f, false}, 0, 1},
        {{1.0f, 12.0f, false}, 44100, 88200},
        {{1.0f, -12.0f, false}, 44100, 22050},
        {{1.0f, -200.0f, false}, 44100, 10},      // a tiny positive result
        {{1.0f, 1.0f, false}, 44100, 46720},      // 46722.08 rounded to tens
        {{2.0f, 12.0f, true}, 44100, 88200},      // the speed is kept out when the pitch is preserved
        {{2.0f, 0.0f, false}, 44100, 88200},
        {{2.0f, 0.0f, true}, 44100, 44100},
        {{-1.0f, 0.0f, false}, 44100, 1},
        {{1.0f, 400.0f, false}, 44100, 4294967295u},
        {{std::nanf(""), 0.0f, false}, 44100, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effective_source_rate(c.settings, c.rate), c.expected)
            << c.settings.speed << " " << c.settings.pitch << " " << c.rate;
    }
    // With neutral settings the rate must come back without the rounding to tens: the loop passes
    // 1, 4, 13, 40 and so on, and 13 has to stay 13.
    for (uint32_t rate = 1; rate <= (1u << 24); rate = rate * 3 + 1)
        EXPECT_EQ(effective_source_rate({}, rate), rate);
}

TEST(TagText, SanitizeKeepsPrintableTextWithALetterOrDigit) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Control characters act as white space: inside the text they leave a space, at the edges they
    // are trimmed. The limit is 512 bytes, not characters. The literal before "b" is split because
    // the b would otherwise be read as another hex digit of the escape.
    const std::vector<Case> cases = {
        {"  \aTitle\x01 ", "Title"},
        {"--- ---", std::nullopt},
        {"", std::nullopt},
        {std::string(600, 'a'), std::string(512, 'a')},
        {"a\xC2\x85" "b", "a b"},                       // U+0085 is a control character
        {"\xE3\x81\x82\xE3\x81\x84", "\xE3\x81\x82\xE3\x81\x84"},  // letters outside ASCII
        {"\xC2\xA0 42 \xE3\x80\x80", "42"},          // Unicode white space is trimmed
        {"\xE2\x85\xA0", "\xE2\x85\xA0"},            // a letter number counts
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_tag_text(c.in), c.out) << c.in;
    // A cut inside a character moves back to its start.
    const std::string text = std::string(511, 'a') + "\xC3\xA9";
    // The text is 513 bytes long and the limit of 512 falls between the two bytes of the last
    // character, so the whole character goes and 511 bytes remain.
    EXPECT_EQ(sanitize_tag_text(text), std::string(511, 'a'));
}

// Tag names match in either case. Artists are cleaned and joined with "; ", while the title is the
// first usable one: "---" has no letter or digit and is passed over, "Song" is taken and "X"
// ignored. Each refresh calls the listener, but a revision already reported gives two empty
// values.
TEST(TagText, RefreshReportsTheNewestRevisionOnce) {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> calls;
    TagListener listener;
    listener.callback = [&](std::optional<std::string> title, std::optional<std::string> artists) {
        calls.emplace_back(std::move(title), std::move(artists));
    };
    MetadataQueue queue;
    queue.push(MetadataRevision{{{"TITLE", "Old"}}, {}});
    queue.push(MetadataRevision{{{"ARTIST", " A "}, {"TITLE", "---"}, {"artist", "B"}, {"title", "Song"}, {"TITLE", "X"}}, {}});
    refresh_stream_tags(listener, queue);
    refresh_stream_tags(listener, queue);  // the same single revision again
    queue.push(MetadataRevision{{}, {}});
    refresh_stream_tags(listener, queue);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, "Song");
    EXPECT_EQ(calls[0].second, "A; B");
    EXPECT_EQ(calls[1].first, std::nullopt);
    EXPECT_EQ(calls[1].second, std::nullopt);
    EXPECT_EQ(calls[2].first, std::nullopt);
    // The newest revision stays in the queue after it was reported; older ones are removed.
    EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace orrisong::playback
