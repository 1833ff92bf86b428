// The audio output layer over PulseAudio's asynchronous API. Each device handle opens its own
// connection with its own threaded main loop; the stream keeps that connection, and the main
// loop's thread is the device thread that runs the data and error callbacks.
//
// A stream stays corked, writing nothing, until its data callback first gives audio: the server's
// buffer then starts with that audio instead of the silence a stream started ahead of its first
// track would queue. It never writes silence: a server that runs dry plays silence by itself, and
// what it holds is always audio that a cut can take back and replace with a short fade.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/thread.h"
#include "playback/channels.h"
#include "sys/audio/audio_device.h"

namespace skiffdeck::sys {
namespace {

using orrisong::fail;
using orrisong::Result;
using orrisong::Status;

constexpr std::string_view kTarget = "orrisong_skiffdeck::sys::audio";

// How long each step of reaching the device (connecting, asking for the default sink, setting up
// the stream) may wait for the server. A server that accepts the connection but never answers
// (stopped, wedged) must not hold the player's window, which waits for the device to open.
constexpr pa_usec_t kServerAnswerLimitUs = 3000000;

// The thread that runs the main loop and with it the data and error callbacks.
constexpr std::string_view kDeviceThreadName = "skiffdeck-audio-device";

// PulseAudio's texts carry its name, so that a message shown or logged says where it comes from.
constexpr std::string_view kPrefix = "pulseaudio: ";
std::string pulse_text(std::string_view text) { return std::string(kPrefix) + std::string(text); }
std::string pulse_error(pa_context* context) { return pulse_text(pa_strerror(pa_context_errno(context))); }
std::string no_answer_text() {
    return pulse_text("the server did not answer within " + std::to_string(kServerAnswerLimitUs / 1000000) + " s");
}

struct SinkFacts {
    bool found = false;
    std::string description;
    pa_sample_spec spec{};
};

// A sink's facts as the server answers them, and the loop its answer wakes.
struct SinkAnswer {
    pa_threaded_mainloop* loop = nullptr;
    SinkFacts sink;
};

// Asks for the sink `name` (with the loop locked): the answer lands in `*answer` and signals its loop.
pa_operation* ask_sink(pa_context* context, const char* name, SinkAnswer* answer) {
    return pa_context_get_sink_info_by_name(
        context, name,
        [](pa_context*, const pa_sink_info* info, int eol, void* a) {
            auto* answer = static_cast<SinkAnswer*>(a);
            if (eol == 0 && info) {
                answer->sink.found = true;
                if (info->description) answer->sink.description = info->description;
                answer->sink.spec = info->sample_spec;
            }
            pa_threaded_mainloop_signal(answer->loop, 0);
        },
        answer);
}

constexpr const char* kDefaultSinkName = "@DEFAULT_SINK@";

class Connection {
public:
    // Starts connecting to the server and returns without waiting for it (wait_ready waits).
    // With `ask_default_sink` the default sink is asked for the moment the connection is ready,
    // on the device thread (see take_default_sink_request).
    static Result<std::shared_ptr<Connection>> begin(bool ask_default_sink) {
        auto c = std::shared_ptr<Connection>(new Connection());
        c->ask_default_sink_ = ask_default_sink;
        c->loop_ = pa_threaded_mainloop_new();
        if (!c->loop_) return fail(pulse_text("cannot create a main loop"));
        pa_threaded_mainloop_set_name(c->loop_, orrisong::os_thread_name(kDeviceThreadName).c_str());
        // The context is made and connected on the device thread, as its first work: the caller
        // goes on at once (the library reads its configuration meanwhile).
        pa_mainloop_api_once(pa_threaded_mainloop_get_api(c->loop_), &Connection::connect_here, c.get());
        if (pa_threaded_mainloop_start(c->loop_) < 0) return fail(pulse_text("cannot start the main loop thread"));
        c->started_ = true;
        return c;
    }

