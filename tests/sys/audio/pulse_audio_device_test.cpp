// The PulseAudio binding against servers that are not there or do not answer (the player's window
// waits while the device opens, so both must end in "no device", with the reason, within a few
// seconds), and against the test services' private sound server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/thread.h"
#include "support/test_support.h"
#include "sys/audio/audio_device.h"

namespace skiffdeck::sys {
namespace {

using namespace std::chrono_literals;

// Points libpulse at another server address for the life of the object.
class ServerAddress {
public:
    explicit ServerAddress(const std::string& address) {
        if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
        setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ServerAddress() {
        if (old_)
            setenv("PULSE_SERVER", old_->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }

private:
    std::optional<std::string> old_;
};

// The time default_output_device() takes, and why it found none (empty when it found one);
// `ahead`: the host began connecting first (connect_ahead).
std::pair<std::chrono::steady_clock::duration, std::string> look_for_device(bool ahead = false) {
    const auto start = std::chrono::steady_clock::now();
    auto host = pulse_audio_host();
    if (ahead) host->connect_ahead();
    auto device = host->default_output_device();
    return {std::chrono::steady_clock::now() - start, device ? std::string() : device.error().message};
}

TEST(PulseAudioDevice, NoServerMeansNoDeviceAtOnceAndSaysWhy) {
    test_support::TempDir dir;
    ServerAddress address("unix:" + dir.file("nobody-here"));
    for (bool ahead : {false, true}) {
        auto [took, why] = look_for_device(ahead);
        EXPECT_EQ(why, "pulseaudio: Connection refused") << ahead;
        EXPECT_LT(took, 3s) << ahead;
    }
}

TEST(PulseAudioDevice, AServerThatNeverAnswersMeansNoDeviceWithinTheLimit) {
    test_support::TempDir dir;
    const std::string path = dir.file("silent.sock");
    // Listens, so the connection is made, but never reads or answers.
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    orrisong::log::Capture log;
    ServerAddress address("unix:" + path);
    for (bool ahead : {false, true}) {
        auto [took, why] = look_for_device(ahead);
        EXPECT_EQ(why, "pulseaudio: the server did not answer within 3 s") << ahead;
        EXPECT_GE(took, 2900ms) << ahead;
        EXPECT_LT(took, 10s) << ahead;
    }
    close(listener);
    EXPECT_EQ(log.count("the sound server did not answer"), 2u);
}

// The test services' default device, and its format with 32-bit float samples.
void open_test_device(std::unique_ptr<AudioDevice>& device, OutputConfig& config) {
    auto found = pulse_audio_host()->default_output_device();
    ASSERT_TRUE(found) << found.error().message;
    device = std::move(*found);
    auto got = device->default_output_config();
    ASSERT_TRUE(got) << got.error().message;
    config = *got;
    config.format = DeviceSampleFormat::F32;
}

// A connection begun ahead gives the device a plain lookup gives, once; the host's next lookup
// connects anew. A host dropped with its connection begun and never taken lets it go.
TEST(PulseAudioDevice, AConnectionBegunAheadGivesTheDefaultDeviceOnce) {
    std::unique_ptr<AudioDevice> plain;
    OutputConfig plain_config;
    ASSERT_NO_FATAL_FAILURE(open_test_device(plain, plain_config));
    const std::string plain_description = plain->description().value_or("?");
    plain.reset();

    auto host = pulse_audio_host();
    host->connect_ahead();
    for (int lookup = 0; lookup < 2; ++lookup) {
        auto device = host->default_output_device();
        ASSERT_TRUE(device) << lookup << ": " << device.error().message;
        auto config = (*device)->default_output_config();
        ASSERT_TRUE(config) << config.error().message;
        EXPECT_EQ(config->sample_rate, plain_config.sample_rate);
        EXPECT_EQ(config->channels, plain_config.channels);
        EXPECT_EQ((*device)->description().value_or(""), plain_description);
    }

    for (auto wait : {0ms, 50ms}) {  // dropped while connecting, and once the sink was asked for
        auto dropped = pulse_audio_host();
        dropped->connect_ahead();
        std::this_thread::sleep_for(wait);
    }
    EXPECT_TRUE(test_support::wait_until([] {
        const auto names = test_support::thread_names();
        return std::find(names.begin(), names.end(), "sd-audio-device") == names.end();
    }, 5s));
}

// Builds a stream that reports no errors and starts it with the callback's first audio.
void start_stream(AudioDevice& device, const OutputConfig& config, StreamCallbacks callbacks,
                  std::unique_ptr<AudioOutputStream>& stream) {
    callbacks.error = [](const StreamError&) {};
    auto built = device.build_output_stream(config, std::move(callbacks));
    ASSERT_TRUE(built) << built.error().message;
    stream = std::move(*built);
    ASSERT_TRUE(stream->play());
    stream->data_ready();
}

TEST(PulseAudioDevice, CallbacksRunOnTheNamedDeviceThread) {
    std::unique_ptr<AudioDevice> device;
    OutputConfig config;
    ASSERT_NO_FATAL_FAILURE(open_test_device(device, config));

    std::mutex mutex;
    std::optional<std::string> caller;  // the full name of the thread of the first data call
    StreamCallbacks callbacks;
    callbacks.data = [&](void* buffer, size_t samples) {
        std::fill_n(static_cast<float*>(buffer), samples, 0.0f);
        std::lock_guard lock(mutex);
        if (!caller) caller = std::string(orrisong::current_thread_name());
        return DataFill{samples, false};  // all of it is audio, so the stream starts
    };
    callbacks.error = [](const StreamError&) {};
    auto stream = device->build_output_stream(config, std::move(callbacks));
    ASSERT_TRUE(stream) << stream.error().message;
    ASSERT_TRUE((*stream)->play());
    (*stream)->data_ready();  // the stream holds back until the callback may have audio
    ASSERT_TRUE(test_support::wait_until([&] {
        std::lock_guard lock(mutex);
        return caller.has_value();
    }, 10s));
    EXPECT_EQ(*caller, "skiffdeck-audio-device");
    const auto names = test_support::thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "sd-audio-device"), names.end());
}

// A start writes the first 200 ms and the start by themselves (the library sends what was written
// only once the device thread is done, so copying the rest of what the ring holds first would hold
// the first sound back); the rest follows at once, not as the server plays.
TEST(PulseAudioDevice, AStartHandsOverItsFirst200MsThenTheRest) {
    std::unique_ptr<AudioDevice> device;
    OutputConfig config;
    ASSERT_NO_FATAL_FAILURE(open_test_device(device, config));
    const size_t width = std::max<size_t>(config.channels, 1);
    const uint64_t start_samples = uint64_t(config.sample_rate) / 5 * width;

    std::mutex mutex;
    std::vector<size_t> asked;  // the samples of each data call that had room
    uint64_t held = 0;
    StreamCallbacks callbacks;
    callbacks.data = [&](void* buffer, size_t samples) {
        std::fill_n(static_cast<float*>(buffer), samples, 0.1f);
        std::lock_guard lock(mutex);
        if (samples > 0) asked.push_back(samples);
        return DataFill{samples, false};
    };
    callbacks.clock = [&](uint64_t unheard, std::chrono::steady_clock::time_point, bool) {
        std::lock_guard lock(mutex);
        held = std::max(held, unheard);
    };
    std::unique_ptr<AudioOutputStream> stream;
    ASSERT_NO_FATAL_FAILURE(start_stream(*device, config, std::move(callbacks), stream));
    // The server's half second fills long before it could have played a quarter of it.
    ASSERT_TRUE(test_support::wait_until([&] {
        std::lock_guard lock(mutex);
        return held >= 2 * start_samples;
    }, 10s));
    std::lock_guard lock(mutex);
    uint64_t first = 0;  // what the calls before the start handed over (a call may get less room)
    for (size_t n : asked) {
        if (first >= start_samples) break;
        first += n;
    }
    EXPECT_EQ(first, start_samples);
    EXPECT_GT(asked.size(), 1u);
}

// A change of volume takes back what the server holds, to play it again at the new volume. The
// server gets all of it back at once, not only the regain's ramp: left to the server's next request,
// the rest came a round trip later, and a sink that read on meanwhile through the few milliseconds
// it was left with ran dry (on a busy machine, now and then at a step of a volume drag).
TEST(PulseAudioDevice, AVolumeChangeGivesTheServerBackAllItTookAtOnce) {
    std::unique_ptr<AudioDevice> device;
    OutputConfig config;
    ASSERT_NO_FATAL_FAILURE(open_test_device(device, config));
    const size_t width = std::max<size_t>(config.channels, 1);
    const uint64_t quarter_second = uint64_t(config.sample_rate) * width / 4;

    std::mutex mutex;
    uint64_t held = 0;                   // what the server held at the last word before the regain
    bool regained = false;
    std::optional<uint64_t> held_after;  // at the first word after it
    StreamCallbacks callbacks;
    callbacks.data = [](void* buffer, size_t samples) {
        std::fill_n(static_cast<float*>(buffer), samples, 0.1f);
        return DataFill{samples, false};
    };
    callbacks.regain = [&](void* buffer, size_t samples, size_t unheard) {
        size_t ramp = std::min({unheard, samples, 48 * width});
        ramp -= ramp % width;
        std::fill_n(static_cast<float*>(buffer), ramp, 0.05f);
        std::lock_guard lock(mutex);
        regained = true;
        return ramp;
    };
    callbacks.clock = [&](uint64_t unheard, std::chrono::steady_clock::time_point, bool) {
        std::lock_guard lock(mutex);
        if (!regained) held = unheard;
        else if (!held_after) held_after = unheard;
    };
    std::unique_ptr<AudioOutputStream> stream;
    ASSERT_NO_FATAL_FAILURE(start_stream(*device, config, std::move(callbacks), stream));
    ASSERT_TRUE(test_support::wait_until([&] {
        std::lock_guard lock(mutex);
        return held >= 2 * quarter_second;  // the server's buffer has filled
    }, 10s));

    stream->regain();
    ASSERT_TRUE(test_support::wait_until([&] {
        std::lock_guard lock(mutex);
        return held_after.has_value();
    }, 10s));
    std::lock_guard lock(mutex);
    EXPECT_GE(*held_after, quarter_second) << "held before: " << held;
}

}  // namespace
}  // namespace skiffdeck::sys
