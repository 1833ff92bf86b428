/*
 * Plays the part of an audio device in tests: the host hands out a device, the device builds a
 * stream, and the stream calls the data callback either from its own thread or when the host is
 * told to pull. All three share one control object, where the stream registers itself, counts
 * events and records samples, and whose `changed` is notified for waiting tests. The options
 * decide which step fails and with what error. The control mutex may be held when the device mutex
 * is taken, never the other way round.
 */
#include "support/fake_audio.h"

#include <chrono>
#include <cstring>

namespace test_support {

using namespace skiffdeck::sys;

class FakeAudioStream final : public AudioOutputStream {
public:
    FakeAudioStream(FakeAudioOptions options, std::shared_ptr<FakeAudioControl> control, StreamCallbacks callbacks)
        : options_(std::move(options)), control_(std::move(control)), callbacks_(std::move(callbacks)) {
        // From here on FakeAudioHost reaches this stream; one built later takes its place.
        std::lock_guard lock(control_->mutex);
        control_->stream = this;
        ++control_->streams_built;
    }

    ~FakeAudioStream() override {
        // The thread uses the callbacks and the control object, so it is joined before either is
        // let go. The wait can last a full pull_interval.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard lock(control_->mutex);
            control_->stream = nullptr;
            ++control_->streams_released;
        }
        callbacks_ = {};
        control_->changed.notify_all();
    }

    orrisong::Status play() override {
        if (options_.play_error) return orrisong::fail(*options_.play_error);
        // Without self_running no thread starts and samples move only through FakeAudioHost::pull.
        // With it, play may be called once: assigning over a running thread would terminate the
        // program.
        if (options_.self_running) {
            thread_ = std::thread([this] {
                while (!stop_) {
                    // The count is in samples over all channels: 480 frames of stereo make 960.
                    // Zero channels count as one.
                    if (!control_->hold) pull(options_.period_frames * std::max<uint16_t>(options_.config.channels, 1));
                    std::this_thread::sleep_for(options_.pull_interval);
                }
            });
        }
        return {};
    }

    void data_ready() override {
        {
            std::lock_guard lock(control_->mutex);
            ++control_->data_ready_calls;
        }
        control_->changed.notify_all();
    }

    // A cut takes back nothing (this device holds nothing beyond what it pulled), between pulls.
    void cut() override {
        {
            std::lock_guard device(device_mutex_);
            uint8_t none[16];
            if (callbacks_.cut) callbacks_.cut(none, 0, 0);
        }
        // Taken only after the device mutex is released. FakeAudioHost::pull locks them in the
        // opposite order, so nesting them here could deadlock.
        std::lock_guard lock(control_->mutex);
        ++control_->cuts;
        control_->changed.notify_all();
    }

    void set_held(bool held) override {
        std::lock_guard lock(control_->mutex);
        // Only notes the request; the pull loop looks at `hold`, a different field.
        control_->held = held;
        control_->changed.notify_all();
    }

    // The callback runs for every format, but only F32 samples are returned and recorded; other
    // formats give an empty list.
    std::vector<float> pull(size_t samples) {
        size_t bytes = sample_format_bytes(options_.config.format);
        std::vector<uint8_t> buffer(samples * bytes);
        {
            std::lock_guard device(device_mutex_);
            callbacks_.data(buffer.data(), samples);
        }
        std::vector<float> out;
        if (options_.config.format == DeviceSampleFormat::F32) {
            out.resize(samples);
            std::memcpy(out.data(), buffer.data(), samples * sizeof(float));
            if (options_.record) {
                // A pull from the host already holds the control mutex, so the recording has a
                // mutex of its own.
                std::lock_guard lock(control_->record_mutex);
                control_->recorded.insert(control_->recorded.end(), out.begin(), out.end());
            }
        }
        return out;
    }

    // Does not take the device mutex, so on a self-running stream the error can arrive during a
    // data callback.
    void raise(const StreamError& e) { callbacks_.error(e); }

private:
    FakeAudioOptions options_;
    std::shared_ptr<FakeAudioControl> control_;
    StreamCallbacks callbacks_;
    std::mutex device_mutex_;  // the callbacks run one at a time, as on one device thread
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

namespace {

class FakeDevice final : public AudioDevice {
public:
    FakeDevice(FakeAudioOptions options, std::shared_ptr<FakeAudioControl> control)
        : options_(std::move(options)), control_(std::move(control)) {}
    orrisong::Result<std::string> description() override {
        if (!options_.description) return orrisong::fail("no description");
        return *options_.description;
    }
    orrisong::Result<OutputConfig> default_output_config() override {
        if (options_.config_error) return orrisong::fail(*options_.config_error);
        return options_.config;
    }
    orrisong::Result<std::unique_ptr<AudioOutputStream>> build_output_stream(const OutputConfig&,
                                                                             StreamCallbacks callbacks) override {
        // Runs even when the build is set to fail. The requested config is ignored: the stream
        // uses the one in the options.
        if (options_.before_build) options_.before_build();
        if (options_.build_error) return orrisong::fail(*options_.build_error);
        return std::unique_ptr<AudioOutputStream>(new FakeAudioStream(options_, control_, std::move(callbacks)));
    }

private:
    FakeAudioOptions options_;
    std::shared_ptr<FakeAudioControl> control_;
};

}  // namespace

orrisong::Result<std::unique_ptr<AudioDevice>> FakeAudioHost::default_output_device() {
    if (!options_.has_device) return orrisong::fail(std::string(kNoFakeDevice));
    return std::unique_ptr<AudioDevice>(std::make_unique<FakeDevice>(options_, control_));
}

std::vector<float> FakeAudioHost::pull(size_t samples) {
    // Held for the whole pull, so the destructor, which needs it to unregister, cannot finish on
    // another thread meanwhile. Without a stream the result is empty.
    std::lock_guard lock(control_->mutex);
    return control_->stream ? control_->stream->pull(samples) : std::vector<float>{};
}

void FakeAudioHost::raise(StreamError error) {
    std::lock_guard lock(control_->mutex);
    if (control_->stream) control_->stream->raise(error);
}

}  // namespace test_support