    // Waits until the connection begun is ready (with the loop unlocked by the caller), for at
    // most the server's answer limit; the error says which of the steps failed and, where the
    // server answered, its reason.
    Status wait_ready() {
        pa_threaded_mainloop_lock(loop_);
        while (!connect_tried_) pa_threaded_mainloop_wait(loop_);  // the device thread's first work
        std::string why = connect_error_;
        bool answered = true;
        if (why.empty()) {
            answered = wait_until([&] {
                return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                       pa_context_get_state(context_) == PA_CONTEXT_READY;
            });
            if (!answered) why = no_answer_text();
            else if (pa_context_get_state(context_) != PA_CONTEXT_READY) why = pulse_error(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        if (!answered) orrisong::log::warn(kTarget, "the sound server did not answer", {{"limit_ms", kServerAnswerLimitUs / 1000}});
        if (!why.empty()) return fail(std::move(why));
        return {};
    }

    // With the loop locked: the default sink's request begun when the connection became ready
    // (begin's `ask_default_sink`), for wait(), and where its answer lands; null when none was
    // begun or it was taken already.
    pa_operation* take_default_sink_request() { return std::exchange(default_sink_request_, nullptr); }
    const SinkAnswer& default_sink_answer() const { return default_sink_answer_; }

    ~Connection() {
        if (loop_ && started_) {
            pa_threaded_mainloop_lock(loop_);
            while (!connect_tried_) pa_threaded_mainloop_wait(loop_);  // the device thread's first work
            if (default_sink_request_) {
                pa_operation_cancel(default_sink_request_);
                pa_operation_unref(default_sink_request_);
                default_sink_request_ = nullptr;
            }
            if (context_) {
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
            }
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);  // joins the device thread
        }
        if (context_) pa_context_unref(context_);
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Called on the device thread when the connection breaks after it was ready.
    void set_lost_handler(std::function<void(const std::string&)> handler) {
        pa_threaded_mainloop_lock(loop_);
        lost_ = std::move(handler);
        pa_threaded_mainloop_unlock(loop_);
    }

    // Runs an operation and waits for it with the loop locked by the caller, for at most the
    // server's answer limit; false when it did not finish (it is then cancelled).
    bool wait(pa_operation* op) {
        if (!op) return false;
        const bool done = wait_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    // With the loop locked by the caller: waits until `done()` holds, the connection fails or the
    // server's answer limit has passed. Every callback that may change `done()` signals the loop.
    template <class Done>
    bool wait_until(Done done) {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool fired = false;
        } timer{loop_};
        pa_time_event* event = pa_context_rttime_new(
            context_, pa_rtclock_now() + kServerAnswerLimitUs,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* t) {
                auto* timer = static_cast<Timer*>(t);
                timer->fired = true;
                pa_threaded_mainloop_signal(timer->loop, 0);
            },
            &timer);
        bool ok = true;
        while (!done()) {
            if (timer.fired || !event || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                ok = done();
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
        return ok;
    }

private:
    Connection() = default;

    // The device thread's first work (begin): names the thread for the log (its OS name is set
    // already), makes the context and starts connecting it.
    static void connect_here(pa_mainloop_api* api, void* self_ptr) {
        orrisong::name_current_thread(kDeviceThreadName);
        auto* self = static_cast<Connection*>(self_ptr);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Skiffdeck");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "orrisong-skiffdeck");
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        self->context_ = pa_context_new_with_proplist(api, "Skiffdeck", props);
        pa_proplist_free(props);
        if (!self->context_) {
            self->connect_error_ = pulse_text("cannot create a context");
        } else {
            pa_context_set_state_callback(self->context_, &Connection::on_state, self);
            if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                self->connect_error_ = pulse_error(self->context_);
        }
        self->connect_tried_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_state(pa_context* context, void* self_ptr) {
        auto* self = static_cast<Connection*>(self_ptr);
        pa_context_state_t state = pa_context_get_state(context);
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->lost_)
            self->lost_(pulse_text("the sound server went away"));
        if (state == PA_CONTEXT_READY && self->ask_default_sink_) {
            self->ask_default_sink_ = false;
            self->default_sink_answer_.loop = self->loop_;
            self->default_sink_request_ = ask_sink(context, kDefaultSinkName, &self->default_sink_answer_);
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    bool started_ = false;
    // Under the loop lock:
    pa_context* context_ = nullptr;                 // made by connect_here
    bool connect_tried_ = false;                    // connect_here has run
    std::string connect_error_;                     // why it could not connect, if so
    bool ask_default_sink_ = false;                 // once ready, ask for the default sink
    pa_operation* default_sink_request_ = nullptr;  // that request, until taken
    SinkAnswer default_sink_answer_;                // its answer
    std::function<void(const std::string&)> lost_;  // device thread only, set under the loop lock
};

// The server's name for a speaker position; an unnamed channel is the `aux`-th auxiliary one.
pa_channel_position_t pulse_position(orrisong::playback::SpeakerPosition position, int aux) {
    using P = orrisong::playback::SpeakerPosition;
    switch (position) {
        case P::FrontLeft: return PA_CHANNEL_POSITION_FRONT_LEFT;
        case P::FrontRight: return PA_CHANNEL_POSITION_FRONT_RIGHT;
        case P::FrontCentre: return PA_CHANNEL_POSITION_FRONT_CENTER;
        case P::Lfe: return PA_CHANNEL_POSITION_LFE;
        case P::RearLeft: return PA_CHANNEL_POSITION_REAR_LEFT;
        case P::RearRight: return PA_CHANNEL_POSITION_REAR_RIGHT;
        case P::FrontLeftCentre: return PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER;
        case P::FrontRightCentre: return PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER;
        case P::RearCentre: return PA_CHANNEL_POSITION_REAR_CENTER;
        case P::SideLeft: return PA_CHANNEL_POSITION_SIDE_LEFT;
        case P::SideRight: return PA_CHANNEL_POSITION_SIDE_RIGHT;
        case P::TopLeft: return PA_CHANNEL_POSITION_TOP_FRONT_LEFT;
        case P::TopRight: return PA_CHANNEL_POSITION_TOP_FRONT_RIGHT;
        case P::TopCentre: return PA_CHANNEL_POSITION_TOP_CENTER;
        case P::Unknown: break;
    }
    return static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux % 32);
}

// The stream's channels as the engine writes them: the default speaker layout for the channel
// count. The server routes each channel to the sink's speaker of that name, whatever the sink's
// order; a map that named other speakers (the server's own default maps put other speakers at some
// counts: centre and LFE third and fourth of four channels, front-of-centre seventh and eighth of
// eight) would send the engine's surrounds to the wrong speakers. One channel is the server's mono.
pa_channel_map stream_channel_map(uint8_t channels) {
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = channels;
    if (channels == 1) {
        map.map[0] = PA_CHANNEL_POSITION_MONO;
        return map;
    }
    const orrisong::playback::SpeakerLayout layout = orrisong::playback::layout_for_channel_count(channels);
    int aux = 0;
    for (uint8_t c = 0; c < channels; ++c) {
        map.map[c] = pulse_position(layout[c], aux);
        if (layout[c] == orrisong::playback::SpeakerPosition::Unknown) ++aux;
    }
    return map;
}

std::optional<pa_sample_format_t> pulse_format(DeviceSampleFormat format) {
    switch (format) {
        case DeviceSampleFormat::U8: return PA_SAMPLE_U8;
        case DeviceSampleFormat::I16: return PA_SAMPLE_S16LE;
        case DeviceSampleFormat::I24: return PA_SAMPLE_S24_32LE;
        case DeviceSampleFormat::I32: return PA_SAMPLE_S32LE;
        case DeviceSampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
        default: return std::nullopt;
    }
}

DeviceSampleFormat device_format(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return DeviceSampleFormat::U8;
        case PA_SAMPLE_S16LE: return DeviceSampleFormat::I16;
        case PA_SAMPLE_S24_32LE: return DeviceSampleFormat::I24;
        case PA_SAMPLE_S32LE: return DeviceSampleFormat::I32;
        default: return DeviceSampleFormat::F32;  // the server converts whatever else the sink takes
    }
}

class PulseStream final : public AudioOutputStream {
public:
    PulseStream(std::shared_ptr<Connection> connection, StreamCallbacks callbacks, size_t frame_bytes,
                size_t sample_bytes)
        : connection_(std::move(connection)),
          callbacks_(std::move(callbacks)),
          frame_bytes_(frame_bytes),
          sample_bytes_(sample_bytes) {}

    ~PulseStream() override {
        if (stream_) {
            pa_threaded_mainloop* loop = connection_->loop();
            pa_threaded_mainloop_lock(loop);
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
            if (service_event_) api->defer_free(service_event_);
            if (cork_timer_) api->time_free(cork_timer_);
            if (rest_timer_) api->time_free(rest_timer_);
            service_event_ = nullptr;
            cork_timer_ = nullptr;
            rest_timer_ = nullptr;
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            if (play_requested_ && !corked_) finish();
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_moved_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            if (clock_request_) {
                pa_operation_cancel(clock_request_);
                pa_operation_unref(clock_request_);
                clock_request_ = nullptr;
            }
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            pa_threaded_mainloop_unlock(loop);
        }
        connection_->set_lost_handler(nullptr);
        connection_.reset();  // stops the device thread when this was the last holder
    }

    Status connect(const OutputConfig& config, pa_sample_format_t format) {
        spec_ = pa_sample_spec{format, config.sample_rate, static_cast<uint8_t>(std::max<uint16_t>(config.channels, 1))};
        if (!pa_sample_spec_valid(&spec_)) return fail(pulse_text("invalid sample format"));
        const pa_channel_map map = stream_channel_map(spec_.channels);
        cut_buffer_.resize(usec_bytes(kCutBufferUs) + frame_bytes_);

        pa_threaded_mainloop* loop = connection_->loop();
        pa_threaded_mainloop_lock(loop);
        stream_ = pa_stream_new(connection_->context(), "Playback", &spec_, &map);
        if (!stream_) {
            std::string e = pulse_error(connection_->context());
            pa_threaded_mainloop_unlock(loop);
            return fail(e);
        }
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
        pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);
        pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
        pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
        pa_stream_set_suspended_callback(stream_, &PulseStream::on_suspended, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(buffer_bytes());
        attr.prebuf = static_cast<uint32_t>(std::min(usec_bytes(kPrebufUs), buffer_bytes()));
        attr.minreq = static_cast<uint32_t>(usec_bytes(kRequestUs));
        attr.fragsize = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_START_CORKED |
                                                    PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            std::string e = pulse_error(connection_->context());
            pa_threaded_mainloop_unlock(loop);
            return fail(e);
        }
        connection_->wait_until([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                                             pa_stream_get_state(stream_) == PA_STREAM_READY; });
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            std::string e = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ? "the sound server did not answer"
                                                                             : pulse_error(connection_->context());
            pa_threaded_mainloop_unlock(loop);
            return fail(e);
        }
        ready_ = true;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        service_event_ = api->defer_new(api, &PulseStream::on_service_event, this);
        if (service_event_) api->defer_enable(service_event_, 0);
        if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_)) {
            orrisong::log::debug(kTarget, "output buffer",
                                 {{"tlength_us", pa_bytes_to_usec(got->tlength, &spec_)},
                                  {"minreq_us", pa_bytes_to_usec(got->minreq, &spec_)},
                                  {"prebuf_us", pa_bytes_to_usec(got->prebuf, &spec_)}});
        }
        pa_threaded_mainloop_unlock(loop);
        connection_->set_lost_handler([this](const std::string& text) { report(StreamErrorKind::Fatal, text); });
        return {};
    }

