#include "audio/decoder.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "audio/spectrum_analyzer.h"
#include "common/log.h"
#include "common/thread.h"

namespace skiffdeck::audio {
namespace {

using namespace std::chrono_literals;
using orrisong::Clock;
using orrisong::RecvError;

constexpr std::string_view kTarget = "orrisong_skiffdeck::audio::decoder";
constexpr size_t kBufferCapacity = 16384;
constexpr auto kRetryDelay = 5ms;
// The longest wait before topping up a full ring. The ring holds a second of stereo at 48 kHz; a
// refill every 50 ms instead of every 5 ms keeps the ring nearly as full and spares the thread
// nine wakeups in ten while it plays. Commands still end the wait at once.
constexpr auto kFullRingWaitLimit = 50ms;
constexpr auto kPausePoll = 250ms;
constexpr auto kDrainPoll = 2ms;
constexpr auto kDrainLimit = 500ms;
constexpr auto kEndDrainLimit = 5s;
// How much of a track the ring holds before the device stream, which has played nothing yet, starts
// with it: enough to ride out the server's first refill on a busy machine, little enough that
// decoding it delays the first sound by next to nothing.
constexpr auto kFirstAudioAhead = 50ms;

using OpenResult = orrisong::Result<std::unique_ptr<TrackStream>>;

struct LoadedTrack {
    std::unique_ptr<TrackStream> stream;
    uint64_t generation = 0;
    std::vector<float> pending;
    std::vector<float> scratch;
    uint32_t device_rate = 0;
    uint16_t device_channels = 1;
    SpectrumAnalyzer spectrum;
    std::optional<Clock::time_point> end_clock;
    uint64_t bitrate_bytes = 0;
    uint64_t bitrate_frames = 0;
    bool rates_logged = false;
    Clock::duration full_ring_wait = kRetryDelay;
    size_t first_audio_samples = 0;  // see kFirstAudioAhead
};

// How long the decoder waits when the ring has no room: a sixteenth of what the full ring plays
// for, between 5 and 50 ms, so that even a short ring (many channels at a high rate) is topped up
// long before it runs dry.
Clock::duration full_ring_wait(size_t ring_samples, uint32_t rate, uint16_t channels) {
    if (rate == 0 || channels == 0) return kRetryDelay;
    const auto ring_duration = std::chrono::duration<double>(double(ring_samples) / (double(rate) * channels));
    const auto wait = std::chrono::duration_cast<Clock::duration>(ring_duration / 16);
    return std::clamp<Clock::duration>(wait, kRetryDelay, kFullRingWaitLimit);
}

// What the thread does after a command or a step.
struct Flow {
    enum class Kind { Continue, Unload, Replace, Exit };
    Kind kind = Kind::Continue;
    std::optional<PlayRequest> request;  // Replace

    static Flow next() { return {}; }
    static Flow unload() { return {Kind::Unload, std::nullopt}; }
    static Flow exit() { return {Kind::Exit, std::nullopt}; }
    static Flow replace(PlayRequest r) { return {Kind::Replace, std::move(r)}; }
};

class DecoderThread {
public:
    DecoderThread(EventSender events, orrisong::Receiver<EngineCommand> commands, RingProducer producer,
                  std::shared_ptr<PlaybackShared> shared, TrackOpener opener, orrisong::Sender<Unit> audio_ready)
        : events_(std::move(events)),
          commands_(std::move(commands)),
          producer_(std::move(producer)),
          shared_(std::move(shared)),
          opener_(std::move(opener)),
          audio_ready_(std::move(audio_ready)) {}

    void run() {
        std::optional<PlayRequest> next;
        while (true) {
            Flow flow;
            if (next) {
                PlayRequest request = std::move(*next);
                next.reset();
                flow = take_play(std::move(request));
            } else {
                auto command = commands_.recv();
                if (!command) return;
                flow = idle_command(std::move(*command));
            }
            switch (flow.kind) {
                case Flow::Kind::Replace: next = std::move(flow.request); break;
                case Flow::Kind::Exit: return;
                case Flow::Kind::Continue:
                case Flow::Kind::Unload: break;
            }
        }
    }

private:
    Flow idle_command(EngineCommand command) {
        if (auto* play = command.as<EngineCommand::Play>()) return Flow::replace(play->request);
        if (command.as<EngineCommand::Stop>()) stop_playback();
        if (auto* volume = command.as<EngineCommand::SetVolume>()) store_volume(volume->volume);
        if (command.as<EngineCommand::Shutdown>()) return Flow::exit();
        return Flow::next();  // Pause, Resume and Seek with nothing loaded change nothing
    }

