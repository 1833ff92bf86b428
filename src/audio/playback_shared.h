// PlaybackShared: the block the engine's threads and the App share without channels (one per
// engine): position counters, the spectrum and bitrate queues, the xrun count, the device format,
// the volume and the flags that steer the device data callback.
//
// Owners by field: see each comment. Only the two queues have locks (never held together); every
// other field is a single atomic word or byte.
#pragma once

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "audio/engine_messages.h"
#include "common/channel.h"
#include "common/wake_counter.h"

namespace skiffdeck::audio {

inline constexpr size_t kSpectrumBands = 32;
inline constexpr size_t kSpectrumQueueLimit = 512;
inline constexpr size_t kBitrateQueueLimit = 32;

struct SpectrumFrame {
    std::array<float, kSpectrumBands> levels{};  // band levels in [0, 1]
    uint64_t position = 0;                       // from this sample position on (scale of samples_played)
};

struct BitrateMark {
    uint64_t position = 0;
    uint32_t kbps = 0;
};

// A FIFO that drops its oldest entry when a push finds it full. Callers hold `mutex`.
template <class T, size_t Limit>
struct BoundedQueue {
    std::mutex mutex;
    std::deque<T> entries;

    // With the lock held.
    void push(const T& entry) {
        if (entries.size() >= Limit) entries.pop_front();
        entries.push_back(entry);
    }
    // With the lock held: takes entries whose position has been reached; returns the last taken.
    std::optional<T> take_reached(uint64_t played) {
        std::optional<T> last;
        while (!entries.empty() && entries.front().position <= played) {
            last = entries.front();
            entries.pop_front();
        }
        return last;
    }
};

struct PlaybackShared {
    std::atomic<uint64_t> samples_played{0};    // device data callback adds; reset() zeroes
    std::atomic<uint64_t> position_base_ms{0};  // reset()
    // How far before position_base_ms the sound begins: a seek lands on the start of a packet
    // (reset()). The base stays the position asked for, which the App waits to see.
    std::atomic<uint64_t> position_lead_ms{0};
    std::atomic<uint64_t> samples_queued{0};    // decoder thread adds; reset() zeroes
    BoundedQueue<SpectrumFrame, kSpectrumQueueLimit> spectrum;  // decoder pushes; App takes
    BoundedQueue<BitrateMark, kBitrateQueueLimit> bitrates;     // decoder pushes; App takes
    std::atomic<uint64_t> xruns{0};             // error callback adds; never reset
    std::atomic<uint32_t> sample_rate{0};       // output thread, once, before the stream exists
    std::atomic<float> volume{1.0f};            // decoder thread (already clamped)
    std::atomic<uint16_t> channels{0};          // output thread, with sample_rate
    std::atomic<PlaybackState> state{PlaybackState::Stopped};  // decoder thread
    std::atomic<bool> paused{false};            // decoder thread; read by the data callback
    std::atomic<bool> flush{false};             // decoder thread; read by the data callback
    orrisong::WakeCounter flush_acks;           // data callback: +1 for every call that emptied the
                                                // ring under flush; the decoder thread waits on it
    orrisong::WakeCounter cuts;                 // cut callback: +1 for every cut carried out; the
                                                // decoder thread waits on it before it goes on
    std::atomic<bool> spectrum_enabled{true};   // App
    // Set by the data callback when it hands out audio; cleared by a cut (device thread). While it
    // is clear the decoder thread tells the output thread each time the ring holds audio to start
    // the device with.
    std::atomic<bool> output_started{false};
    // Set by the data callback when it hands out less than the device asked for while more of the
    // track is coming (the ring ran short); cleared by a cut. A device that has played all it was
    // given asks for nothing more by itself, so the decoder thread takes the flag once the ring holds
    // enough again and tells the output thread, as it does for the first audio.
    std::atomic<bool> output_short{false};
    // The device's clock (device thread): of the samples handed out, `device_unheard` had not been
    // heard at `device_clock_ns` on the steady clock; 0 there means the device is not playing, so
    // the number does not fall with time.
    std::atomic<uint64_t> device_unheard{0};
    std::atomic<int64_t> device_clock_ns{0};
    // The decoder thread: nothing more is coming into the ring for now (the track's end is in it,
    // or nothing is loaded), so that the device running dry is no underrun.
    std::atomic<bool> ring_closed{true};

    // Starts a new position base: after an open, a seek and a stop (decoder thread). `landed_ms`:
    // where the stream's sound begins, at most `position_ms` (a later one counts as `position_ms`).
    void reset(uint64_t position_ms, uint64_t landed_ms);
    void reset(uint64_t position_ms) { reset(position_ms, position_ms); }
    // The position being heard, in milliseconds.
    uint64_t position_ms() const;
    // Samples handed to the device and not yet heard, at `now` (the device's last word, less what it
    // has played since).
    uint64_t unheard_samples(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
    // Samples heard since the last reset: handed out, less those not yet heard. Spectrum frames and
    // bitrate marks are taken by it, so that they follow what is heard.
    uint64_t samples_heard() const;
};

// The engine threads' end of the event channel, paired with the App's repaint callback.
class EventSender {
public:
    EventSender() = default;
    EventSender(orrisong::Sender<EngineEvent> sender, std::shared_ptr<const std::function<void()>> repaint)
        : sender_(std::move(sender)), repaint_(std::move(repaint)) {}

    // Never blocks; an event whose receiver is gone is dropped silently. Always requests a repaint.
    void send(EngineEvent event) const {
        sender_.send(std::move(event));
        if (repaint_ && *repaint_) (*repaint_)();
    }

private:
    orrisong::Sender<EngineEvent> sender_;
    std::shared_ptr<const std::function<void()>> repaint_;
};

}  // namespace skiffdeck::audio