    // Arms the stream: it starts on the device thread once the data callback first gives audio.
    Status play() override {
        pa_threaded_mainloop* loop = connection_->loop();
        pa_threaded_mainloop_lock(loop);
        std::string e;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY || !service_event_) e = pulse_error(connection_->context());
        else play_requested_ = true;
        pa_threaded_mainloop_unlock(loop);
        if (!e.empty()) return fail(e);
        return {};
    }

    void data_ready() override { request([] {}); }
    void cut() override { request([this] { cut_requested_ = true; }); }
    void regain() override { request([this] { regain_requested_ = true; }); }
    void set_held(bool held) override { request([this, held] { held_ = held; }); }

private:
    // The server's buffer: half a second rides out a machine so busy that this process or the
    // server does not get the processor for hundreds of milliseconds. It costs neither a slow start
    // nor slow reactions: the first audio plays as soon as it is written, and pause, seek, stop and
    // a new track take back what the server holds (cut). Never more than the cut callback can take
    // back.
    static constexpr pa_usec_t kBufferUs = 500000;
    // The request size: in early-requests mode also the latency of the sink, which holds what it
    // has mixed beyond anyone's reach. Short, so that a cut is heard at once; each refill is a
    // wakeup of the device thread, a hundred a second while playing.
    static constexpr pa_usec_t kRequestUs = 10000;
    // After running dry the stream plays again once this much is there (or at once when told).
    static constexpr pa_usec_t kPrebufUs = 20000;
    // A start (the first audio, or the first after a cut) writes at most this much before it asks
    // the server to play: what the decoder waits for before it announces a start's first audio, so
    // what the server holds when it starts. The rest follows on the main loop's next round.
    static constexpr pa_usec_t kStartWriteUs = 200000;
    // A cut starts this far beyond what the sink takes next: the time its write takes to reach the
    // server, with room to spare.
    static constexpr pa_usec_t kCutAheadUs = 3000;
    // Room for the cut callback's fade.
    static constexpr pa_usec_t kCutBufferUs = 20000;
    // How long releasing a stream lets the server play out what it still holds.
    static constexpr pa_usec_t kDrainLimitUs = 300000;
    // Corking waits for the server to play what it holds (a fade), plus this.
    static constexpr pa_usec_t kCorkMarginUs = 5000;