    void store_volume(float v) { shared_->volume.store(clamp_volume(v)); }

    void set_state(PlaybackState state) {
        shared_->state.store(state);
        events_.send(EngineEvent::StateChanged{state});
    }

    bool ring_empty() { return producer_.writable() >= producer_.capacity(); }

    // Tells the output thread that the ring holds audio for a device stream that has played none
    // yet (one word at a time; a word still waiting stands for this one too).
    void tell_audio_ready() {
        if (!shared_->output_started.load()) (void)audio_ready_.try_send(Unit{});
    }

    // Before the device has played anything: whether the ring holds enough of the track to start
    // it with, or all of the track there will be.
    void announce_first_audio(LoadedTrack& t) {
        if (shared_->output_started.load()) return;
        const size_t held = producer_.capacity() - producer_.writable();
        if (held >= t.first_audio_samples || (held > 0 && (t.end_clock || !t.pending.empty()))) tell_audio_ready();
    }

    // Waits, bounded, for the device callback to empty the ring (the caller has set flush). A
    // stream that has not started yet is told to run the callback, which then empties the ring.
    void drain_ring() {
        auto start = Clock::now();
        while (!ring_empty() && Clock::now() - start < kDrainLimit) {
            tell_audio_ready();
            std::this_thread::sleep_for(kDrainPoll);
        }
    }

    void stop_playback() {
        shared_->flush.store(true);
        shared_->paused.store(false);
        drain_ring();
        shared_->flush.store(false);
        shared_->paused.store(false);
        shared_->reset(0);
        set_state(PlaybackState::Stopped);
    }

    Flow take_play(PlayRequest request) {
        shared_->state.store(PlaybackState::Loading);
        shared_->flush.store(true);
        shared_->paused.store(false);
        drain_ring();

        auto [result_tx, result_rx] = orrisong::bounded<OpenResult>(1);
        std::optional<OpenResult> result;
        try {
            std::thread open = orrisong::spawn_named(
                "skiffdeck-audio-open", [reply = std::move(result_tx), path = request.path, opener = opener_]() {
                    // Nobody joins this thread. A result nobody waits for any more is dropped here,
                    // which closes its stream.
                    reply.send(opener(path));
                });
            open.detach();
        } catch (const std::system_error& e) {
            result = OpenResult(orrisong::fail(std::string("open thread: ") + e.what()));
        }

        if (!result) {
            orrisong::Select select;
            select.add(result_rx);
            select.add(commands_);
            while (!result) {
                // Commands that arrived before the result are applied first.
                auto command = commands_.try_recv();
                if (!command) {
                    if (command.error() == RecvError::Disconnected) {
                        shared_->flush.store(false);
                        return Flow::exit();
                    }
                    auto got = result_rx.try_recv();
                    if (got) {
                        result = std::move(*got);
                    } else if (got.error() == RecvError::Disconnected) {
                        result = OpenResult(orrisong::fail("the open thread quit"));
                    } else {
                        select.ready();
                    }
                    continue;
                }
                if (auto* pause = command->as<EngineCommand::Pause>()) {
                    (void)pause;
                    request.play = false;
                } else if (command->as<EngineCommand::Resume>()) {
                    request.play = true;
                } else if (auto* seek = command->as<EngineCommand::Seek>()) {
                    request.start_ms = seek->position_ms;
                } else if (auto* volume = command->as<EngineCommand::SetVolume>()) {
                    store_volume(volume->volume);
                } else if (auto* play = command->as<EngineCommand::Play>()) {
                    shared_->flush.store(false);
                    return Flow::replace(play->request);
                } else if (command->as<EngineCommand::Stop>()) {
                    shared_->flush.store(false);
                    stop_playback();
                    return Flow::unload();
                } else if (command->as<EngineCommand::Shutdown>()) {
                    shared_->flush.store(false);
                    return Flow::exit();
                }
            }
        }
        { auto dropped = std::move(result_rx); }

        if (!*result) {
            open_failed(request, result->error().message);
            return Flow::unload();
        }
        return play_track(request, std::move(**result));
    }

    void open_failed(const PlayRequest& request, const std::string& message) {
        orrisong::log::warn(kTarget, "track failed to open", {{"path", request.path}, {"message", message}});
        shared_->flush.store(false);
        set_state(PlaybackState::Stopped);
        events_.send(EngineEvent::TrackFailed{request.generation, message});
    }

