/*
 * Opens a path as a PlaybackStream and decides which road it takes: the network scheme is refused,
 * DSD names go to their own open, files on network file systems get a read-ahead source, and the
 * rest are opened directly. Container files then pass through one chain: the source is buffered
 * and probed into a reader, the reader's default audio track supplies the timing, and a decoder is
 * made from that track's parameters. A failure at any of these stages comes back as a text that
 * names the stage, and no stream is made.
 */
#include "playback/stream/playback_stream.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <limits>

#include "audio_format/registry.h"
#include "common/log.h"
#include "common/path_name.h"
#include "common/saturating.h"
#include "playback/read_ahead.h"
#include "text_encoding/ascii.h"
#include "text_encoding/utf8.h"

namespace orrisong::playback {
namespace {

using namespace audio_format;
namespace dsd = audio_format::dsd;

// Stands in for the packet size when a track does not state its largest packet; it only widens the
// tolerance at the end of the track.
constexpr uint64_t kDefaultFramesPerPacket = 16384;
constexpr std::string_view kNetworkScheme = "osnet://";

using text_encoding::ascii_lower;
using text_encoding::ascii_upper;

// The path as text, each malformed piece replaced by U+FFFD.
std::string lossy_text(std::string_view s) {
    std::string out;
    text_encoding::append_utf8_lossy(out, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    return out;
}

// frames x den / (num x rate) in 128 bits; none when it does not fit 64 bits or a factor is missing.
std::optional<uint64_t> frames_to_timestamp(uint64_t frames, TimeBase tb, std::optional<uint32_t> rate) {
    if (!tb.is_set() || !rate || *rate == 0) return std::nullopt;
    // In a time base of 1/1000, 44,100 frames at 44,100 Hz become 44100 x 1000 / (1 x 44100) =
    // 1000 ticks.
    unsigned __int128 q = static_cast<unsigned __int128>(frames) * tb.denom /
                          (static_cast<unsigned __int128>(tb.numer) * *rate);
    if (q > std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(q);
}

// The length in time base units is preferred; the frame count over the sample rate serves only
// when that gives no usable result. None means the duration is unknown, which differs from 0.
std::optional<uint64_t> duration_ms_of(const TrackRecord& track, const AudioParams& params) {
    if (track.length && track.time_base.is_set()) {
        unsigned __int128 l = *track.length;
        unsigned __int128 num = track.time_base.numer, den = track.time_base.denom;
        unsigned __int128 seconds = l * num / den;
        if (seconds < (static_cast<unsigned __int128>(1) << 63)) {
            // The remainder is scaled separately so that the fraction of a second survives the
            // whole division above. A length of 1500 at 1/1000 gives 1 second and a remainder of
            // 500, which is 500,000,000 ns, and so 1500 ms in total.
            unsigned __int128 nanos = (l * num % den) * 1000000000u / den;
            return static_cast<uint64_t>(seconds * 1000 + nanos / 1000000u);
        }
    }
    if (track.frame_count && params.sample_rate && *params.sample_rate != 0) {
        unsigned __int128 ms = static_cast<unsigned __int128>(*track.frame_count) * 1000;
        if (ms > std::numeric_limits<uint64_t>::max()) ms = std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(ms / *params.sample_rate);
    }
    return std::nullopt;
}

}  // namespace

// The tests on the text come first and settle the answer without touching the disk; only a path
// that none of them decides is looked up in the file system.
bool is_network_path(std::string_view path) {
    std::string text = lossy_text(path);
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
        // Two backslashes with fewer than two characters after them cannot be a prefix form, so
        // they count as a share.
        if (text.size() < 4) return true;
        if (text[2] == '?' && text[3] == '\\') {
            // The extended-length prefix: only "\\?\UNC\" names a server.
            std::string rest = text.substr(4);
            if (rest.empty()) return false;
            for (char& c : rest) c = ascii_upper(c);
            return rest.rfind("UNC\\", 0) == 0;
        }
        if (text[2] == '.' && text[3] == '\\') return false;  // a device path
        return true;                                          // a server share
    }
    for (char& c : text) c = ascii_lower(c);
    if (text.find("/gvfs/") != std::string::npos || text.find("/.gvfs/") != std::string::npos ||
        text.find("smb-share") != std::string::npos)
        return true;
    // Where Windows asks for the type of a drive, the file system the path lies on decides; one that
    // cannot be asked counts as local.
    struct statfs fs {};
    // The original bytes are passed here, not the lossy text: a name that is not valid UTF-8 would
    // otherwise point to another file. A path that does not exist also ends here as local, and the
    // open that follows reports the error.
    if (::statfs(std::string(path).c_str(), &fs) != 0) return false;
    return is_network_file_system(static_cast<uint64_t>(fs.f_type));
}

bool is_network_file_system(uint64_t type) {
    switch (type) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case V9FS_MAGIC:
        case FUSE_SUPER_MAGIC:  // sshfs, the desktop's gvfs mounts and other user-space file systems
        case AFS_SUPER_MAGIC:
        case CEPH_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
        case NCP_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// The "pcm" test goes by prefix, so the sample format variants share one label; a name without a
// case of its own is put in capitals, as "flac" becomes "FLAC".
std::string codec_display_name(std::string_view short_name) {
    if (short_name.size() >= 3 && short_name.substr(0, 3) == "pcm") return "PCM";
    if (short_name == "opus") return "Opus";
    if (short_name == "vorbis") return "Vorbis";
    if (short_name == "wavpack") return "WavPack";
    std::string label(short_name);
    for (char& c : label) c = ascii_upper(c);
    return label;
}

Result<PlaybackStream> PlaybackStream::open(const std::string& path, uint64_t fir_taps, bool dop) {
    // The scheme must match in exact case. A path that begins with it but is not valid UTF-8 is
    // treated as an ordinary file name.
    if (path.size() >= kNetworkScheme.size() && path.compare(0, kNetworkScheme.size(), kNetworkScheme) == 0 &&
        text_encoding::is_valid_utf8(path))
        return fail("no network source support in this build");
    // DSD goes by its name, ahead of the network test: a DSF or DFF on a share is read directly.
    if (const auto container = dsd::dsd_container_by_name(path)) return open_dsd_stream(path, *container, fir_taps, dop);
    std::optional<std::string> extension = lower_file_extension(path);
    if (is_network_path(path)) {
        // When read-ahead cannot start, control falls through to the plain open, which either
        // plays the file directly or supplies the error text.
        if (auto source = ReadAheadSource::start(path)) return open_container(std::move(source), extension);
    }
    auto file = FileSource::open(path);
    if (!file) return fail("open: " + file.error().text());
    return open_container(std::move(*file), extension);
}

Result<PlaybackStream> PlaybackStream::open_container(std::unique_ptr<MediaSource> source, std::optional<std::string> hint) {
    auto buffered = std::make_unique<BufferedSource>(std::move(source), BufferedSource::kDefaultBufferLen);
    Hint probe_hint;
    // The extension is passed to the probe as a hint and may be absent.
    probe_hint.extension = std::move(hint);
    ReaderSettings reader_settings;  // no tag blocks or chapters of our own, gapless playback off
    auto reader = format_probe().format(probe_hint, std::move(buffered), std::move(reader_settings), TagBlockSettings{});
    if (!reader) return fail("probe: " + reader.error().text());
    return from_reader(std::move(*reader));
}

Result<PlaybackStream> PlaybackStream::from_reader(std::unique_ptr<ContainerReader> reader) {
    const TrackRecord* track = reader->default_track(TrackKind::Audio);
    if (!track) return fail("no decodable track");
    if (track->kind != TrackKind::Audio) return fail("track has no audio codec params");
    const AudioParams& params = track->params;

    FormatSource format;
    std::optional<uint64_t> length = track->length;
    // Without a stated length, the frame count is converted to time base units; if that fails too,
    // the track has no declared end.
    if (!length && track->frame_count) length = frames_to_timestamp(*track->frame_count, track->time_base, params.sample_rate);
    constexpr uint64_t kSigned = uint64_t(1) << 63;
    // A length of 2^63 or more does not fit a signed timestamp and is treated as undeclared,
    // although the clamped end below is still filled in.
    format.has_declared_end = length && *length < kSigned;
    // Both count as signed 64-bit timestamps.
    format.declared_end = length ? std::min(saturating_add(track->start_ts, *length), kSigned - 1) : 0;
    // One packet's worth of time base units: 16384 frames at 44,100 Hz in a 1/1000 base give 371.
    // It is 0 when the time base or rate is missing, which leaves no tolerance.
    format.end_tolerance = frames_to_timestamp(params.max_frames_per_packet.value_or(kDefaultFramesPerPacket),
                                               track->time_base, params.sample_rate)
                               .value_or(0);
    // Progress starts at the track's own first timestamp, which need not be 0, so that it is on
    // the same scale as the declared end.
    format.decoded_to = track->start_ts;
    format.track_id = track->id;
    std::optional<uint64_t> duration_ms = duration_ms_of(*track, params);

    auto decoder = make_stream_decoder(params);
    if (!decoder) return fail("codec init: " + decoder.error().text());

    format.reader = std::move(reader);
    format.decoder = std::move(decoder->decoder);
    PlaybackStream stream(std::move(format));
    // The source layout and channel count, which the DSD open fills from its header, are left at
    // their defaults here.
    stream.duration_ms = duration_ms;
    stream.codec_label = std::move(decoder->label);
    return stream;
}

// Looks the codec up in the registry and lets its factory build the decoder. An unregistered codec
// gives an unsupported error and a factory failure is passed on as it is; the container open puts
// "codec init: " in front of either.
MediaResult<StreamDecoder> make_stream_decoder(const AudioParams& params) {
    const DecoderRegistration* registration = decoder_registry().get(params.codec);
    if (!registration) return fail(MediaError::unsupported("core (codec): unsupported audio codec"));
    DecoderSettings decoder_settings;
    decoder_settings.apply_trims = true;
    decoder_settings.verify = false;
    TRY(auto decoder, registration->factory(params, decoder_settings));
    return StreamDecoder{std::move(decoder), codec_display_name(registration->info.short_name)};
}

}  // namespace orrisong::playback
