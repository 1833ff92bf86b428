// The App's handle on the running audio engine, and the engine start-up.
//
// The GUI thread owns the Engine and reaches the engine threads only through it: commands go to the
// decoder thread over an unbounded channel, events come back over another. Dropping the Engine
// shuts the engine down: Shutdown to the decoder thread, join it, stop the output thread, join it.
// The decoder thread is waited for kDecoderExitWait at most: a read of a track on a disk or share
// that stalled holds it until the read returns, which may be minutes, and a quit must not wait for
// that. It is then joined by lingering_threads() once it ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/engine_messages.h"
#include "audio/playback_shared.h"
#include "audio/track_stream.h"
#include "common/channel.h"
#include "common/thread_group.h"
#include "sys/audio/audio_device.h"

namespace skiffdeck::audio {

// Well past the decoder thread's longest step that is not a file read (the cut's drain, 500 ms, and
// the wait for a slow open at its end, 250 ms).
inline constexpr std::chrono::milliseconds kDecoderExitWait{2000};

// The Engine's hold on the output thread.
class OutputControl {
public:
    OutputControl() = default;
    OutputControl(orrisong::Sender<Unit> stop, std::optional<std::string> device, std::thread thread);
    OutputControl(OutputControl&&) noexcept;
    OutputControl& operator=(OutputControl&&) noexcept;
    ~OutputControl();

    // Stops the output thread (which releases the device stream) and joins it.
    void shutdown();
    const std::optional<std::string>& device() const { return device_; }

private:
    std::optional<orrisong::Sender<Unit>> stop_;
    std::optional<std::string> device_;
    std::optional<std::thread> thread_;
};

// Where the App's engine commands go: the running Engine, or a start under way that keeps them for
// the engine it starts.
class CommandSink {
public:
    // Never blocks.
    virtual void send(EngineCommand command) = 0;

protected:
    ~CommandSink() = default;
};

class Engine final : public CommandSink {
public:
    Engine(orrisong::Sender<EngineCommand> commands, orrisong::Receiver<EngineEvent> events,
           std::shared_ptr<PlaybackShared> shared, std::unique_ptr<orrisong::ThreadGroup> decoder,
           OutputControl output);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { shutdown(); }

    // Never blocks. A command for a decoder thread that has gone is dropped with the WARN
    // "decoder thread is gone; command dropped".
    void send(EngineCommand command) override;
    orrisong::Receiver<EngineEvent>& events() { return events_; }
    const std::shared_ptr<PlaybackShared>& shared() const { return shared_; }
    const std::optional<std::string>& device() const { return output_ ? output_->device() : no_device_; }

    void shutdown();

private:
    orrisong::Sender<EngineCommand> commands_;
    orrisong::Receiver<EngineEvent> events_;
    std::shared_ptr<PlaybackShared> shared_;
    std::unique_ptr<orrisong::ThreadGroup> decoder_;  // the decoder thread alone
    std::optional<OutputControl> output_;
    static inline const std::optional<std::string> no_device_{};
};

struct EngineStartOptions {
    std::shared_ptr<sys::AudioHost> host;          // the output layer
    std::function<void()> repaint;                 // the App's repaint callback
    TrackOpener opener;                            // how tracks are opened
    float volume = 1.0f;                           // sent as the first command
    bool show_spectrum = true;
    // Sent right after the volume, so that the decoder thread has it at hand once the device answers.
    std::optional<PlayRequest> first_play;
    // An open already under way (the launch's first track), taken instead of starting an open thread.
    PendingOpen pending_open;
};

// start_engine in two halves, for a caller that should not wait for the sound server on the thread
// that starts the engine's threads: launch_engine starts the output and decoder threads and returns
// at once (failing only when a thread cannot start), finish() then waits as start_engine does.
// Dropping a launch that was not finished finishes it and shuts its engine down, which waits for
// the sound server's answer.
class EngineLaunch {
public:
    EngineLaunch(EngineLaunch&&) noexcept;
    EngineLaunch& operator=(EngineLaunch&&) noexcept;
    ~EngineLaunch();

    // Once; a second call fails with "engine launch already finished".
    orrisong::Result<std::unique_ptr<Engine>> finish();

    struct Parts;
    explicit EngineLaunch(std::unique_ptr<Parts> parts);

private:
    std::unique_ptr<Parts> parts_;
};
orrisong::Result<EngineLaunch> launch_engine(EngineStartOptions options);

// Starts the decoder thread and the output thread (which opens the device) side by side and waits,
// without a time limit, until the output thread has started the stream. The decoder thread takes the
// ring's producer as soon as the device's format is known and starts on the commands waiting (the
// volume, then the first play), so the first track is decoded while the stream is being connected.
// Fails with the start-up message ("no default audio output device", "spawn decoder thread: ...",
// ...; for a missing device, why in the error's detail), leaving no thread running.
orrisong::Result<std::unique_ptr<Engine>> start_engine(EngineStartOptions options);

}  // namespace skiffdeck::audio