    size_t usec_bytes(pa_usec_t usec) const {
        size_t bytes = pa_usec_to_bytes(usec, &spec_);
        return bytes - bytes % frame_bytes_;
    }
    size_t buffer_bytes() const {
        size_t bytes = usec_bytes(kBufferUs);
        if (callbacks_.max_unheard_frames > 0) bytes = std::min(bytes, callbacks_.max_unheard_frames * frame_bytes_);
        return std::max(bytes, usec_bytes(kRequestUs) * 2);
    }

    // Any thread but the device thread: changes the wishes under the loop lock and lets the device
    // thread act on them.
    template <class Change>
    void request(Change change) {
        pa_threaded_mainloop* loop = connection_->loop();
        pa_threaded_mainloop_lock(loop);
        change();
        if (service_event_) pa_threaded_mainloop_get_api(loop)->defer_enable(service_event_, 1);
        pa_threaded_mainloop_unlock(loop);
    }

    static void on_service_event(pa_mainloop_api* api, pa_defer_event* event, void* self_ptr) {
        api->defer_enable(event, 0);
        static_cast<PulseStream*>(self_ptr)->service();
    }

    // Device thread: carries out a cut, the hold and whatever the data callback can give now.
    void service() {
        if (!ready_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        if (cut_requested_ && !cut_in_flight_ && hungry_) {
            // Nothing written since the start or the last cut: nothing to take back (the first
            // track's Play does not wait for the server).
            cut_requested_ = false;
            if (callbacks_.cut) callbacks_.cut(cut_buffer_.data(), 0, 0);
        }
        if (cut_requested_ && !cut_in_flight_) {
            cut_requested_ = false;
            // The cut needs to know where the server reads now: ask, and cut in the answer.
            pa_operation* op = pa_stream_update_timing_info(stream_, &PulseStream::on_cut_timing, this);
            if (op) {
                cut_in_flight_ = true;
                pa_operation_unref(op);
                return;
            }
            take_back();
        }
        // A cut takes back all a regain would: what follows it is handed out at the new volume.
        if (cut_requested_) regain_requested_ = false;
        if (regain_requested_ && !cut_in_flight_) {
            regain_requested_ = false;
            // Nothing written since the last cut, or held (paused, or what it holds is the last of
            // a track): nothing to play again.
            if (!hungry_ && !held_ && !corked_ && callbacks_.regain) {
                if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseStream::on_regain_timing, this)) {
                    cut_in_flight_ = true;
                    pa_operation_unref(op);
                    return;
                }
            }
        }
        apply_hold();
        feed();
    }

    static void on_cut_timing(pa_stream* s, int, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        self->cut_in_flight_ = false;
        if (pa_stream_get_state(s) != PA_STREAM_READY) return;
        self->take_back();
        self->service();
    }

    static void on_regain_timing(pa_stream* s, int, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        self->cut_in_flight_ = false;
        if (pa_stream_get_state(s) != PA_STREAM_READY) return;
        self->play_again();
        self->service();
    }

    // Device thread, with fresh timing: where a cut may start (a little beyond what the sink takes
    // next) and where the writes end; none where the server's positions are not known.
    std::optional<std::pair<int64_t, int64_t>> cut_span() {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        const std::optional<int64_t> read = read_position();
        if (!timing || timing->write_index_corrupt || !read) return std::nullopt;
        // The sink takes what it mixes next, a block of its latency (the request size in early-requests
        // mode), from where the server reads, at any moment: the cut starts beyond that, with room for
        // the write's way to the server.
        const int64_t reading = *read;
        const pa_usec_t next_block = std::max<pa_usec_t>(timing->sink_usec, kRequestUs);
        int64_t from = reading + static_cast<int64_t>(usec_bytes(next_block + kCutAheadUs));
        from -= from % static_cast<int64_t>(frame_bytes_);
        return std::make_pair(from, timing->write_index);
    }

    // Device thread: the server drops what it holds from a little ahead of where it reads, and the
    // regain callback writes its start again at the new volume; the data callback gives the rest
    // again at once. Left to the server's next request, the rest would come a round trip later, and
    // by then the sink may have played the little the server was left with (a few milliseconds): on
    // a busy machine a step of a volume drag now and then dropped out for a block of the sink.
    void play_again() {
        const auto span = cut_span();
        if (!span || span->first >= span->second) return;
        const auto [from, written] = *span;
        const size_t unheard = static_cast<size_t>(written - from) / sample_bytes_;
        size_t bytes = std::min(callbacks_.regain(cut_buffer_.data(), cut_buffer_.size() / sample_bytes_, unheard) *
                                    sample_bytes_,
                                cut_buffer_.size());
        bytes -= bytes % frame_bytes_;
        if (bytes == 0) return;
        if (!write_in_place(from, bytes)) return;
        write_ahead(static_cast<size_t>(written - from) - bytes);
        publish_clock();
    }

    // Device thread: hands the server up to `bytes` more of what the data callback gives, whether or
    // not the server has asked for it yet.
    void write_ahead(size_t bytes) {
        bytes -= bytes % frame_bytes_;
        while (bytes > 0) {
            const std::optional<Written> written = write_next(bytes);
            if (!written || written->audio == 0) return;
            bytes -= std::min(written->audio, bytes);
            if (!written->whole) return;
        }
    }

    // Device thread: writes the first `bytes` of the cut buffer over what the server holds from
    // `from` on (it drops the rest), then checks that the write got there in time. The caller tells
    // the engine's clock. False when the server refused the write (reported).
    bool write_in_place(int64_t from, size_t bytes) {
        if (pa_stream_write(stream_, cut_buffer_.data(), bytes, nullptr, from, PA_SEEK_ABSOLUTE) < 0) {
            report(StreamErrorKind::Fatal, pulse_text("the output stream refused a write: ") +
                                               pa_strerror(pa_context_errno(connection_->context())));
            return false;
        }
        // Whether the write got there in time: the server answers after it has taken it. On a
        // machine too busy for the margin, the sink has read past its start, and the edge is cut
        // hard after all: counted like an underrun.
        cut_from_ = from;
        if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseStream::on_cut_checked, this))
            pa_operation_unref(op);
        return true;
    }

    // Device thread: the server drops what it holds from a little ahead of where it reads; the cut
    // callback's fade takes its place, and the next writes follow the fade.
    void take_back() {
        hungry_ = true;
        last_fill_idle_ = true;  // running dry after the fade is no underrun
        const auto span = cut_span();
        if (!span) {
            // Where the server reads is not known: drop all it holds, without a fade.
            if (callbacks_.cut) callbacks_.cut(cut_buffer_.data(), 0, 0);
            if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
            publish_clock();
            return;
        }
        const auto [from, written] = *span;
        if (from >= written) {
            if (callbacks_.cut) callbacks_.cut(cut_buffer_.data(), 0, 0);
            return;  // nothing unplayed beyond the margin: the next writes follow on
        }
        const size_t unheard = static_cast<size_t>(written - from) / sample_bytes_;
        size_t fade = 0;
        if (callbacks_.cut) fade = callbacks_.cut(cut_buffer_.data(), cut_buffer_.size() / sample_bytes_, unheard);
        size_t bytes = std::min(fade * sample_bytes_, cut_buffer_.size());
        bytes -= bytes % frame_bytes_;
        if (bytes == 0) {
            // Without a fade one frame of silence still moves the write position back.
            bytes = frame_bytes_;
            std::memset(cut_buffer_.data(), silence_byte(), bytes);
        }
        if (write_in_place(from, bytes)) publish_clock();
    }

    static void on_cut_checked(pa_stream* s, int ok, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        const pa_timing_info* timing = ok ? pa_stream_get_timing_info(s) : nullptr;
        if (timing && !timing->read_index_corrupt && timing->read_index > self->cut_from_)
            self->report(StreamErrorKind::Xrun, "a cut came too late for its fade");
    }

    // The byte that fills silence in the unsigned 8-bit format, zero in all others.
    uint8_t silence_byte() const { return spec_.format == PA_SAMPLE_U8 ? 0x80 : 0; }

    // Device thread: corks a held stream once what it still holds has played; uncorks a released
    // one that has audio.
    void apply_hold() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_->loop());
        if (!held_) {
            if (cork_timer_) {
                api->time_free(cork_timer_);
                cork_timer_ = nullptr;
            }
            if (corked_ && !hungry_) start_playing();
            return;
        }
        if (corked_ || cork_timer_) return;
        const pa_usec_t latency = pa_bytes_to_usec(unplayed_bytes().value_or(0), &spec_);
        cork_timer_ = pa_context_rttime_new(connection_->context(),
                                            pa_rtclock_now() + std::min<pa_usec_t>(latency, kBufferUs) + kCorkMarginUs,
                                            &PulseStream::on_cork_timer, this);
        if (!cork_timer_) set_corked(true);
    }

    static void on_cork_timer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        api->time_free(event);
        self->cork_timer_ = nullptr;
        if (self->held_) self->set_corked(true);
    }

    void set_corked(bool corked) {
        if (corked_ == corked) return;
        corked_ = corked;
        pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, &PulseStream::on_corked, this);
        if (!op) {
            report(StreamErrorKind::Fatal, pulse_text("the output stream did not start: ") +
                                               pa_strerror(pa_context_errno(connection_->context())));
            return;
        }
        pa_operation_unref(op);
        publish_clock();
    }

    // Plays what the server holds at once, even where it is less than the prebuffer (the first
    // audio of a track, a very short track); the prebuffer applies again after running dry.
    void start_playing() {
        set_corked(false);
        if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
    }

    static void on_corked(pa_stream* s, int ok, void* self_ptr) {
        if (!ok)
            static_cast<PulseStream*>(self_ptr)->report(
                StreamErrorKind::Fatal, pulse_text("the output stream did not start: ") + pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    }

    // What one write through the data callback gave: the bytes of audio written, and whether that
    // was all of the buffer the library lent (it may lend less than asked).
    struct Written {
        size_t audio = 0;
        bool whole = false;
    };

    // Device thread: one write of at most `bytes` of the audio the data callback has, after what the
    // server holds (none of the silence after it). Empty when the library lent no buffer or the
    // server refused the write (reported).
    std::optional<Written> write_next(size_t bytes) {
        void* data = nullptr;
        size_t n = bytes;
        if (pa_stream_begin_write(stream_, &data, &n) < 0 || !data) return std::nullopt;
        n = std::min(n, bytes);
        n -= n % frame_bytes_;
        if (n == 0) {
            pa_stream_cancel_write(stream_);
            return Written{};
        }
        const DataFill fill = callbacks_.data(data, n / sample_bytes_);
        last_fill_idle_ = fill.idle;
        size_t audio = std::min(fill.audio * sample_bytes_, n);
        audio -= audio % frame_bytes_;
        if (audio == 0) {
            pa_stream_cancel_write(stream_);
            return Written{};
        }
        if (pa_stream_write(stream_, data, audio, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            report(StreamErrorKind::Fatal, pulse_text("the output stream refused a write: ") +
                                               pa_strerror(pa_context_errno(connection_->context())));
            return std::nullopt;
        }
        return Written{audio, audio == n};
    }

    // Device thread: writes the audio the data callback has for what the server asks (none of
    // the silence after it). A stream with nothing written since its start or the last cut (hungry)
    // starts playing with its first audio, unless held.
    //
    // A start writes kStartWriteUs and the start, and leaves the rest of what the ring holds (up to
    // the server's half second) to the loop's next round: the library sends what was written only
    // once this returns, and copying the rest into the server's memory first held the first sound
    // back by 1-2 ms.
    void feed() {
        if (!play_requested_ || cut_in_flight_ || !ready_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        bool wrote = false;
        bool rest_waits = false;
        size_t start_left = hungry_ ? usec_bytes(kStartWriteUs) : std::numeric_limits<size_t>::max();
        while (true) {
            size_t n = pa_stream_writable_size(stream_);
            if (n == static_cast<size_t>(-1)) return;
            n -= n % frame_bytes_;
            if (n == 0) {
                // The callback still sees its flags: an emptying of the ring must not wait for room.
                if (hungry_) last_fill_idle_ = callbacks_.data(cut_buffer_.data(), 0).idle;
                break;
            }
            if (start_left == 0) {
                rest_waits = true;
                break;
            }
            const std::optional<Written> written = write_next(std::min(n, start_left));
            if (!written) return;
            if (written->audio == 0) break;
            wrote = true;
            if (start_left != std::numeric_limits<size_t>::max()) start_left -= std::min(start_left, written->audio);
            if (!written->whole) break;
        }
        if (!wrote) return;
        if (hungry_) {
            hungry_ = false;
            if (!held_) start_playing();
        }
        if (rest_waits) write_rest_soon();
        publish_clock();
    }

    // Device thread: runs service() again on the loop's next round after the library has sent what
    // is queued. A timer, not the service event: the loop runs deferred work first, this stream's
    // before the library's sending, and timers only once no deferred work is left.
    void write_rest_soon() {
        if (rest_timer_) return;
        rest_timer_ = pa_context_rttime_new(connection_->context(), pa_rtclock_now(), &PulseStream::on_rest_timer, this);
        if (!rest_timer_) feed();
    }

    static void on_rest_timer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        api->time_free(event);
        self->rest_timer_ = nullptr;
        self->service();
    }

    // Device thread: tells the engine how much of what it handed out the server has not yet played,
    // and whether that falls as time passes: not while corked, nor while the sink is suspended.
    void publish_clock() {
        if (!callbacks_.clock) return;
        const std::optional<uint64_t> unplayed = unplayed_bytes();
        if (!unplayed) return;
        callbacks_.clock(*unplayed / sample_bytes_, std::chrono::steady_clock::now(),
                         !corked_ && !pa_stream_is_suspended(stream_));
    }

    // Device thread: the sink was suspended or resumed, or the stream moved to another sink (which
    // may be suspended or not): the engine's clock stops, or runs again, from where the server reads
    // now. Left to the next write, which a suspended sink never asks for, the clock ran on over all
    // the server held: the position shown ran up to half a second ahead of what was heard, and a
    // track whose end the server held ended meanwhile, the next one cutting off its unheard rest.
    // The request is kept until answered, so that releasing the stream can cancel it.
    void refresh_clock() {
        if (!callbacks_.clock || clock_request_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        clock_request_ = pa_stream_update_timing_info(stream_, &PulseStream::on_clock_timing, this);
    }

    static void on_clock_timing(pa_stream* s, int ok, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        if (self->clock_request_) pa_operation_unref(std::exchange(self->clock_request_, nullptr));
        if (ok && pa_stream_get_state(s) == PA_STREAM_READY) self->publish_clock();
    }

    // Device thread: where the server reads the stream now, in bytes: its last report of its read
    // position, moved on by the time since the report while the stream plays (never beyond what
    // was written: a stream that has played all it was given waits there). Not the library's
    // interpolated clock: that clock never runs backwards, and after this process or the server
    // was held up (the stream ran dry and waited, its read position still) it runs ahead of the
    // read position by the time lost, for as long again; a cut placed by it lands beyond all the
    // server holds, which then plays out to a hard end, and the clock counts what it holds as heard.
    std::optional<int64_t> read_position() const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (!timing || timing->read_index_corrupt) return std::nullopt;
        int64_t at = timing->read_index;
        if (timing->playing && !corked_ && !pa_stream_is_suspended(stream_)) {
            at += static_cast<int64_t>(usec_bytes(pa_timeval_age(&timing->timestamp)));
            if (!timing->write_index_corrupt) at = std::min(at, std::max(timing->write_index, timing->read_index));
        }
        return at;
    }

    // Device thread: how much of what was written the server has not yet played: what it has not
    // read, and while it plays, what its sink has read but not yet played.
    std::optional<uint64_t> unplayed_bytes() const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        const std::optional<int64_t> read = read_position();
        if (!timing || timing->write_index_corrupt || !read) return std::nullopt;
        int64_t unplayed = timing->write_index - *read;
        if (!corked_ && !pa_stream_is_suspended(stream_)) unplayed += static_cast<int64_t>(usec_bytes(timing->sink_usec));
        return static_cast<uint64_t>(std::max<int64_t>(unplayed, 0));
    }

    // With the loop locked and no more data coming: takes back what the server holds unplayed (with
    // the cut callback's fade) and lets it play out the rest, so that the sound ends cleanly.
    // Bounded, and skipped for a stream that has already failed.
    void finish() {
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        struct Wait {
            pa_threaded_mainloop* loop;
            bool done = false;
        } wait{connection_->loop()};
        auto signal = [](pa_stream*, int, void* w) {
            auto* wait = static_cast<Wait*>(w);
            wait->done = true;
            pa_threaded_mainloop_signal(wait->loop, 0);
        };
        if (!last_fill_idle_) {
            pa_operation* timing = pa_stream_update_timing_info(stream_, signal, &wait);
            if (timing && connection_->wait(timing)) take_back();
        }
        wait.done = false;
        pa_operation* op = pa_stream_drain(stream_, signal, &wait);
        if (!op) return;
        pa_time_event* timer = pa_context_rttime_new(
            connection_->context(), pa_rtclock_now() + kDrainLimitUs,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* w) {
                auto* wait = static_cast<Wait*>(w);
                wait->done = true;
                pa_threaded_mainloop_signal(wait->loop, 0);
            },
            &wait);
        // The state callbacks signal too, so a server that goes away ends the wait.
        while (!wait.done && timer && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               pa_stream_get_state(stream_) == PA_STREAM_READY)
            pa_threaded_mainloop_wait(connection_->loop());
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (timer) pa_threaded_mainloop_get_api(connection_->loop())->time_free(timer);
    }

    // Device thread only. A broken connection fails the stream too; the engine hears of it once.
    void report(StreamErrorKind kind, std::string text) {
        if (kind == StreamErrorKind::Fatal) {
            if (fatal_reported_) return;
            fatal_reported_ = true;
        }
        if (callbacks_.error) callbacks_.error(StreamError{kind, std::move(text)});
    }

    static void on_state(pa_stream* s, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        pa_stream_state_t state = pa_stream_get_state(s);
        if (self->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED))
            self->report(StreamErrorKind::Fatal, pulse_text("the output stream failed: ") +
                                                     pa_strerror(pa_context_errno(pa_stream_get_context(s))));
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    }

    static void on_write(pa_stream*, size_t, void* self_ptr) { static_cast<PulseStream*>(self_ptr)->feed(); }

    // Running dry counts only where audio was still coming: not after a pause, a cut or the end of
    // what there was to play.
    static void on_underflow(pa_stream*, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        if (!self->last_fill_idle_) self->report(StreamErrorKind::Xrun, "buffer underrun");
    }
    static void on_overflow(pa_stream*, void* self_ptr) {
        static_cast<PulseStream*>(self_ptr)->report(StreamErrorKind::Xrun, "buffer overrun");
    }
    static void on_moved(pa_stream*, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        self->report(StreamErrorKind::Rerouted, "the stream moved to another device");
        self->refresh_clock();
    }
    static void on_suspended(pa_stream*, void* self_ptr) { static_cast<PulseStream*>(self_ptr)->refresh_clock(); }

    std::shared_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    StreamCallbacks callbacks_;
    size_t frame_bytes_;
    size_t sample_bytes_;
    pa_sample_spec spec_{};
    std::vector<uint8_t> cut_buffer_;  // the fade of a cut; device thread (sized at connect)
    pa_defer_event* service_event_ = nullptr;  // runs service() on the device thread; freed with the stream
    pa_time_event* cork_timer_ = nullptr;      // device thread
    pa_time_event* rest_timer_ = nullptr;      // device thread: the rest of a start's write (feed)
    pa_operation* clock_request_ = nullptr;    // device thread: the timing refresh_clock waits for
    bool ready_ = false;            // set under the loop lock
    // Wishes, set under the loop lock by request():
    bool play_requested_ = false;   // play() was called
    bool cut_requested_ = false;
    bool regain_requested_ = false;
    bool held_ = false;
    // Device thread only:
    bool cut_in_flight_ = false;    // waiting for the timing a cut or regain needs; nothing is written meanwhile
    int64_t cut_from_ = 0;          // where the last cut's fade was written
    bool corked_ = true;            // the stream starts corked
    bool hungry_ = true;            // nothing written since the start or the last cut
    bool last_fill_idle_ = true;    // the data callback's last word: nothing more coming for now
    bool fatal_reported_ = false;
};

