// The DSD road of the playback stream. DSF and DFF files carry 1-bit audio the decoding framework
// does not read, so the stream opens them itself: the header parse gives a DsdStreamInfo, the file
// is placed at the audio data, and the stream gets a Dsd source (a DSD-to-PCM converter) or, when
// DSD-over-PCM output is asked for, a Dop source. The decode step's DSD branch (decode_dsd_block,
// decode.h) then reads whole frames of DSD bytes, converts, mixes and resamples them.
//
// Thread: open runs on the caller's (the track-open thread); the stream then belongs to one thread.
// Errors: "open: ...", "dsf parse: ...", "dff parse: ...", "dsd seek to data: ..."; no stream is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "audio_format/buffered_source.h"
#include "common/result.h"
#include "playback/stream/dsd_layout.h"
#include "playback/stream/playback_stream.h"

namespace orrisong::playback {

// Bytes of DSD data one decode step reads at most (for DSD64 stereo about 93 ms of audio). A DSF
// whose block unit (block size x channels) is larger is read one whole unit per step.
inline constexpr size_t kDsdStepBytes = 65536;

// PCM frames the converter may give from `offset` (a frame boundary of the audio data) to the end of
// the declared samples: sample_count / 64 less the frames of the channel bytes before the offset.
// A sample count of 0 declares nothing, and the data alone bounds the track.
uint64_t dsd_frames_from(const DsdStreamInfo& info, uint64_t offset);

// Opens a DSF or DFF held by `file` (taken over): parses the header, places the file at the audio
// data and builds the record (duration, layout, codec label, channel count). `fir_taps` is the
// converter's filter length; `dop` asks for a DSD-over-PCM source instead of the converter.
Result<PlaybackStream> open_dsd_source(std::unique_ptr<audio_format::MediaSource> file, DsdContainer container,
                                       uint64_t fir_taps, bool dop);

}  // namespace orrisong::playback
