#include "audio/decoder.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/spectrum_analyzer.h"
#include "common/log.h"
#include "common/overloaded.h"
#include "common/thread_group.h"

namespace skiffdeck::audio {
namespace {

using namespace std::chrono_literals;
using orrisong::Clock;
using orrisong::Overloaded;
using orrisong::RecvError;

constexpr std::string_view kTarget = "orrisong_skiffdeck::audio::decoder";
constexpr size_t kBufferCapacity = 16384;
constexpr auto kRetryDelay = 5ms;
// The longest wait before topping up a full ring. The ring holds a second of stereo at 48 kHz; a
// refill every 50 ms instead of every 5 ms keeps the ring nearly as full and spares the thread
// nine wakeups in ten while it plays. Commands still end the wait at once.
constexpr auto kFullRingWaitLimit = 50ms;
constexpr auto kDrainLimit = 500ms;
constexpr auto kEndDrainLimit = 5s;
constexpr std::chrono::milliseconds kOpenExitWait{250};
// How much of a track the ring holds before the device stream, which has played nothing yet, starts
// with it (at a track's start, and after a seek or a skip): until the ring has filled, this is all
// the server has to play while the decoder and device threads wait for the processor. On a machine
// busy with other work they waited 20-120 ms there, so that 50 ms ran dry in one start in two; 200
// ms did not. Decoding it costs well under a millisecond of processor time for every codec but DSD
// (about 3 ms), so the first sound of a quiet machine is not held back.
constexpr auto kFirstAudioAhead = 200ms;

using OpenResult = TrackOpenResult;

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
    size_t first_audio_samples = 0;  // see kFirstAudioAhead; also after the device went short
    bool gave_audio = false;         // samples reached the ring since the open
    // Decoded samples whose spectrum waits for the device to be told of a start's first audio
    // (see analyse_spectrum), and the position just after them.
    std::vector<float> spectrum_waiting;
    uint64_t spectrum_waiting_end = 0;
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
                  std::shared_ptr<PlaybackShared> shared, TrackOpener opener, PendingOpen pending,
                  orrisong::Sender<Unit> audio_ready, orrisong::Sender<DeviceRequest> device,
                  std::optional<orrisong::playback::Resampler> converter_ahead)
        : events_(std::move(events)),
          commands_(std::move(commands)),
          producer_(std::move(producer)),
          shared_(std::move(shared)),
          opener_(std::move(opener)),
          pending_(std::move(pending)),
          audio_ready_(std::move(audio_ready)),
          device_(std::move(device)),
          converter_ahead_(std::move(converter_ahead)) {}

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
    // With nothing loaded, Pause, Resume and Seek change nothing.
    Flow idle_command(EngineCommand command) {
        return std::visit(
            Overloaded{
                [&](EngineCommand::Play& play) { return Flow::replace(std::move(play.request)); },
                [&](EngineCommand::Pause&) { return Flow::next(); },
                [&](EngineCommand::Resume&) { return Flow::next(); },
                [&](EngineCommand::Stop&) {
                    stop_playback();
                    return Flow::next();
                },
                [&](EngineCommand::Seek&) { return Flow::next(); },
                [&](EngineCommand::SetVolume& volume) {
                    store_volume(volume.volume);
                    return Flow::next();
                },
                [&](EngineCommand::Shutdown&) { return Flow::exit(); },
            },
            command.value);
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

    // Tells the output thread once the ring holds enough of the track to start the device with, or
    // all of the track there will be: before the device has played anything, and after it was
    // handed out less than it asked for (a device that played all it had asks for nothing more by
    // itself: without the word, what reaches the ring would wait there for good). Called where
    // pending samples mean the ring is full (not just after a decode step, when the ring may hold
    // only a few samples).
    void announce_audio(LoadedTrack& t) {
        const bool started = shared_->output_started.load();
        if (started && !shared_->output_short.load()) return;
        const size_t held = producer_.capacity() - producer_.writable();
        if (held < t.first_audio_samples && (held == 0 || (!t.end_clock && t.pending.empty()))) return;
        if (!started) {
            tell_audio_ready();
            analyse_waiting_spectrum(t);
        } else if (shared_->output_short.exchange(false)) {
            (void)audio_ready_.try_send(Unit{});
        }
    }

    // The spectrum of freshly decoded samples, `end` the position just after them. Before a start's
    // first audio has been announced the samples wait and are analysed just after the word (a start
    // is a track's, a seek's or a resume's, when the device has played nothing since its cut): the
    // first block's analysis, with the transform's set-up and the first touch of its memory, took
    // 1-2 ms that the first sound waited for. Their frames are ready long before they are heard
    // (the first block's centre is tens of milliseconds into the audio). At most a ring's worth
    // waits.
    void analyse_spectrum(LoadedTrack& t, std::span<const float> fresh, uint64_t end) {
        if (!shared_->output_started.load() && t.spectrum_waiting.size() + fresh.size() <= producer_.capacity()) {
            t.spectrum_waiting.insert(t.spectrum_waiting.end(), fresh.begin(), fresh.end());
            t.spectrum_waiting_end = end;
            return;
        }
        analyse_waiting_spectrum(t);
        t.spectrum.process(fresh, t.device_channels, t.device_rate, end, shared_->spectrum);
    }

    void analyse_waiting_spectrum(LoadedTrack& t) {
        if (t.spectrum_waiting.empty()) return;
        if (shared_->spectrum_enabled.load())
            t.spectrum.process(t.spectrum_waiting, t.device_channels, t.device_rate, t.spectrum_waiting_end,
                               shared_->spectrum);
        t.spectrum_waiting.clear();
    }

    // Has the device take back what the server holds (its cut fades it out); returns the count of
    // cuts before this one, for drain_ring to wait on.
    uint32_t cut_device() {
        const uint32_t before = shared_->cuts.load();
        (void)device_.send(DeviceRequest::Cut);
        return before;
    }

    // Held while nothing plays: once what the server holds has played, the device is corked and
    // its thread sleeps. Told only when it changes.
    void hold_device(bool held) {
        if (held == device_held_) return;
        device_held_ = held;
        (void)device_.send(held ? DeviceRequest::Hold : DeviceRequest::Release);
    }

    // Pause: the device fades out within a few milliseconds and keeps what it took back for the
    // resume; then it is corked.
    void pause_output() {
        shared_->paused.store(true);
        (void)cut_device();
        hold_device(true);
    }

    // Waits, bounded, for the device to carry out the cut asked for after `cuts_before` and for the
    // callback to empty the ring (the caller has set flush): the callback acknowledges each call it
    // spends flushing, and the thread sleeps until it does. A stream that is not asking for audio is
    // told to run the callback, which then empties the ring.
    //
    // A device that does neither within the limit (a sound server that stopped answering, as while
    // the machine sleeps) leaves the flush outstanding: flush stays set until it has done both
    // (settle_flush), so that the old audio still in the ring and what its cut takes back from the
    // server are dropped once it goes on, not played ahead of what the flush was for.
    void drain_ring(uint32_t cuts_before) {
        const auto deadline = Clock::now() + kDrainLimit;
        flush_outstanding_ = false;
        // The cut comes first: audio that follows must not be taken back with the old.
        while (shared_->cuts.load() == cuts_before) {
            if (!shared_->cuts.wait_while(cuts_before, deadline)) break;
        }
        const bool cut = shared_->cuts.load() != cuts_before;
        while (true) {
            const uint32_t seen = shared_->flush_acks.load();
            if (ring_empty()) break;
            tell_audio_ready();
            if (!shared_->flush_acks.wait_while(seen, deadline)) break;
        }
        if (!cut || !ring_empty()) {
            flush_outstanding_ = true;
            flush_cuts_before_ = cuts_before;
        }
    }

    // Ends a flush: at once where the ring was emptied, else once the device has emptied it.
    void end_flush() {
        if (!flush_outstanding_) shared_->flush.store(false);
    }

    // Whether the ring may take new audio: no flush is outstanding, or the device has now carried
    // out the cut and emptied the ring, which ends it. A device that has not yet is told to run
    // the callback.
    bool settle_flush() {
        if (!flush_outstanding_) return true;
        if (shared_->cuts.load() == flush_cuts_before_ || !ring_empty()) {
            tell_audio_ready();
            return false;
        }
        flush_outstanding_ = false;
        shared_->flush.store(false);
        return true;
    }

    void stop_playback() {
        shared_->flush.store(true);
        shared_->paused.store(false);
        shared_->ring_closed.store(true);
        drain_ring(cut_device());
        end_flush();
        shared_->paused.store(false);
        shared_->reset(0);
        hold_device(true);
        set_state(PlaybackState::Stopped);
    }

    Flow take_play(PlayRequest request) {
        shared_->state.store(PlaybackState::Loading);
        shared_->flush.store(true);
        shared_->paused.store(false);
        shared_->ring_closed.store(true);
        // Before the first track nothing has reached the ring or the device: nothing to take back.
        if (played_any_) drain_ring(cut_device());
        hold_device(false);  // the device starts again with the new track's first audio

        orrisong::Receiver<OpenResult> result_rx;
        std::optional<OpenResult> result;
        if (auto ahead = pending_ ? pending_(request.path) : std::nullopt) {
            result_rx = std::move(*ahead);
        } else {
            auto [result_tx, rx] = orrisong::bounded<OpenResult>(1);
            result_rx = std::move(rx);
            // The thread may outlast this wait: it is joined by the next open, or when the decoder
            // ends. A result nobody waits for any more is dropped there, which closes its stream.
            auto started = opens_.spawn("skiffdeck-audio-open", [reply = std::move(result_tx), path = request.path,
                                                                 opener = opener_]() { reply.send(opener(path)); });
            if (!started) result = OpenResult(orrisong::fail("open thread: " + started.error().message()));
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
                        end_flush();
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
                // Pause, Resume and Seek change what the open is for; the rest end the wait.
                std::optional<Flow> ends = std::visit(
                    Overloaded{
                        [&](EngineCommand::Pause&) -> std::optional<Flow> {
                            request.play = false;
                            return std::nullopt;
                        },
                        [&](EngineCommand::Resume&) -> std::optional<Flow> {
                            request.play = true;
                            return std::nullopt;
                        },
                        [&](EngineCommand::Seek& seek) -> std::optional<Flow> {
                            request.start_ms = seek.position_ms;
                            return std::nullopt;
                        },
                        [&](EngineCommand::SetVolume& volume) -> std::optional<Flow> {
                            store_volume(volume.volume);
                            return std::nullopt;
                        },
                        [&](EngineCommand::Play& play) -> std::optional<Flow> {
                            end_flush();
                            return Flow::replace(std::move(play.request));
                        },
                        [&](EngineCommand::Stop&) -> std::optional<Flow> {
                            end_flush();
                            stop_playback();
                            return Flow::unload();
                        },
                        [&](EngineCommand::Shutdown&) -> std::optional<Flow> {
                            end_flush();
                            return Flow::exit();
                        },
                    },
                    command->value);
                if (ends) return *ends;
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
        end_flush();
        hold_device(true);
        set_state(PlaybackState::Stopped);
        events_.send(EngineEvent::TrackFailed{request.generation, message});
    }

    Flow play_track(const PlayRequest& request, std::unique_ptr<TrackStream> stream) {
        played_any_ = true;
        if (converter_ahead_) {
            stream->give_converter_ahead(std::move(*converter_ahead_));
            converter_ahead_.reset();
        }
        const auto duration = stream->duration_ms();
        const uint64_t start = clamp_start_ms(request.start_ms, duration);
        uint64_t landed = start;
        if (start != 0) {
            landed = stream->seek(start);
            stream->reset();
        }
        shared_->reset(start, landed);
        shared_->paused.store(!request.play);
        shared_->ring_closed.store(false);
        end_flush();
        hold_device(!request.play);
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
        // What a start's spectrum keeps back: the first audio and the step that completed it. Grown
        // by doubling instead, it was copied over and over into fresh memory on the way to the
        // first sound.
        if (shared_->spectrum_enabled.load())
            track.spectrum_waiting.reserve(std::min(producer_.capacity(), track.first_audio_samples + kBufferCapacity));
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
            // 2. Paused: nothing is decoded or written until a command comes.
            if (shared_->paused.load()) {
                auto command = commands_.recv();
                if (!command) return Flow::exit();
                Flow flow = handle_command(t, std::move(*command));
                if (flow.kind != Flow::Kind::Continue) return flow;
                continue;
            }
            // 3. Pending samples into the ring, whole frames only, once a flush the device has not
            // yet carried out is done: until then the ring still holds audio from before it. Looked
            // at often: once the device goes on it cuts and runs dry, and what follows the flush
            // is due at once.
            if (!settle_flush()) {
                if (auto flow = serve_during_wait(t, Clock::now() + kRetryDelay)) return *flow;
                continue;
            }
            if (!t.pending.empty()) {
                size_t n = std::min(t.pending.size(), producer_.writable());
                n -= n % t.device_channels;
                if (n > 0) {
                    producer_.write(std::span<const float>(t.pending.data(), n));
                    t.pending.erase(t.pending.begin(), t.pending.begin() + static_cast<std::ptrdiff_t>(n));
                    shared_->samples_queued.fetch_add(n);
                    t.gave_audio = true;
                }
                if (!t.pending.empty()) {
                    announce_audio(t);  // the ring is full
                    if (auto flow = serve_during_wait(t, Clock::now() + t.full_ring_wait)) return *flow;
                    continue;
                }
            }
            // Nothing is pending here: the ring holds all that was decoded.
            announce_audio(t);
            // 4. The end-of-track drain: wait (serving commands) about as long as the device takes
            // to play what the ring and the server still hold, then look again.
            if (t.end_clock) {
                const auto give_up = *t.end_clock + kEndDrainLimit;
                // Not yet handed out: what the ring holds, and what a pause took back from the server
                // to hand out again on the resume (that is in neither the ring nor the server: a
                // track paused in its last half second would end at once and lose it).
                const uint64_t queued = shared_->samples_queued.load();
                const uint64_t played = shared_->samples_played.load();
                const uint64_t waiting = queued > played ? queued - played : 0;
                const uint64_t unheard = shared_->unheard_samples();
                if ((waiting == 0 && unheard == 0) || Clock::now() > give_up) return end_of_track(t);
                const auto wait = std::max<Clock::duration>(time_to_play(waiting + unheard, t), kRetryDelay);
                if (auto flow = serve_during_wait(t, std::min(Clock::now() + wait, give_up + 1ms))) return *flow;
                continue;
            }
            // 5. One decode step.
            size_t before = t.pending.size();
            auto step = t.stream->decode_next(t.pending, t.scratch, t.device_rate, t.device_channels);
            if (!step) return decode_failed(t, step.error().message);
            if (*step) {
                t.end_clock = Clock::now();
                shared_->ring_closed.store(true);
                continue;
            }
            if (t.pending.size() > before && shared_->spectrum_enabled.load()) {
                std::span<const float> fresh(t.pending.data() + before, t.pending.size() - before);
                analyse_spectrum(t, fresh, shared_->samples_queued.load() + t.pending.size());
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
        hold_device(true);
        set_state(PlaybackState::Ended);
        events_.send(EngineEvent::TrackEnded{t.generation, t.gave_audio});
        return Flow::unload();
    }

    Flow decode_failed(LoadedTrack& t, const std::string& message) {
        orrisong::log::warn(kTarget, "decode failed", {{"message", message}});
        stop_playback();
        events_.send(EngineEvent::TrackFailed{t.generation, message});
        return Flow::unload();
    }

    Flow handle_command(LoadedTrack& t, EngineCommand command) {
        return std::visit(
            Overloaded{
                [&](EngineCommand::Pause&) {
                    pause_output();
                    set_state(PlaybackState::Paused);
                    return Flow::next();
                },
                [&](EngineCommand::Resume&) {
                    shared_->paused.store(false);
                    hold_device(false);
                    tell_audio_ready();  // what the pause took back plays again
                    if (t.end_clock) t.end_clock = Clock::now();
                    set_state(PlaybackState::Playing);
                    return Flow::next();
                },
                [&](EngineCommand::Stop&) {
                    stop_playback();
                    return Flow::unload();
                },
                [&](EngineCommand::Seek& seek) {
                    seek_to(t, seek.position_ms);
                    return Flow::next();
                },
                [&](EngineCommand::SetVolume& volume) {
                    store_volume(volume.volume);
                    // What the server holds (up to half a second) went out at the old volume.
                    if (!shared_->paused.load()) (void)device_.send(DeviceRequest::Regain);
                    return Flow::next();
                },
                [&](EngineCommand::Shutdown&) { return Flow::exit(); },
                [&](EngineCommand::Play& play) { return Flow::replace(std::move(play.request)); },
            },
            command.value);
    }

    // How long the device takes to play `samples` interleaved samples of the track's format.
    static Clock::duration time_to_play(size_t samples, const LoadedTrack& t) {
        if (t.device_rate == 0) return kRetryDelay;
        const double seconds = double(samples) / (double(t.device_rate) * t.device_channels);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void seek_to(LoadedTrack& t, uint64_t target) {
        target = clamp_start_ms(target, t.stream->duration_ms());
        bool was_paused = shared_->paused.load();
        shared_->flush.store(true);
        shared_->paused.store(false);  // the device stays held: the cut runs the callback itself
        drain_ring(cut_device());
        t.pending.clear();
        t.spectrum.reset();
        t.spectrum_waiting.clear();
        const uint64_t landed = t.stream->seek(target);
        t.stream->reset();
        t.bitrate_bytes = t.stream->bytes_read();
        t.bitrate_frames = t.stream->frames_decoded();
        shared_->reset(target, landed);
        shared_->paused.store(was_paused);
        shared_->ring_closed.store(false);
        end_flush();
        t.end_clock.reset();
        orrisong::log::debug(kTarget, "seeked", {{"position_ms", target}, {"paused", was_paused}, {"landed_ms", landed}});
    }

    EventSender events_;
    orrisong::Receiver<EngineCommand> commands_;
    RingProducer producer_;
    std::shared_ptr<PlaybackShared> shared_;
    TrackOpener opener_;
    PendingOpen pending_;
    orrisong::Sender<Unit> audio_ready_;
    orrisong::Sender<DeviceRequest> device_;
    bool device_held_ = false;  // what the device was last told
    // A flush whose cut or emptying of the ring the device had not carried out within the drain's
    // limit (drain_ring): flush stays set until it has, and the cut count it waits past.
    bool flush_outstanding_ = false;
    uint32_t flush_cuts_before_ = 0;
    bool played_any_ = false;   // a track has been opened for playing: its audio may be in the ring
    std::optional<orrisong::playback::Resampler> converter_ahead_;  // for the first track played
    // The open threads: joined once ended, and when the decoder ends, for a short while: a shutdown
    // during a slow open returns promptly, and that open's thread is joined when it ends.
    orrisong::ThreadGroup opens_{kOpenExitWait};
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
                    std::shared_ptr<PlaybackShared> shared, TrackOpener opener, PendingOpen pending,
                    orrisong::Sender<Unit> audio_ready, orrisong::Sender<DeviceRequest> device,
                    std::optional<orrisong::playback::Resampler> converter_ahead) {
    DecoderThread thread(std::move(events), std::move(commands), std::move(producer), std::move(shared),
                         std::move(opener), std::move(pending), std::move(audio_ready), std::move(device),
                         std::move(converter_ahead));
    thread.run();
}

}  // namespace skiffdeck::audio