class PulseDevice final : public AudioDevice {
public:
    PulseDevice(std::shared_ptr<Connection> connection, SinkFacts sink)
        : connection_(std::move(connection)), sink_(std::move(sink)) {}

    Result<std::string> description() override {
        if (sink_.description.empty()) return fail(pulse_text("the device has no description"));
        return sink_.description;
    }

    Result<OutputConfig> default_output_config() override {
        if (!pa_sample_spec_valid(&sink_.spec)) return fail(pulse_text("the server reported no valid sample format"));
        return OutputConfig{sink_.spec.rate, sink_.spec.channels, device_format(sink_.spec.format)};
    }

    Result<std::unique_ptr<AudioOutputStream>> build_output_stream(const OutputConfig& config,
                                                                   StreamCallbacks callbacks) override {
        auto format = pulse_format(config.format);
        if (!format) return fail(pulse_text("the server does not take " + std::string(sample_format_name(config.format))));
        size_t sample_bytes = sample_format_bytes(config.format);
        size_t frame_bytes = sample_bytes * std::max<uint16_t>(config.channels, 1);
        auto stream = std::make_unique<PulseStream>(connection_, std::move(callbacks), frame_bytes, sample_bytes);
        TRY_VOID(stream->connect(config, *format));
        return std::unique_ptr<AudioOutputStream>(std::move(stream));
    }

private:
    std::shared_ptr<Connection> connection_;
    SinkFacts sink_;
};

