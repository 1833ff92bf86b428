// PlaybackStream: the engine's decoding object for one track. The player's track-open thread makes
// it with PlaybackStream::open and hands it whole to the decoder thread, which alone drives it from
// then on (decode_next, seek, reset). Moved, never shared; no locks.
//
// Open takes the path's lower-cased extension; DSF and DFF files take the DSD road, a network path
// may be read ahead into memory, everything else is probed through the format probe, and the default
// audio track's codec picks a decoder from the decoder registry. Every failure comes back as one
// error text ("open: ...", "probe: ...", "no decodable track", "codec init: ..."); nothing is made.
//
// Log target: "orrisong_core::playback::stream".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio_format/buffered_source.h"
#include "audio_format/dsd/dsd_to_pcm.h"
#include "audio_format/dsd/parser.h"
#include "audio_format/interfaces.h"
#include "common/result.h"
#include "playback/channels.h"
#include "playback/resampler/resampler.h"
#include "playback/stretch/stretch_stage.h"

namespace orrisong::playback {

inline constexpr std::string_view kStreamLogTarget = "orrisong_core::playback::stream";

// The in-stream tag listener, defined with the decode step: the record holds it without knowing
// its type.
struct TagListener;

// Owns an object of a type this header does not know: the deleter is bound where the object is
// made (make_owned), where the type is complete. Empty by default.
template <class T>
class Owned {
public:
    Owned() = default;
    Owned(T* object, void (*deleter)(T*)) : ptr_(object, deleter) {}
    explicit operator bool() const { return static_cast<bool>(ptr_); }
    T* get() const { return ptr_.get(); }
    T* operator->() const { return ptr_.get(); }
    T& operator*() const { return *ptr_; }
    void reset() { ptr_.reset(); }

private:
    std::unique_ptr<T, void (*)(T*)> ptr_{nullptr, nullptr};
};

template <class T, class... Args>
Owned<T> make_owned(Args&&... args) {
    return Owned<T>(new T(std::forward<Args>(args)...), [](T* p) { delete p; });
}

// What a DSF or DFF header parse yields (audio_format/dsd/parser.h).
using DsdStreamInfo = audio_format::dsd::DsdStreamInfo;

// A container read through the decoding framework.
struct FormatSource {
    bool has_declared_end = false;
    uint64_t declared_end = 0;   // where the track declares its end, in time-base units
    uint64_t decoded_to = 0;     // the track's start at open, then the end of the last decoded packet
    uint64_t end_tolerance = 0;  // how near declared_end an unexpected end of file still ends the track
    bool packet_seen = false;
    std::vector<float> sample_buffer;  // the last decoded packet, interleaved
    audio_format::MediaPacket packet;  // the packet read last, kept so that its memory is reused
    std::unique_ptr<audio_format::ContainerReader> reader;
    std::unique_ptr<audio_format::PacketDecoder> decoder;
    uint32_t track_id = 0;
    bool format_settled = false;  // channels and rate of the decoded buffers examined since the decoder was made
    // Whether the stream is still where it opened (no seek yet), and the first refusal of the
    // decoder while no packet has decoded: a track that ends from its start without one decoded
    // packet, though it declares a length, could not be decoded at all.
    bool from_start = true;
    std::optional<std::string> first_refusal;
    // After a seek, packets that begin before this timestamp only prime the decoder (their output
    // is dropped): the landing packet then decodes as it does in a continuous run.
    uint64_t discard_before = 0;
};

// A DSF or DFF file converted to PCM.
struct DsdSource {
    std::vector<uint8_t> read_buffer;  // capacity 65536 at open
    std::vector<float> pcm_buffer;     // capacity 65536 at open
    DsdStreamInfo info;
    audio_format::dsd::DsdToPcm converter;
    std::unique_ptr<audio_format::MediaSource> file;  // the open file, positioned inside the audio data
    uint64_t bytes_read = 0;
    uint64_t fir_taps = 0;  // kept so that a reset can rebuild the converter
    // PCM frames the declared sample count still allows from bytes_read on: the last block of a DSF
    // is padded, and playback stops where the samples end.
    uint64_t frames_left = 0;
};

// A DSF or DFF file opened for DSD-over-PCM output (open with `dop`; the player never asks for it).
// It opens, seeks and resets like a Dsd source, but this engine has no decode step that packs its
// bytes: decode_next refuses it with its fixed text.
struct DopSource {
    std::vector<uint8_t> read_buffer;  // capacity 65536 at open
    DsdStreamInfo info;
    audio_format::dsd::DopPacker packer;
    std::unique_ptr<audio_format::MediaSource> file;
    uint64_t bytes_read = 0;
};

using StreamSource = std::variant<FormatSource, DsdSource, DopSource>;

// The DSD-to-PCM filter length the player asks for (and every open that names none).
inline constexpr uint64_t kDefaultDsdFilterTaps = 256;

class PlaybackStream {
public:
    // Opens the track at `path`. fir_taps and dop matter for DSD files only. May block on file and
    // network I/O for as long as the probe needs.
    static Result<PlaybackStream> open(const std::string& path, uint64_t fir_taps = kDefaultDsdFilterTaps,
                                       bool dop = false);
    // Probes `source` (readable and seekable, taken over) with an optional extension hint.
    static Result<PlaybackStream> open_container(std::unique_ptr<audio_format::MediaSource> source,
                                                 std::optional<std::string> hint);
    // The last steps of the container open over a reader already made: default track, declared
    // end, duration, decoder and codec label.
    static Result<PlaybackStream> from_reader(std::unique_ptr<audio_format::ContainerReader> reader);

