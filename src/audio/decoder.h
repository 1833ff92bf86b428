// The decoder thread "skiffdeck-audio-decoder": carries out the engine commands, opens each track
// on a short-lived thread "skiffdeck-audio-open" (so that a slow open never keeps it from
// answering; a track whose open is already under way, the launch's first, is waited for the same
// way without one), decodes the open track one bounded step at a time into the sample ring, publishes
// bitrate marks and spectrum frames, and reports every change as an EngineEvent.
#pragma once

#include <memory>

#include "audio/engine_messages.h"
#include "audio/output.h"
#include "audio/playback_shared.h"
#include "audio/sample_ring.h"
#include "audio/track_stream.h"
#include "common/channel.h"

namespace skiffdeck::audio {

// Runs until Shutdown or until the command channel disconnects. While the device is not asking for
// audio (before its first, after each cut, and after it was handed out less than it asked for), it
// sends a word through `audio_ready` whenever the ring holds enough to start it with. Through
// `device` it has what the server holds taken back at a pause, seek, stop or new track, and the
// device held while nothing plays.
void decoder_thread(EventSender events, orrisong::Receiver<EngineCommand> commands, RingProducer producer,
                    std::shared_ptr<PlaybackShared> shared, TrackOpener opener, PendingOpen pending,
                    orrisong::Sender<Unit> audio_ready, orrisong::Sender<DeviceRequest> device);

// The bit rate in kbit/s of dB compressed bytes over dF source frames at `rate`, rounded half up;
// none when it does not fit 32 bits.
std::optional<uint32_t> bitrate_kbps(uint64_t bytes, uint64_t frames, uint32_t rate);

}  // namespace skiffdeck::audio