class PulseHost final : public AudioHost {
public:
    Result<std::unique_ptr<AudioDevice>> default_output_device() override {
        std::optional<Result<std::shared_ptr<Connection>>> ahead;
        {
            std::lock_guard lock(ahead_mutex_);
            ahead.swap(ahead_);
        }
        TRY(std::shared_ptr<Connection> connection, ahead ? std::move(*ahead) : Connection::begin(false));
        TRY_VOID(connection->wait_ready());
        pa_threaded_mainloop* loop = connection->loop();
        pa_threaded_mainloop_lock(loop);

        SinkAnswer lookup{loop, {}};
        std::string default_sink;
        auto sink_by_name = [&](const char* name) {
            return connection->wait(ask_sink(connection->context(), name, &lookup));
        };
        // The default sink in one request, by the name the server gives it (asked already where
        // the connection began ahead); only where that finds none is the server asked which sink
        // it names, for the failure's text.
        bool answered;
        if (pa_operation* asked = connection->take_default_sink_request()) {
            answered = connection->wait(asked);
            lookup.sink = connection->default_sink_answer().sink;
        } else {
            answered = sink_by_name(kDefaultSinkName);
        }
        if (answered && !lookup.sink.found) {
            struct ServerAnswer {
                pa_threaded_mainloop* loop;
                std::string default_sink;
            } server{loop, {}};
            answered = connection->wait(pa_context_get_server_info(
                connection->context(),
                [](pa_context*, const pa_server_info* info, void* a) {
                    auto* server = static_cast<ServerAnswer*>(a);
                    if (info && info->default_sink_name) server->default_sink = info->default_sink_name;
                    pa_threaded_mainloop_signal(server->loop, 0);
                },
                &server));
            default_sink = std::move(server.default_sink);
            if (answered && !default_sink.empty()) answered = sink_by_name(default_sink.c_str());
        }
        pa_threaded_mainloop_unlock(loop);
        if (!answered) {
            orrisong::log::warn(kTarget, "the sound server did not answer", {{"limit_ms", kServerAnswerLimitUs / 1000}});
            return fail(no_answer_text());
        }
        if (!lookup.sink.found) {
            if (default_sink.empty()) return fail(pulse_text("the server names no default sink"));
            return fail(pulse_text("the default sink " + default_sink + " is not there"));
        }
        return std::unique_ptr<AudioDevice>(std::make_unique<PulseDevice>(std::move(connection), std::move(lookup.sink)));
    }

    // The connection's device thread starts here and connects, and asks for the default sink as
    // soon as the connection is ready, so that the device's format is known by the time the
    // output thread asks.
    void connect_ahead() override {
        auto begun = Connection::begin(true);
        std::lock_guard lock(ahead_mutex_);
        ahead_ = std::move(begun);
    }

private:
    std::mutex ahead_mutex_;
    std::optional<Result<std::shared_ptr<Connection>>> ahead_;  // guarded by ahead_mutex_
};

}  // namespace

std::shared_ptr<AudioHost> pulse_audio_host() { return std::make_shared<PulseHost>(); }

}  // namespace skiffdeck::sys