    Flow play_track(const PlayRequest& request, std::unique_ptr<TrackStream> stream) {
        uint64_t start = request.start_ms;
        auto duration = stream->duration_ms();
        if (duration && *duration >= 1) start = std::min(start, *duration - 1);
        if (start != 0) {
            stream->seek(start);
            stream->reset();
        }
        shared_->reset(start);
        shared_->paused.store(!request.play);
        shared_->flush.store(false);
        events_.send(EngineEvent::Opened{duration, stream->codec_label(), request.generation});
        set_state(request.play ? PlaybackState::Playing : PlaybackState::Paused);

        LoadedTrack track;
        track.stream = std::move(stream);
        track.generation = request.generation;
        track.pending.reserve(kBufferCapacity);
        track.scratch.reserve(kBufferCapacity);
        track.device_rate = shared_->sample_rate.load();
        track.device_channels = std::max<uint16_t>(shared_->channels.load(), 1);
        track.full_ring_wait = full_ring_wait(producer_.capacity(), track.device_rate, track.device_channels);
        const uint64_t first_audio_frames =
            uint64_t(track.device_rate) * uint64_t(std::chrono::milliseconds(kFirstAudioAhead).count()) / 1000;
        track.first_audio_samples = static_cast<size_t>(
            std::clamp<uint64_t>(first_audio_frames * track.device_channels, 1, producer_.capacity() / 2));
        track.bitrate_bytes = track.stream->bytes_read();
        track.bitrate_frames = track.stream->frames_decoded();
        return decode_loop(track);
    }

    // A command during a step, or none at the deadline.
    std::optional<EngineCommand> wait_command(Clock::time_point deadline) {
        auto command = commands_.recv_until(deadline);
        if (!command) return std::nullopt;
        return std::move(*command);
    }

    Flow decode_loop(LoadedTrack& t) {
        while (true) {
            // 1. Commands waiting now.
            while (true) {
                auto command = commands_.try_recv();
                if (!command) {
                    if (command.error() == RecvError::Disconnected) return Flow::exit();
                    break;
                }
                Flow flow = handle_command(t, std::move(*command));
                if (flow.kind != Flow::Kind::Continue) return flow;
            }
            // 2. Paused: nothing is decoded or written.
            if (shared_->paused.load()) {
                if (commands_.is_disconnected() && commands_.size() == 0) return Flow::exit();
                if (auto command = wait_command(Clock::now() + kPausePoll)) {
                    Flow flow = handle_command(t, std::move(*command));
                    if (flow.kind != Flow::Kind::Continue) return flow;
                }
                continue;
            }
            announce_first_audio(t);
            // 3. Pending samples into the ring, whole frames only.
            if (!t.pending.empty()) {
                size_t n = std::min(t.pending.size(), producer_.writable());
                n -= n % t.device_channels;
                if (n > 0) {
                    producer_.write(std::span<const float>(t.pending.data(), n));
                    t.pending.erase(t.pending.begin(), t.pending.begin() + static_cast<std::ptrdiff_t>(n));
                    shared_->samples_queued.fetch_add(n);
                }
                if (!t.pending.empty()) {
                    if (auto flow = serve_during_wait(t, Clock::now() + t.full_ring_wait)) return *flow;
                    continue;
                }
            }
            // 4. The end-of-track drain.
            if (t.end_clock) {
                if (ring_empty() || Clock::now() - *t.end_clock > kEndDrainLimit) return end_of_track(t);
                if (auto flow = serve_during_wait(t, Clock::now() + kRetryDelay)) return *flow;
                continue;
            }
            // 5. One decode step.
            size_t before = t.pending.size();
            auto step = t.stream->decode_next(t.pending, t.scratch, t.device_rate, t.device_channels);
            if (!step) return decode_failed(t, step.error().message);
            if (*step) {
                t.end_clock = Clock::now();
                continue;
            }
            if (t.pending.size() > before && shared_->spectrum_enabled.load()) {
                std::span<const float> fresh(t.pending.data() + before, t.pending.size() - before);
                t.spectrum.process(fresh, t.device_channels, t.device_rate,
                                   shared_->samples_queued.load() + t.pending.size(), shared_->spectrum);
            }
            bitrate_mark(t);
            if (!t.rates_logged && t.stream->source_sample_rate() != 0) {
                orrisong::log::debug(kTarget, "decoding",
                                     {{"src_rate", t.stream->source_sample_rate()},
                                      {"dst_rate", t.device_rate},
                                      {"dst_channels", t.device_channels}});
                t.rates_logged = true;
            }
        }
    }