    // Moves to `ms` and returns the position reached (never more than `ms`); reset must follow
    // before the next decode step.
    uint64_t seek(uint64_t ms);
    // Returns every stage to its starting state after a seek.
    void reset();

    explicit PlaybackStream(StreamSource source_value) : source(std::move(source_value)) {}
    PlaybackStream(PlaybackStream&&) = default;
    PlaybackStream& operator=(PlaybackStream&&) = default;

    // Fields, in the order the decoding steps know them. All are owned by the stream's thread.
    std::optional<uint64_t> duration_ms;  // never changed after open
    SpeakerLayout source_layout;          // empty for Format sources until the first decoded packet
    // The time-stretch stage: its staging list, the stage itself (none until engaged) and
    // trim_samples, the leading output samples (interleaved values) still to drop.
    StretchStageState stretch;
    std::optional<Resampler> resampler;  // none while the source and device rates are equal
    // A resampler made ahead for the rates the stream will most likely need (by the player, while
    // its first track and the sound server were still opening): the step that first needs a
    // resampler takes it where its rates and channels fit (Resampler::take_or_create), and the
    // first settled format drops it either way.
    std::optional<Resampler> resampler_ahead;
    // Leading resampled values (interleaved) still to drop: the converter's start-up, which stands
    // for the time before the first input. Set when a resampler is made and at every reset, so
    // that the output starts with the audio, in time, instead of silence and then a jump into it.
    uint64_t resampler_trim = 0;
    MixerCache mixer_cache;
    std::optional<std::string> codec_label;  // "FLAC", "Opus", "DSD64"; replaced by a new stream in the container
    StreamSource source;
    Owned<TagListener> tag_listener;
    uint64_t source_channels = 0;
    uint64_t packet_bytes = 0;    // running totals for the bitrate display; they only grow
    uint64_t decoded_frames = 0;
    uint32_t source_rate = 0;
    float speed = 1.0f;
    float pitch = 0.0f;  // semitones
    float gain = 1.0f;
    bool preserve_pitch = false;
    bool drained = false;      // the resampler's tail has been emitted after the end
    // A Format seek's precision: coarse when set (retried accurate where the reader cannot seek
    // coarsely), accurate otherwise. The player leaves it false.
    bool coarse_seek = false;
    // The clock a decode step measures its time budget on: the monotonic clock (tests drive one of
    // their own).
    std::function<std::chrono::steady_clock::time_point()> step_clock = &std::chrono::steady_clock::now;
};

// A decoder for a track's codec from the decoder registry, with its display label.
struct StreamDecoder {
    std::unique_ptr<audio_format::PacketDecoder> decoder;
    std::string label;
};
// Looks the codec up (an Unsupported "core (codec): unsupported audio codec" error without a
// registration) and makes the decoder with the settings every stream decoder gets: packet trims
// applied, no checksum verification.
audio_format::MediaResult<StreamDecoder> make_stream_decoder(const audio_format::AudioParams& params);

// Whether a path lies on the network: "\\server\share" and "\\?\UNC\" forms, paths through
// the desktop's network mounts ("/gvfs/", "/.gvfs/", "smb-share", any case), and paths on a network
// file system (asked of the kernel with statfs; see is_network_file_system).
bool is_network_path(std::string_view path);
// Whether a statfs file system type is one reached over the network: NFS, SMB and CIFS, 9p, FUSE
// (sshfs and the like), AFS, Ceph, Coda and NCP.
bool is_network_file_system(uint64_t type);

// The label shown for a decoder: "PCM" for every PCM variant, "Opus", "Vorbis", "WavPack", else
// the short name upper-cased ("FLAC", "MP3", "ALAC").
std::string codec_display_name(std::string_view short_name);

// The DSD road of open, for the files audio_format::dsd::dsd_container_by_name names.
Result<PlaybackStream> open_dsd_stream(const std::string& path, audio_format::dsd::DsdContainer container,
                                       uint64_t fir_taps, bool dop);

}  // namespace orrisong::playback
