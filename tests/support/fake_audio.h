// A fake audio output layer for engine tests: configurable failures at each step, and a stream
// whose "device thread" either runs by itself (pulling a period every millisecond) or is driven by
// the test one pull at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/audio/audio_device.h"

namespace test_support {

// Why a host without a device has none.
inline constexpr std::string_view kNoFakeDevice = "the fake host has no device";

struct FakeAudioOptions {
    bool has_device = true;
    std::optional<std::string> description = "Fake Speakers";
    std::optional<std::string> config_error;
    skiffdeck::sys::OutputConfig config{48000, 2, skiffdeck::sys::DeviceSampleFormat::F32};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    bool self_running = true;     // the stream pulls by itself once playing
    size_t period_frames = 480;   // frames per pull
    // Pause between pulls of a self-running stream. The default drains ten times faster than real
    // time at 48 kHz; tests that look at what was played without gaps pace it like a real device,
    // so that a decoder slowed by a loaded machine still keeps up.
    std::chrono::microseconds pull_interval{1000};
    bool record = false;          // keep everything written (F32 only)
    std::function<void()> before_build;  // runs first in build_output_stream, on the output thread
};

class FakeAudioStream;

// Shared between the test and the fake layer: the live stream, and what it played.
struct FakeAudioControl {
    std::mutex mutex;
    std::condition_variable changed;
    FakeAudioStream* stream = nullptr;  // the live stream, if any
    int streams_built = 0;
    int streams_released = 0;
    std::atomic<int> connects_ahead{0};  // AudioHost::connect_ahead
    int data_ready_calls = 0;  // AudioOutputStream::data_ready of any stream
    int cuts = 0;              // AudioOutputStream::cut of any stream
    bool held = false;         // the last AudioOutputStream::set_held
    std::mutex record_mutex;
    std::vector<float> recorded;  // guarded by record_mutex
    std::atomic<bool> hold{false};      // while set, a self-running stream stops pulling
};

class FakeAudioHost final : public skiffdeck::sys::AudioHost {
public:
    explicit FakeAudioHost(FakeAudioOptions options = {})
        : options_(std::move(options)), control_(std::make_shared<FakeAudioControl>()) {}
    orrisong::Result<std::unique_ptr<skiffdeck::sys::AudioDevice>> default_output_device() override;
    void connect_ahead() override { ++control_->connects_ahead; }
    const std::shared_ptr<FakeAudioControl>& control() const { return control_; }

    // Runs the data callback once over `samples` samples (test-driven streams); returns them (F32).
    std::vector<float> pull(size_t samples);
    // Calls the error callback of the live stream.
    void raise(skiffdeck::sys::StreamError error);

private:
    FakeAudioOptions options_;
    std::shared_ptr<FakeAudioControl> control_;
};

}  // namespace test_support
