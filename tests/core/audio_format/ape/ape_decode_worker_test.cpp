// The worker protocol between ApeReader and its decode worker, with a scripted frame decoder over
// hand-built files: what is read and sent for each frame, refusals, restarts and broken links.
#include "audio_format/ape/ape_decode_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include "ape_test_files.h"
#include "audio_format/ape/ape_reader.h"
#include "common/log.h"
#include "support/same_samples.h"
#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

using ape_test::ApeFileSpec;

// What the scripted decoder saw of one request.
struct Seen {
    int frame;  // the first byte of the frame (the test files fill each frame with its index)
    uint32_t skip;
    uint64_t blocks;
    size_t bytes;
    std::string thread;
};

struct Script {
    std::mutex mutex;
    std::condition_variable released_cv;
    std::vector<Seen> seen;
    int instances = 0;
    std::set<int> refuse;    // answer these frames with an error text
    std::set<int> short_of;  // answer these with a sample too few
    int throw_on = -1;       // end the worker from inside the decoder
    int hold = -1;           // keep this frame until released
    bool released = false;

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
    }
    std::vector<int> frames_seen() {
        std::lock_guard lock(mutex);
        std::vector<int> frames;
        for (const Seen& s : seen) frames.push_back(s.frame);
        return frames;
    }
};

// Decodes frame f of a mono 16-bit file to the samples f x 1000 + k.
class ScriptedDecoder final : public ApeFrameDecoder {
public:
    explicit ScriptedDecoder(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    ApeFrameResult decode(std::span<const uint8_t> data, uint32_t skip, uint64_t blocks) override {
        const int frame = data.size() > skip ? data[skip] : -1;
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock lock(script_->mutex);
        script_->seen.push_back({frame, skip, blocks, data.size(), name});
        if (frame == script_->hold)
            script_->released_cv.wait_for(lock, std::chrono::seconds(30), [&] { return script_->released; });
        if (frame == script_->throw_on) throw std::runtime_error("scripted failure");
        if (script_->refuse.count(frame)) return "scripted refusal of frame " + std::to_string(frame);
        uint64_t samples = script_->short_of.count(frame) ? blocks - 1 : blocks;
        std::vector<uint8_t> pcm;
        for (uint64_t k = 0; k < samples; ++k) {
            auto s = static_cast<uint16_t>(frame * 1000 + k);
            pcm.insert(pcm.end(), {uint8_t(s), uint8_t(s >> 8)});
        }
        return pcm;
    }

private:
    std::shared_ptr<Script> script_;
};

ApeReaderOptions scripted(const std::shared_ptr<Script>& script) {
    ApeReaderOptions options;
    options.frame_decoder = [script](const ApeStreamParams& p) -> std::unique_ptr<ApeFrameDecoder> {
        EXPECT_EQ(p.channels, 1);
        EXPECT_EQ(p.bits_per_sample, 16);
        EXPECT_EQ(p.version, 3990);
        EXPECT_EQ(p.compression_level, 2000);
        std::lock_guard lock(script->mutex);
        ++script->instances;
        return std::make_unique<ScriptedDecoder>(script);
    };
    return options;
}

std::unique_ptr<ApeReader> open(const std::vector<uint8_t>& bytes, ApeReaderOptions options) {
    auto reader = ApeReader::open(BufferedSource::from_bytes(bytes), {}, std::move(options));
    EXPECT_TRUE(reader) << reader.error().text();
    return reader ? std::move(*reader) : nullptr;
}

std::unique_ptr<ApeReader> open(const std::vector<uint8_t>& bytes, const std::shared_ptr<Script>& script) {
    return open(bytes, scripted(script));
}

// The samples the scripted decoder makes for sample positions [from, to), as PCM.
std::vector<uint8_t> expected_pcm(uint64_t from, uint64_t to) {
    std::vector<uint8_t> pcm;
    for (uint64_t t = from; t < to; ++t) {
        auto s = static_cast<uint16_t>(t);  // f x 1000 + k with 1000 blocks per frame
        pcm.insert(pcm.end(), {uint8_t(s), uint8_t(s >> 8)});
    }
    return pcm;
}

struct Span {
    uint64_t ts, dur;
    bool empty;
    friend bool operator==(const Span&, const Span&) = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "{" << s.ts << "+" << s.dur << (s.empty ? " empty}" : "}");
}

std::vector<Span> spans(ApeReader& reader, ape_test::DecodedFile* decoded = nullptr) {
    MediaPacket packet;
    std::vector<Span> out;
    auto decoder = make_ape_decoder(reader.tracks()[0].params, {});
    while (true) {
        auto more = reader.next_packet(packet);
        EXPECT_TRUE(more) << more.error().text();
        if (!more || !*more) break;
        out.push_back({packet.ts, packet.dur, packet.data.empty()});
        if (decoded && !packet.data.empty()) ape_test::append_as_pcm(**(*decoder)->decode_packet(packet), decoded->pcm);
    }
    return out;
}

TEST(ApeDecodeWorker, OrdersEachWholeFrameOnceOnANamedThread) {
    auto script = std::make_shared<Script>();
    auto reader = open(ApeFileSpec{}.build(), script);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->in_flight(), 0u);  // the first frame is ordered at open
    ASSERT_TRUE(reader->start_ape_decode_worker(0));  // already in flight: nothing is sent
    ASSERT_TRUE(reader->start_ape_decode_worker(4));  // past the last frame: nothing either
    ASSERT_TRUE(reader->start_ape_decode_worker(1000));
    EXPECT_EQ(reader->in_flight(), 0u);

