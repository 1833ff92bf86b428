#include "audio/engine.h"

#include <system_error>

#include "audio/decoder.h"
#include "audio/output.h"
#include "common/log.h"
#include "common/thread.h"

namespace skiffdeck::audio {
namespace {
constexpr std::string_view kEngineTarget = "orrisong_skiffdeck::audio::engine";
}

OutputControl::OutputControl(orrisong::Sender<Unit> stop, std::optional<std::string> device, std::thread thread)
    : stop_(std::move(stop)), device_(std::move(device)), thread_(std::move(thread)) {}

OutputControl::OutputControl(OutputControl&& other) noexcept { *this = std::move(other); }

OutputControl& OutputControl::operator=(OutputControl&& other) noexcept {
    if (this != &other) {
        shutdown();
        stop_ = std::move(other.stop_);
        device_ = std::move(other.device_);
        thread_ = std::move(other.thread_);
        other.stop_.reset();
        other.thread_.reset();
    }
    return *this;
}

OutputControl::~OutputControl() { shutdown(); }

void OutputControl::shutdown() {
    if (stop_) (void)stop_->try_send(Unit{});  // the thread may have ended already
    if (thread_) {
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
    stop_.reset();
    device_.reset();
}

Engine::Engine(orrisong::Sender<EngineCommand> commands, orrisong::Receiver<EngineEvent> events,
               std::shared_ptr<PlaybackShared> shared, std::unique_ptr<orrisong::ThreadGroup> decoder,
               OutputControl output)
    : commands_(std::move(commands)),
      events_(std::move(events)),
      shared_(std::move(shared)),
      decoder_(std::move(decoder)),
      output_(std::move(output)) {}

void Engine::send(EngineCommand command) {
    if (!commands_.send(std::move(command)))
        orrisong::log::warn(kEngineTarget, "decoder thread is gone; command dropped");
}

void Engine::shutdown() {
    (void)commands_.send(EngineCommand::Shutdown{});
    decoder_.reset();  // waits for the thread, bounded
    if (output_) {
        output_->shutdown();
        output_.reset();
    }
    commands_ = orrisong::Sender<EngineCommand>();
    events_ = orrisong::Receiver<EngineEvent>();
}

struct EngineLaunch::Parts {
    orrisong::Sender<EngineCommand> commands;
    orrisong::Receiver<EngineEvent> events;
    std::shared_ptr<PlaybackShared> shared;
    std::unique_ptr<orrisong::ThreadGroup> decoder;
    std::thread output;
    orrisong::Sender<Unit> stop;
    orrisong::Receiver<OutputOutcome> opened;
};

EngineLaunch::EngineLaunch(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
EngineLaunch::EngineLaunch(EngineLaunch&&) noexcept = default;
EngineLaunch& EngineLaunch::operator=(EngineLaunch&& other) noexcept {
    if (this != &other) {
        if (parts_) (void)finish();
        parts_ = std::move(other.parts_);
    }
    return *this;
}
EngineLaunch::~EngineLaunch() {
    if (parts_) (void)finish();  // the engine it gives is dropped at once: shut down
}

orrisong::Result<EngineLaunch> launch_engine(EngineStartOptions options) {
    auto repaint = std::make_shared<const std::function<void()>>(std::move(options.repaint));
    auto shared = std::make_shared<PlaybackShared>();
    shared->spectrum_enabled.store(options.show_spectrum);
    auto [event_tx, event_rx] = orrisong::unbounded<EngineEvent>();
    EventSender decoder_events(event_tx, repaint);
    OutputLostReporter reporter = make_output_lost_reporter(EventSender(std::move(event_tx), repaint));
    // The output thread's word to the decoder thread (the ring, once the device's format is known),
    // and to this start-up once the stream is started (the device's name, or why it failed).
    auto [reply_tx, reply_rx] = orrisong::bounded<OutputReady>(1);
    auto [opened_tx, opened_rx] = orrisong::bounded<OutputOutcome>(1);
    auto [stop_tx, stop_rx] = orrisong::bounded<Unit>(1);
    // The decoder thread's word to the output thread that the ring holds the first audio.
    auto [audio_ready_tx, audio_ready_rx] = orrisong::bounded<Unit>(1);
    // Its other requests to the device stream (cut, hold, release).
    auto [device_tx, device_rx] = orrisong::unbounded<DeviceRequest>();
    auto [command_tx, command_rx] = orrisong::unbounded<EngineCommand>();
    (void)command_tx.send(EngineCommand::SetVolume{options.volume});
    const bool plays_at_once = options.first_play.has_value();
    if (options.first_play) (void)command_tx.send(EngineCommand::Play{std::move(*options.first_play)});

    // The output thread first: the sound server's connection is the longest step of the start.
    std::thread output;
    try {
        output = orrisong::spawn_named("skiffdeck-audio-output",
                                       [reply = std::move(reply_tx), opened = std::move(opened_tx),
                                        stop = std::move(stop_rx), audio_ready = std::move(audio_ready_rx),
                                        device = std::move(device_rx), shared, reporter, host = options.host]() mutable {
                                           output_thread(std::move(reply), std::move(opened), std::move(stop),
                                                         std::move(audio_ready), std::move(device), std::move(shared),
                                                         std::move(reporter), std::move(host));
                                       });
    } catch (const std::system_error& e) {
        return orrisong::fail(std::string("spawn output thread: ") + e.what());
    }
    reporter.reset();

    // The decoder thread starts beside it and waits for the ring: once the device's format is known
    // it decodes the first play (its track opened meanwhile, the play already queued) while the
    // stream is still being connected.
    auto decoder = std::make_unique<orrisong::ThreadGroup>(kDecoderExitWait);
    auto started = decoder->spawn(
        "skiffdeck-audio-decoder",
        [events = std::move(decoder_events), commands = std::move(command_rx), reply = std::move(reply_rx), shared,
         opener = options.opener, pending = options.pending_open, audio_ready = std::move(audio_ready_tx),
         device = std::move(device_tx), plays_at_once]() mutable {
            // Nothing to do until the device's format is known: where a track plays at once, the
            // converter it most likely needs is made meanwhile (see kLikelyTrackRate).
            std::optional<orrisong::playback::Resampler> converter_ahead;
            if (plays_at_once) {
                auto made = orrisong::playback::Resampler::create(kLikelyTrackRate, kLikelyDeviceRate,
                                                                  kLikelyDeviceChannels);
                if (made) converter_ahead = std::move(*made);
            }
            auto got = reply.recv();
            // Without a ring there is no stream either: the output thread tells the start-up why.
            if (!got || std::holds_alternative<OutputReady::Failed>(got->value)) return;
            RingProducer producer = std::move(std::get<OutputReady::Ready>(got->value).producer);
            decoder_thread(std::move(events), std::move(commands), std::move(producer), std::move(shared),
                           std::move(opener), std::move(pending), std::move(audio_ready), std::move(device),
                           std::move(converter_ahead));
        });
    if (!started) {
        // The reply and the decoder's channels have gone with its body: the output thread, once the
        // device has answered, waits for the stop.
        OutputControl(std::move(stop_tx), std::nullopt, std::move(output)).shutdown();
        return orrisong::fail("spawn decoder thread: " + started.error().message());
    }

    return EngineLaunch(std::make_unique<EngineLaunch::Parts>(
        EngineLaunch::Parts{std::move(command_tx), std::move(event_rx), std::move(shared), std::move(decoder),
                            std::move(output), std::move(stop_tx), std::move(opened_rx)}));
}

orrisong::Result<std::unique_ptr<Engine>> EngineLaunch::finish() {
    if (!parts_) return orrisong::fail("engine launch already finished");
    const std::unique_ptr<Parts> parts = std::move(parts_);
    auto opened = parts->opened.recv();
    if (!opened || !*opened) {
        // The output thread ends after a failure. The decoder thread may have started on the first
        // track with the ring: it is told to stop, then joined.
        (void)parts->commands.send(EngineCommand::Shutdown{});
        parts->decoder.reset();
        OutputControl(std::move(parts->stop), std::nullopt, std::move(parts->output)).shutdown();
        if (!opened) return orrisong::fail("output thread exited before opening a stream");
        return orrisong::fail(std::move(opened->error()));
    }

    return std::make_unique<Engine>(std::move(parts->commands), std::move(parts->events), parts->shared,
                                    std::move(parts->decoder),
                                    OutputControl(std::move(parts->stop), std::move(**opened), std::move(parts->output)));
}

orrisong::Result<std::unique_ptr<Engine>> start_engine(EngineStartOptions options) {
    TRY(EngineLaunch launch, launch_engine(std::move(options)));
    return launch.finish();
}

}  // namespace skiffdeck::audio
