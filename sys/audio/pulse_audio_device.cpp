// The audio output layer over PulseAudio's asynchronous API. Each device handle opens its own
// connection with its own threaded main loop; the stream keeps that connection, and the main
// loop's thread is the device thread that runs the data and error callbacks.
//
// A stream stays corked, writing nothing, until its data callback first gives audio: the server's
// buffer then starts with that audio instead of the silence a stream started ahead of its first
// track would queue (a few tens of milliseconds heard as a late start).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "common/log.h"
#include "common/thread.h"
#include "sys/audio/audio_device.h"

namespace skiffdeck::sys {
namespace {

using orrisong::fail;
using orrisong::Result;
using orrisong::Status;

constexpr std::string_view kTarget = "orrisong_skiffdeck::sys::audio";

// Latency asked of the server: short, so that pause, seek and volume are heard soon, and a
// request size that lets the device thread sleep 20 ms between refills (every refill is a few
// system calls and a wakeup, which cost more than the samples themselves). The server keeps
// 30 ms or more queued between refills, which rides out a busy machine.
constexpr uint32_t kTargetLatencyUs = 60000;
constexpr uint32_t kRequestUs = 20000;
// How long releasing a stream waits for the server to play out what it holds. A few times the
// latency asked for; it only runs out when the device has stalled.
constexpr pa_usec_t kDrainLimitUs = 500000;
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

class Connection {
public:
    // Connects to the server; the error says which of the steps failed and, where the server
    // answered, its reason.
    static Result<std::shared_ptr<Connection>> open() {
        auto c = std::shared_ptr<Connection>(new Connection());
        c->loop_ = pa_threaded_mainloop_new();
        if (!c->loop_) return fail(pulse_text("cannot create a main loop"));
        pa_threaded_mainloop_set_name(c->loop_, orrisong::os_thread_name(kDeviceThreadName).c_str());
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Skiffdeck");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "orrisong-skiffdeck");
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        c->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), "Skiffdeck", props);
        pa_proplist_free(props);
        if (!c->context_) return fail(pulse_text("cannot create a context"));
        pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
        if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(pulse_error(c->context_));
        if (pa_threaded_mainloop_start(c->loop_) < 0) return fail(pulse_text("cannot start the main loop thread"));
        c->started_ = true;
        pa_threaded_mainloop_lock(c->loop_);
        // Gives the device thread its full name for the log (the OS name was set above).
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(c->loop_),
            [](pa_mainloop_api*, void*) { orrisong::name_current_thread(kDeviceThreadName); }, nullptr);
        const bool answered = c->wait_until([&] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c->context_)) ||
                   pa_context_get_state(c->context_) == PA_CONTEXT_READY;
        });
        std::string why;
        if (!answered) why = no_answer_text();
        else if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) why = pulse_error(c->context_);
        pa_threaded_mainloop_unlock(c->loop_);
        if (!answered) orrisong::log::warn(kTarget, "the sound server did not answer", {{"limit_ms", kServerAnswerLimitUs / 1000}});
        if (!why.empty()) return fail(std::move(why));
        return c;
    }

    ~Connection() {
        if (loop_ && started_) {
            pa_threaded_mainloop_lock(loop_);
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

    static void on_state(pa_context* context, void* self_ptr) {
        auto* self = static_cast<Connection*>(self_ptr);
        pa_context_state_t state = pa_context_get_state(context);
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->lost_)
            self->lost_(pulse_text("connection to the server lost: ") + pa_strerror(pa_context_errno(context)));
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    std::function<void(const std::string&)> lost_;  // device thread only, set under the loop lock
};

struct SinkFacts {
    bool found = false;
    std::string description;
    pa_sample_spec spec{};
};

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
    PulseStream(std::shared_ptr<Connection> connection, DataCallback data, ErrorCallback error, size_t frame_bytes,
                size_t sample_bytes)
        : connection_(std::move(connection)),
          data_(std::move(data)),
          error_(std::move(error)),
          frame_bytes_(frame_bytes),
          sample_bytes_(sample_bytes) {}

    ~PulseStream() override {
        if (stream_) {
            pa_threaded_mainloop_lock(connection_->loop());
            if (start_event_) pa_threaded_mainloop_get_api(connection_->loop())->defer_free(start_event_);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            if (started_) drain();
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_moved_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            pa_threaded_mainloop_unlock(connection_->loop());
        }
        connection_->set_lost_handler(nullptr);
        connection_.reset();  // stops the device thread when this was the last holder
    }

    Status connect(const OutputConfig& config, pa_sample_format_t format) {
        pa_sample_spec spec{format, config.sample_rate, static_cast<uint8_t>(std::max<uint16_t>(config.channels, 1))};
        if (!pa_sample_spec_valid(&spec)) return fail(pulse_text("invalid sample format"));
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);

        pa_threaded_mainloop* loop = connection_->loop();
        pa_threaded_mainloop_lock(loop);
        stream_ = pa_stream_new(connection_->context(), "Playback", &spec, &map);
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

        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestUs, &spec));
        attr.fragsize = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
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
        start_event_ = api->defer_new(api, &PulseStream::on_start_event, this);
        if (start_event_) api->defer_enable(start_event_, 0);
        if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_)) {
            orrisong::log::debug(kTarget, "output buffer",
                                 {{"tlength_us", pa_bytes_to_usec(got->tlength, &spec)},
                                  {"minreq_us", pa_bytes_to_usec(got->minreq, &spec)},
                                  {"prebuf_us", pa_bytes_to_usec(got->prebuf, &spec)}});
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
        if (pa_stream_get_state(stream_) != PA_STREAM_READY || !start_event_) e = pulse_error(connection_->context());
        else play_requested_ = true;
        pa_threaded_mainloop_unlock(loop);
        if (!e.empty()) return fail(e);
        return {};
    }

    void data_ready() override {
        pa_threaded_mainloop* loop = connection_->loop();
        pa_threaded_mainloop_lock(loop);
        if (play_requested_ && !started_) pa_threaded_mainloop_get_api(loop)->defer_enable(start_event_, 1);
        pa_threaded_mainloop_unlock(loop);
    }