    // Waits until `deadline`, serving a command that arrives meanwhile; a flow other than
    // Continue ends the track.
    std::optional<Flow> serve_during_wait(LoadedTrack& t, Clock::time_point deadline) {
        auto command = wait_command(deadline);
        if (!command) return std::nullopt;
        Flow flow = handle_command(t, std::move(*command));
        if (flow.kind != Flow::Kind::Continue) return flow;
        return std::nullopt;
    }

    void bitrate_mark(LoadedTrack& t) {
        uint32_t rate = t.stream->source_sample_rate();
        uint64_t frames = t.stream->frames_decoded();
        uint64_t bytes = t.stream->bytes_read();
        if (rate == 0 || frames <= t.bitrate_frames) return;
        uint64_t frame_delta = frames - t.bitrate_frames;
        if (frame_delta < rate) return;
        uint64_t byte_delta = bytes >= t.bitrate_bytes ? bytes - t.bitrate_bytes : 0;
        t.bitrate_bytes = bytes;
        t.bitrate_frames = frames;
        auto kbps = bitrate_kbps(byte_delta, frame_delta, rate);
        if (!kbps) return;
        std::lock_guard lock(shared_->bitrates.mutex);
        shared_->bitrates.push(BitrateMark{shared_->samples_queued.load() + t.pending.size(), *kbps});
    }

    Flow end_of_track(LoadedTrack& t) {
        set_state(PlaybackState::Ended);
        events_.send(EngineEvent::TrackEnded{t.generation});
        return Flow::unload();
    }

    Flow decode_failed(LoadedTrack& t, const std::string& message) {
        orrisong::log::warn(kTarget, "decode failed", {{"message", message}});
        stop_playback();
        events_.send(EngineEvent::TrackFailed{t.generation, message});
        return Flow::unload();
    }

    Flow handle_command(LoadedTrack& t, EngineCommand command) {
        if (command.as<EngineCommand::Pause>()) {
            shared_->paused.store(true);
            set_state(PlaybackState::Paused);
        } else if (command.as<EngineCommand::Resume>()) {
            shared_->paused.store(false);
            if (t.end_clock) t.end_clock = Clock::now();
            set_state(PlaybackState::Playing);
        } else if (command.as<EngineCommand::Stop>()) {
            stop_playback();
            return Flow::unload();
        } else if (auto* seek = command.as<EngineCommand::Seek>()) {
            seek_to(t, seek->position_ms);
        } else if (auto* volume = command.as<EngineCommand::SetVolume>()) {
            store_volume(volume->volume);
        } else if (command.as<EngineCommand::Shutdown>()) {
            return Flow::exit();
        } else if (auto* play = command.as<EngineCommand::Play>()) {
            return Flow::replace(play->request);
        }
        return Flow::next();
    }

    void seek_to(LoadedTrack& t, uint64_t target) {
        auto duration = t.stream->duration_ms();
        if (duration && *duration >= 1) target = std::min(target, *duration - 1);
        bool was_paused = shared_->paused.load();
        shared_->flush.store(true);
        shared_->paused.store(false);
        drain_ring();
        t.pending.clear();
        t.spectrum.reset();
        t.stream->seek(target);
        t.stream->reset();
        t.bitrate_bytes = t.stream->bytes_read();
        t.bitrate_frames = t.stream->frames_decoded();
        shared_->reset(target);
        shared_->paused.store(was_paused);
        shared_->flush.store(false);
        t.end_clock.reset();
    }

    EventSender events_;
    orrisong::Receiver<EngineCommand> commands_;
    RingProducer producer_;
    std::shared_ptr<PlaybackShared> shared_;
    TrackOpener opener_;
    orrisong::Sender<Unit> audio_ready_;
};

}  // namespace

std::optional<uint32_t> bitrate_kbps(uint64_t bytes, uint64_t frames, uint32_t rate) {
    if (frames == 0) return std::nullopt;
    using U128 = unsigned __int128;
    U128 kbps = (U128(8) * bytes * rate + U128(500) * frames) / (U128(1000) * frames);
    if (kbps > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(kbps);
}

void decoder_thread(EventSender events, orrisong::Receiver<EngineCommand> commands, RingProducer producer,
                    std::shared_ptr<PlaybackShared> shared, TrackOpener opener, orrisong::Sender<Unit> audio_ready) {
    DecoderThread thread(std::move(events), std::move(commands), std::move(producer), std::move(shared),
                         std::move(opener), std::move(audio_ready));
    thread.run();
}

}  // namespace skiffdeck::audio