    ape_test::DecodedFile decoded;
    EXPECT_EQ(spans(*reader, &decoded),
              (std::vector<Span>{{0, 1000, false}, {1000, 1000, false}, {2000, 1000, false}, {3000, 500, false}}));
    EXPECT_TRUE(test_support::same_samples(decoded.pcm, expected_pcm(0, 3500), 2));
    EXPECT_EQ(script->frames_seen(), (std::vector<int>{0, 1, 2, 3}));
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->instances, 1);
    for (const Seen& s : script->seen) {
        EXPECT_EQ(s.blocks, s.frame == 3 ? 500u : 1000u);
        EXPECT_EQ(s.thread, kApeWorkerThreadName);
    }
}

TEST(ApeDecodeWorker, ReadsEachFrameFromTheWordBoundaryBeforeIt) {
    ApeFileSpec spec;
    const uint32_t first = static_cast<uint32_t>(spec.first_frame());
    spec.seek_table = {first, first + 6, first + 70, first + 134};
    spec.terminating_bytes = 20;  // the final frame ends where these begin
    auto script = std::make_shared<Script>();
    auto reader = open(spec.build(), script);
    ASSERT_TRUE(reader);
    spans(*reader);

    std::lock_guard lock(script->mutex);
    ASSERT_EQ(script->seen.size(), 4u);
    struct Expect {
        uint32_t skip;
        size_t bytes;  // skip + frame length + the 4 bytes after it
    } expected[] = {{0, 6 + 4}, {2, 2 + 64 + 4}, {2, 2 + 64 + 4}, {2, 2 + (256 - 134) + 4}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(script->seen[i].skip, expected[i].skip) << "frame " << i;
        EXPECT_EQ(script->seen[i].bytes, expected[i].bytes) << "frame " << i;
    }
}

TEST(ApeDecodeWorker, ReadsNoMoreThanTwiceTheDecodedFrame) {
    ApeFileSpec spec;
    spec.frame_bytes = 20000;  // far more than 1000 16-bit samples can need
    auto script = std::make_shared<Script>();
    auto reader = open(spec.build(), script);
    ASSERT_TRUE(reader);
    spans(*reader);
    std::lock_guard lock(script->mutex);
    ASSERT_EQ(script->seen.size(), 4u);
    EXPECT_EQ(script->seen[0].bytes, 2 * 2 * 1000 + 4096 + 4u);
    EXPECT_EQ(script->seen[3].bytes, 2 * 2 * 500 + 4096 + 4u);
}

TEST(ApeDecodeWorker, FinalFrameOfAFileCutInsideItIsNeverOrdered) {
    ApeFileSpec spec;
    std::vector<uint8_t> file = spec.build();
    file.resize(spec.first_frame() + 3 * 64 + 10);
    auto script = std::make_shared<Script>();
    auto reader = open(file, script);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->tracks()[0].frame_count, 3000u);
    ASSERT_TRUE(reader->start_ape_decode_worker(3));
    EXPECT_EQ(spans(*reader), (std::vector<Span>{{0, 1000, false}, {1000, 1000, false}, {2000, 1000, false}}));
    EXPECT_EQ(script->frames_seen(), (std::vector<int>{0, 1, 2}));
}

TEST(ApeDecodeWorker, RejectedFrameIsAnsweredAndTheWorkerGoesOn) {
    auto script = std::make_shared<Script>();
    script->refuse = {0};
    auto reader = open(ApeFileSpec{}.build(), script);
    ASSERT_TRUE(reader);
    auto refused = reader->request_ape_frame();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->frame_index, 0u);
    EXPECT_EQ(std::get<std::string>(refused->result), "scripted refusal of frame 0");
    ASSERT_TRUE(reader->start_ape_decode_worker(1));
    auto served = reader->request_ape_frame();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->frame_index, 1u);
    EXPECT_EQ(std::get<std::vector<uint8_t>>(served->result), expected_pcm(1000, 2000));
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->instances, 1);
}

