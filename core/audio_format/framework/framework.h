// The decoding framework's built-in readers and decoders, backed by FFmpeg: containers aac (ADTS),
// flac, isomp4, mp1, mp2, mp3, aiff, wave and ogg, the tag blocks apev1, apev2, id3v1 and id3v2,
// and the decoders aac, alac, flac, mp3, linear PCM and vorbis. They are reached through the
// format probe and the decoder registry (register_framework_entries, register_framework_decoders
// in registry.h); the functions here serve the engine components that wrap a built-in directly.
//
// Each reader reads its BufferedSource through a custom FFmpeg I/O context starting at the
// source's position when the reader is made, with the container format forced (no guessing) and
// FFmpeg allowed only that format, the codecs that format carries and no nested resources.
//
// Readers:
// - list every stream as a track (audio tracks decodable; other kinds are listed, their packets
//   dropped); track time bases are one over the sample rate, packet timestamps and durations in
//   frames; nb_frames is never taken as a frame count (MP4 counts packets there);
// - turn frames before the start of the timeline (negative timestamps, FFmpeg's discard flag) into
//   trims at start, always: they are the container's own statement, and Ogg Opus pre-skip relies
//   on it after a seek back to the start; the encoder delay and padding FFmpeg would drop on its own
//   (MP3 LAME header, MP4 edit lists, Ogg end granules) become trims only with
//   ReaderSettings::enable_gapless;
// - answer a seek with the timestamp of the packet they really land on: accurate seeks land on the
//   packet holding the target (or the earliest packet after it when the file starts later);
// - report ResetRequired, once, before the first packet of a stream whose parameters changed (a new
//   chain of a chained Ogg, an ADTS header with another configuration, new extra data), after
//   which default_track describes the new stream;
// - deliver the OpusHead as the Opus track's extra data and an AudioSpecificConfig for AAC (MP4:
//   FFmpeg's; ADTS: built from the first frame header, packets keep their ADTS headers).
//
// Decoders give planar DecodedAudio (U8, S16, S32, F32 or F64) with the channel description of
// FFmpeg's output layout, apply packet trims when DecoderSettings::apply_trims is set, and never
// drop encoder delay on their own.
#pragma once

#include <memory>

#include "audio_format/interfaces.h"

namespace orrisong::audio_format {

// The built-in AIFF reader over `source` (positioned at the FORM chunk), without any guard; the
// engine's guarded AIFF reader opens the file it rebuilt through this.
MediaResult<std::unique_ptr<ContainerReader>> open_framework_aiff_reader(SourcePtr source, ReaderSettings settings);

// The built-in AAC decoder (FFmpeg's), which the engine's own AAC decoder wraps.
MediaResult<std::unique_ptr<PacketDecoder>> make_framework_aac_decoder(const AudioParams& params,
                                                                       const DecoderSettings& settings);

// A built-in decoder for any codec in the built-in table (by params.codec); Unsupported otherwise.
MediaResult<std::unique_ptr<PacketDecoder>> make_framework_decoder(const AudioParams& params,
                                                                   const DecoderSettings& settings);

}  // namespace orrisong::audio_format
