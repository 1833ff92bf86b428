// The decoder thread "skiffdeck-audio-decoder": carries out the engine commands, opens each track
// on a short-lived thread "skiffdeck-audio-open" (so that a slow open never keeps it from
// answering; a track whose open is already under way, the launch's first, is waited for the same
// way without one), decodes the open track one bounded step at a time into the sample ring, publishes
// bitrate marks and spectrum frames, and reports every change as an EngineEvent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "audio/engine_messages.h"
#include "audio/output.h"
#include "audio/playback_shared.h"
#include "audio/sample_ring.h"
#include "audio/track_stream.h"
#include "common/channel.h"

namespace skiffdeck::audio {

// The sample-rate converter an engine started with a first play makes while its decoder thread
// waits for the device's format (see launch_engine): music at 44.1 kHz on a stereo device at
// 48 kHz, the rate PipeWire, the sound server of Debian's desktops, runs at. The thread could
// otherwise only begin it once it had both the track and that format, and the first converter of a
// process took about 2 ms there (most of it the first touch of its memory), all of it on the way to
// the first sound.
inline constexpr uint32_t kLikelyTrackRate = 44100;
inline constexpr uint32_t kLikelyDeviceRate = 48000;
inline constexpr uint32_t kLikelyDeviceChannels = 2;

// Runs until Shutdown or until the command channel disconnects. While the device is not asking for
// audio (before its first, after each cut, and after it was handed out less than it asked for), it
// sends a word through `audio_ready` whenever the ring holds enough to start it with. Through
// `device` it has what the server holds taken back at a pause, seek, stop or new track, and the
// device held while nothing plays. `converter_ahead`, where there is one, goes to the stream of the
// first track it plays (TrackStream::give_converter_ahead), which uses it where its rates fit.
void decoder_thread(EventSender events, orrisong::Receiver<EngineCommand> commands, RingProducer producer,
                    std::shared_ptr<PlaybackShared> shared, TrackOpener opener, PendingOpen pending,
                    orrisong::Sender<Unit> audio_ready, orrisong::Sender<DeviceRequest> device,
                    std::optional<orrisong::playback::Resampler> converter_ahead = std::nullopt);

// The bit rate in kbit/s of dB compressed bytes over dF source frames at `rate`, rounded half up;
// none when it does not fit 32 bits.
std::optional<uint32_t> bitrate_kbps(uint64_t bytes, uint64_t frames, uint32_t rate);

}  // namespace skiffdeck::audio