private:
    // With the loop locked and no more data coming: lets the server play out the samples it has
    // buffered (tens of milliseconds), so that the end of the last track is heard. Bounded, and
    // skipped for a stream that has already failed.
    void drain() {
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        struct Wait {
            pa_threaded_mainloop* loop;
            bool done = false;
        } wait{connection_->loop()};
        pa_operation* op = pa_stream_drain(
            stream_,
            [](pa_stream*, int, void* w) {
                auto* wait = static_cast<Wait*>(w);
                wait->done = true;
                pa_threaded_mainloop_signal(wait->loop, 0);
            },
            &wait);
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
        if (error_) error_(StreamError{kind, std::move(text)});
    }

    static void on_state(pa_stream* s, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        pa_stream_state_t state = pa_stream_get_state(s);
        if (self->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED))
            self->report(StreamErrorKind::Fatal, pulse_text("the output stream failed: ") +
                                                     pa_strerror(pa_context_errno(pa_stream_get_context(s))));
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    }

    static void on_start_event(pa_mainloop_api* api, pa_defer_event* event, void* self_ptr) {
        api->defer_enable(event, 0);
        static_cast<PulseStream*>(self_ptr)->try_start();
    }

    // Device thread. Writes the audio the data callback has now (none of the silence after it) and
    // uncorks; with no audio yet the stream stays as it is. The server's requests left unanswered
    // until then stay open, and the first one after the start asks for all of them together.
    void try_start() {
        if (started_ || !play_requested_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        size_t n = pa_stream_writable_size(stream_);
        if (n == static_cast<size_t>(-1) || n < frame_bytes_) return;
        void* data = nullptr;
        if (pa_stream_begin_write(stream_, &data, &n) < 0 || !data) return;
        n -= n % frame_bytes_;
        size_t audio = n == 0 ? 0 : std::min(data_(data, n / sample_bytes_) * sample_bytes_, n);
        audio -= audio % frame_bytes_;
        if (audio == 0) {
            pa_stream_cancel_write(stream_);
            return;
        }
        if (pa_stream_write(stream_, data, audio, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            report(StreamErrorKind::Fatal, pulse_text("the output stream did not start: ") + pa_strerror(pa_context_errno(connection_->context())));
            return;
        }
        started_ = true;
        pa_operation* op = pa_stream_cork(stream_, 0, &PulseStream::on_uncorked, this);
        if (!op) {
            report(StreamErrorKind::Fatal, pulse_text("the output stream did not start: ") + pa_strerror(pa_context_errno(connection_->context())));
            return;
        }
        pa_operation_unref(op);
        // Plays at once even where the first audio is shorter than the server's prebuffer (a very
        // short track); the prebuffer applies again after an underrun.
        if ((op = pa_stream_trigger(stream_, nullptr, nullptr))) pa_operation_unref(op);
    }

    static void on_uncorked(pa_stream* s, int ok, void* self_ptr) {
        if (!ok)
            static_cast<PulseStream*>(self_ptr)->report(
                StreamErrorKind::Fatal, pulse_text("the output stream did not start: ") + pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    }

    static void on_write(pa_stream* s, size_t nbytes, void* self_ptr) {
        auto* self = static_cast<PulseStream*>(self_ptr);
        if (!self->started_) return;  // try_start answers what the server has asked for so far
        while (nbytes >= self->frame_bytes_) {
            void* data = nullptr;
            size_t n = nbytes;
            if (pa_stream_begin_write(s, &data, &n) < 0 || !data) return;
            n -= n % self->frame_bytes_;
            if (n == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            self->data_(data, n / self->sample_bytes_);
            if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            nbytes -= std::min(n, nbytes);
        }
    }

    static void on_underflow(pa_stream*, void* self_ptr) {
        static_cast<PulseStream*>(self_ptr)->report(StreamErrorKind::Xrun, "buffer underrun");
    }
    static void on_overflow(pa_stream*, void* self_ptr) {
        static_cast<PulseStream*>(self_ptr)->report(StreamErrorKind::Xrun, "buffer overrun");
    }
    static void on_moved(pa_stream*, void* self_ptr) {
        static_cast<PulseStream*>(self_ptr)->report(StreamErrorKind::Rerouted, "the stream moved to another device");
    }

    std::shared_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    DataCallback data_;
    ErrorCallback error_;
    size_t frame_bytes_;
    size_t sample_bytes_;
    pa_defer_event* start_event_ = nullptr;  // runs try_start on the device thread; freed with the stream
    bool ready_ = false;            // set under the loop lock
    bool play_requested_ = false;   // play() was called; set under the loop lock
    bool started_ = false;          // audio written and uncorked; device thread, read under the loop lock
    bool fatal_reported_ = false;   // device thread only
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

    Result<std::unique_ptr<AudioOutputStream>> build_output_stream(const OutputConfig& config, DataCallback data,
                                                                   ErrorCallback error) override {
        auto format = pulse_format(config.format);
        if (!format) return fail(pulse_text("the server does not take " + std::string(sample_format_name(config.format))));
        size_t sample_bytes = sample_format_bytes(config.format);
        size_t frame_bytes = sample_bytes * std::max<uint16_t>(config.channels, 1);
        auto stream = std::make_unique<PulseStream>(connection_, std::move(data), std::move(error), frame_bytes, sample_bytes);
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
        TRY(std::shared_ptr<Connection> connection, Connection::open());
        pa_threaded_mainloop* loop = connection->loop();
        pa_threaded_mainloop_lock(loop);

        struct Lookup {
            pa_threaded_mainloop* loop;
            std::string default_sink;
            SinkFacts sink;
        } lookup{loop, {}, {}};
        bool answered = connection->wait(pa_context_get_server_info(
            connection->context(),
            [](pa_context*, const pa_server_info* info, void* l) {
                auto* lookup = static_cast<Lookup*>(l);
                if (info && info->default_sink_name) lookup->default_sink = info->default_sink_name;
                pa_threaded_mainloop_signal(lookup->loop, 0);
            },
            &lookup));
        if (!lookup.default_sink.empty()) {
            answered = connection->wait(pa_context_get_sink_info_by_name(
                connection->context(), lookup.default_sink.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* l) {
                    auto* lookup = static_cast<Lookup*>(l);
                    if (eol == 0 && info) {
                        lookup->sink.found = true;
                        if (info->description) lookup->sink.description = info->description;
                        lookup->sink.spec = info->sample_spec;
                    }
                    pa_threaded_mainloop_signal(lookup->loop, 0);
                },
                &lookup));
        }
        pa_threaded_mainloop_unlock(loop);
        if (!answered) {
            orrisong::log::warn(kTarget, "the sound server did not answer", {{"limit_ms", kServerAnswerLimitUs / 1000}});
            return fail(no_answer_text());
        }
        if (lookup.default_sink.empty()) return fail(pulse_text("the server names no default sink"));
        if (!lookup.sink.found) return fail(pulse_text("the default sink " + lookup.default_sink + " is not there"));
        return std::unique_ptr<AudioDevice>(std::make_unique<PulseDevice>(std::move(connection), std::move(lookup.sink)));
    }
};

}  // namespace

std::shared_ptr<AudioHost> pulse_audio_host() { return std::make_shared<PulseHost>(); }

}  // namespace skiffdeck::sys