TEST(ApeDecodeWorker, RefusedFramesBecomeEmptyPacketsThatKeepTheTimeline) {
    auto script = std::make_shared<Script>();
    script->refuse = {1};
    script->short_of = {2};
    log::Capture capture;
    auto reader = open(ApeFileSpec{}.build(), script);
    ASSERT_TRUE(reader);
    ape_test::DecodedFile decoded;
    EXPECT_EQ(spans(*reader, &decoded),
              (std::vector<Span>{{0, 1000, false}, {1000, 1000, true}, {2000, 1000, true}, {3000, 500, false}}));
    auto pcm = expected_pcm(0, 1000);
    auto last = expected_pcm(3000, 3500);
    pcm.insert(pcm.end(), last.begin(), last.end());
    EXPECT_TRUE(test_support::same_samples(decoded.pcm, pcm, 2));

    auto warnings = capture.find("ape: frame refused", "orrisong_core::audio_format::ape");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].field("frame"), "1");
    EXPECT_EQ(warnings[0].field("reason"), "scripted refusal of frame 1");
    EXPECT_EQ(warnings[1].field("frame"), "2");
    EXPECT_EQ(warnings[1].field("reason"), "short frame");
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->instances, 3);  // each refusal starts a new worker for the next frame
}

TEST(ApeDecodeWorker, SeekIntoARefusedFrameSpansTheRestOfIt) {
    auto script = std::make_shared<Script>();
    script->refuse = {1};
    auto reader = open(ApeFileSpec{}.build(), script);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, 1500, 0)));
    EXPECT_EQ(spans(*reader), (std::vector<Span>{{1500, 500, true}, {2000, 1000, false}, {3000, 500, false}}));
}

TEST(ApeDecodeWorker, OutOfOrderAnswerDropsTheWorkerAndReadingResumes) {
    auto script = std::make_shared<Script>();
    auto reader = open(ApeFileSpec{}.build(), script);
    ASSERT_TRUE(reader);
    // A stray order: the worker will answer frame 2 where the reader expects frame 1.
    ASSERT_TRUE(reader->start_ape_decode_worker(2));
    MediaPacket packet;
    ASSERT_EQ(reader->next_packet(packet).value_or(false), true);
    EXPECT_EQ(packet.ts, 0u);

    auto stray = reader->next_packet(packet);
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error(), MediaError::decode("ape: decode worker answered out of order"));
    EXPECT_FALSE(reader->has_worker());
    EXPECT_EQ(reader->in_flight(), std::nullopt);

    ape_test::DecodedFile decoded;
    EXPECT_EQ(spans(*reader, &decoded), (std::vector<Span>{{1000, 1000, false}, {2000, 1000, false}, {3000, 500, false}}));
    EXPECT_TRUE(test_support::same_samples(decoded.pcm, expected_pcm(1000, 3500), 2));
}

TEST(ApeDecodeWorker, WorkerThatEndsIsReportedAsStopped) {
    auto script = std::make_shared<Script>();
    script->throw_on = 0;
    log::Capture capture;
    auto reader = open(ApeFileSpec{}.build(), script);
    ASSERT_TRUE(reader);
    auto answer = reader->request_ape_frame();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), MediaError::decode("ape: decode worker stopped"));
    MediaPacket packet;
    auto next = reader->next_packet(packet);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), MediaError::decode("ape: decode worker stopped"));
    EXPECT_TRUE(test_support::wait_until([&] { return capture.count("thread ended by an exception") == 1; },
                                         std::chrono::seconds(10)));
}

TEST(ApeDecodeWorker, StuckWorkerIsGivenUpAfterTheTimeLimit) {
    auto script = std::make_shared<Script>();
    script->hold = 0;
    ApeReaderOptions options = scripted(script);
    options.answer_timeout = std::chrono::milliseconds(50);
    auto reader = open(ApeFileSpec{}.build(), options);
    ASSERT_TRUE(reader);
    MediaPacket packet;
    auto stuck = reader->next_packet(packet);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), MediaError::decode("ape: decode worker did not answer in time"));
    EXPECT_FALSE(reader->has_worker());

    script->release();
    EXPECT_EQ(spans(*reader).size(), 4u);  // a new worker serves every frame
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->instances, 2);
}

TEST(ApeDecodeWorker, RefusedStreamParametersAreUnsupported) {
    ApeReaderOptions options;
    options.frame_decoder = [](const ApeStreamParams&) { return std::unique_ptr<ApeFrameDecoder>(); };
    auto reader = ApeReader::open(BufferedSource::from_bytes(ApeFileSpec{}.build()), {}, options);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), MediaError::unsupported("ape: unsupported stream parameters"));
}

}  // namespace
}  // namespace orrisong::audio_format
