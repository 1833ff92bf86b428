#include "audio_format/framework/ffmpeg_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_format/byte_reader.h"
#include "audio_format/flac/last_frame.h"
#include "audio_format/framework/stream_headers.h"
#include "audio_format/ogg_chains.h"
#include "common/saturating.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
}

namespace orrisong::audio_format::framework {
namespace {

struct VorbisParserFree {
    void operator()(AVVorbisParseContext* parser) const { av_vorbis_parse_free(&parser); }
};

constexpr int kIoBufferLen = 64 * 1024;
// Attempts to land before an accurate seek target when the demuxer lands after it.
constexpr int kSeekBackoffAttempts = 4;

// FFmpeg's I/O over a BufferedSource. FFmpeg's position 0 is the source's position when the
// reader was made (after any tag block the probe already read), and its size is what follows.
class SourceIo {
public:
    explicit SourceIo(SourcePtr source) : source_(std::move(source)), base_(source_->pos()) {
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferLen));
        if (!buffer) std::abort();  // out of memory
        bool seekable = source_->is_seekable();
        avio_ = avio_alloc_context(buffer, kIoBufferLen, 0, this, &SourceIo::read, nullptr,
                                   seekable ? &SourceIo::seek : nullptr);
        if (!avio_) std::abort();
        avio_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    }
    ~SourceIo() { free_context(); }
    SourceIo(const SourceIo&) = delete;
    SourceIo& operator=(const SourceIo&) = delete;

    AVIOContext* context() { return avio_; }
    // Reads at `offset` (in FFmpeg's positions) without moving what FFmpeg reads next.
    std::optional<size_t> read_at(uint64_t offset, std::span<uint8_t> out) {
        const uint64_t here = source_->pos();
        if (offset > UINT64_MAX - base_ || !source_->seek_to(base_ + offset)) return std::nullopt;
        size_t filled = 0;
        while (filled < out.size()) {
            auto n = source_->read(out.subspan(filled));
            if (!n) break;
            if (*n == 0) break;
            filled += *n;
        }
        if (!source_->seek_to(here)) return std::nullopt;
        return filled;
    }
    // The first I/O error FFmpeg saw since the last call, which FFmpeg itself reduces to a code.
    std::optional<MediaError> take_error() {
        auto e = std::move(error_);
        error_.reset();
        return e;
    }
    SourcePtr release() {
        free_context();
        return std::move(source_);
    }

private:
    void free_context() {
        if (!avio_) return;
        av_freep(&avio_->buffer);
        avio_context_free(&avio_);
    }

    static int read(void* opaque, uint8_t* buf, int size) noexcept {
        auto* io = static_cast<SourceIo*>(opaque);
        try {
            auto n = io->source_->read(std::span<uint8_t>(buf, static_cast<size_t>(std::max(size, 0))));
            if (!n) {
                if (!io->error_) io->error_ = n.error();
                return AVERROR(EIO);
            }
            if (*n == 0) return AVERROR_EOF;
            return static_cast<int>(*n);
        } catch (...) {
            return AVERROR(EIO);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) noexcept {
        auto* io = static_cast<SourceIo*>(opaque);
        try {
            auto length = io->source_->byte_len();
            int64_t size = -1;
            if (length) size = *length > io->base_ ? static_cast<int64_t>(std::min<uint64_t>(*length - io->base_, INT64_MAX)) : 0;
            int64_t base = 0;
            switch (whence & ~AVSEEK_FORCE) {
                case AVSEEK_SIZE: return size >= 0 ? size : AVERROR(ENOSYS);
                case SEEK_SET: base = 0; break;
                case SEEK_CUR: base = static_cast<int64_t>(io->source_->pos() - io->base_); break;
                case SEEK_END:
                    if (size < 0) return AVERROR(ENOSYS);
                    base = size;
                    break;
                default: return AVERROR(EINVAL);
            }
            int64_t target;
            if (__builtin_add_overflow(base, offset, &target) || target < 0) return AVERROR(EINVAL);
            uint64_t absolute = io->base_ + static_cast<uint64_t>(target);
            if (absolute < io->base_ || absolute > uint64_t(INT64_MAX)) return AVERROR(EINVAL);
            auto r = io->source_->seek_to(absolute);
            if (!r) {
                if (!io->error_) io->error_ = r.error();
                return AVERROR(EIO);
            }
            return target;
        } catch (...) {
            return AVERROR(EIO);
        }
    }

    SourcePtr source_;
    uint64_t base_;
    AVIOContext* avio_ = nullptr;
    std::optional<MediaError> error_;
};

// Replaces FFmpeg's extra data (with the zeroed padding FFmpeg reads past the end).
void set_extradata(AVCodecParameters* par, std::span<const uint8_t> bytes) {
    av_freep(&par->extradata);
    par->extradata_size = 0;
    if (bytes.size() > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return;
    par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) std::abort();  // out of memory
    if (!bytes.empty()) std::memcpy(par->extradata, bytes.data(), bytes.size());
    par->extradata_size = static_cast<int>(bytes.size());
}

// The sample count of a FLAC stream whose STREAMINFO leaves it at 0, from the frames at the end of
// the file; FFmpeg's read position is left where it was.
std::optional<uint64_t> flac_count_from_tail(AVIOContext* pb, const AVCodecParameters& par) {
    if (!(pb->seekable & AVIO_SEEKABLE_NORMAL)) return std::nullopt;
    const int64_t size = avio_size(pb);
    const int64_t here = avio_tell(pb);
    if (size <= 0 || here < 0) return std::nullopt;
    FlacStreamShape shape;
    shape.sample_rate = par.sample_rate > 0 ? uint32_t(par.sample_rate) : 0;
    shape.channels = par.ch_layout.nb_channels > 0 ? uint32_t(par.ch_layout.nb_channels) : 0;
    shape.bits_per_sample = par.bits_per_raw_sample > 0 ? uint32_t(par.bits_per_raw_sample) : 0;
    const std::optional<uint64_t> count = flac_sample_count_from_file_end(
        uint64_t(size), shape, [&](uint64_t offset, std::span<uint8_t> out) -> std::optional<size_t> {
            if (avio_seek(pb, int64_t(offset), SEEK_SET) < 0) return std::nullopt;
            const int got = avio_read(pb, out.data(), int(std::min<size_t>(out.size(), INT32_MAX)));
            if (got == AVERROR_EOF) return 0;
            return got >= 0 ? std::optional<size_t>(size_t(got)) : std::nullopt;
        });
    if (avio_seek(pb, here, SEEK_SET) < 0) return std::nullopt;
    return count;
}

// The whole PCM frames from FFmpeg's read position to the end of the file; none for a codec
// whose frames are not of one fixed size.
std::optional<uint64_t> pcm_frames_to_end(AVIOContext* pb, const AVCodecParameters& par) {
    if (par.block_align <= 0 || av_get_exact_bits_per_sample(par.codec_id) <= 0) return std::nullopt;
    const int64_t size = avio_size(pb);
    const int64_t here = avio_tell(pb);
    if (here < 0 || size <= here) return std::nullopt;
    return uint64_t(size - here) / uint64_t(par.block_align);
}

// FFmpeg names a WAV's integer PCM codec after the valid bits per sample its header declares.
// Where those are fewer than each sample's container holds (24 valid bits in 32, 20 in 32, 16 in
// 24, 8 in 16), it would read the data as packed samples of the narrower width, which is noise at
// the wrong length, and it takes 24 valid bits in 32 for a float format that nothing here decodes.
// The valid bits stand at the top of each container, so the samples read right, at the same
// scale, as integers of the container's width; the length FFmpeg counted with the narrower width
// is counted again with that one.
void read_pcm_by_container(AVStream& st) {
    AVCodecParameters& par = *st.codecpar;
    const int channels = par.ch_layout.nb_channels;
    constexpr uint32_t kWaveFormatPcm = 1;
    if (par.codec_tag != kWaveFormatPcm || channels <= 0 || par.block_align <= 0 || par.block_align % channels != 0)
        return;
    const int container_bits = par.block_align / channels * 8;
    // The float name FFmpeg gives 24 valid bits in 32 counts 32 bits, but the length came from 24.
    const int bits = par.codec_id == AV_CODEC_ID_PCM_F24LE ? 24 : av_get_bits_per_sample(par.codec_id);
    if (bits <= 0 || bits >= container_bits) return;
    AVCodecID wide = AV_CODEC_ID_NONE;
    switch (container_bits) {
        case 16: wide = AV_CODEC_ID_PCM_S16LE; break;
        case 24: wide = AV_CODEC_ID_PCM_S24LE; break;
        case 32: wide = AV_CODEC_ID_PCM_S32LE; break;
        default: return;
    }
    if (st.duration != AV_NOPTS_VALUE && st.duration > 0)
        st.duration = av_rescale_rnd(st.duration, bits, container_bits, AV_ROUND_UP);
    if (par.bits_per_coded_sample > 0 && par.bits_per_coded_sample < container_bits)
        par.bits_per_raw_sample = par.bits_per_coded_sample;
    par.bits_per_coded_sample = container_bits;
    par.codec_id = wide;
}

// Nested resources (MP4 data references and the like) are never opened.
int refuse_nested_io(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

MetadataRevision revision_from(const AVDictionary* dict) {
    MetadataRevision revision;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) revision.tags.push_back({e->key, e->value});
    return revision;
}

class FfmpegReader final : public ContainerReader {
public:
    FfmpegReader(const ReaderSpec& spec, ReaderSettings settings)
        : spec_(spec), gapless_(settings.enable_gapless), chapters_(std::move(settings.chapters)) {
        for (MetadataRevision& r : settings.metadata) metadata_.push(std::move(r));
        packet_ = av_packet_alloc();
        held_ = av_packet_alloc();
        if (!packet_ || !held_) std::abort();
    }
    ~FfmpegReader() override { close(); }

    MediaResult<void> open(SourcePtr source);

    const ContainerInfo& format_info() const override { return *spec_.info; }
    const Chapter* chapters() const override { return chapters_ ? &*chapters_ : nullptr; }
    MetadataQueue& metadata() override { return metadata_; }
    MediaResult<SeekOutcome> seek(const SeekRequest& request) override;
    const std::vector<TrackRecord>& tracks() const override { return tracks_; }
    MediaResult<bool> next_packet(MediaPacket& packet) override;
    SourcePtr into_source() override;

private:
    struct TrackState {
        size_t track_index = 0;
        AVRational stream_tb{1, 1};  // what FFmpeg's timestamps count
        AVRational tb{1, 1};         // what ours count: one over the sample rate
        std::optional<int64_t> next_ts;
        uint64_t pending_skip = 0;     // encoder delay still to trim (gapless playback only)
        uint64_t pending_preskip = 0;  // Opus pre-skip of a new chain still to trim
        // FFmpeg's parameters when we last described the track, to notice a change.
        int seen_rate = 0;
        int seen_channels = 0;
        int seen_extradata_size = 0;
        std::optional<AdtsConfig> adts;
        std::optional<uint64_t> lead;  // Vorbis: duration FFmpeg gave the stream's first packet
        // Ogg, after a seek that landed on a page FFmpeg labels from its index: what its timestamps
        // of that page's packets (all at byte position `relabel_pos`) run ahead of the audio.
        int64_t relabel_pos = -1;
        int64_t relabel_by = 0;
        // Vorbis, from a new chain on until a seek: FFmpeg times that chain's packets with the
        // block sizes of the first chain (a chain at another rate or quality has others), which
        // puts its first page far before zero; this parser, made from the chain's own headers,
        // times them instead, on a timeline of our own that starts at the chain's start.
        std::unique_ptr<AVVorbisParseContext, VorbisParserFree> chain_vorbis;
        // Chained Ogg, after a seek until the next chain: packets are timed on from next_ts.
        bool timed_from_landing = false;
        // The duration already found for the packet held after such a seek.
        std::optional<int64_t> held_duration;
        // Where the chain the track describes begins on the timeline, in the chain's own rate: its
        // packets' timestamps run from there (0 unless the file holds several chains).
        int64_t chain_offset = 0;
    };

    void close();
    MediaError map_error(int av_error);
    int find_audio_stream_info();
    // Reads the next packet of a listed audio track into `pkt`; false at the end.
    MediaResult<bool> read_raw(AVPacket* pkt);
    void hold(AVPacket* pkt, bool checked) {
        av_packet_unref(held_);
        av_packet_move_ref(held_, pkt);
        has_held_ = true;
        held_checked_ = checked;
    }
    void describe_track(TrackState& state, const AVCodecParameters& par, bool fresh_stream);
    MediaResult<bool> check_for_new_stream(TrackState& state, AVPacket* pkt);
    MediaResult<bool> ogg_new_chain(TrackState& state, AVPacket* pkt);
    void describe_new_chain(TrackState& state, int index, const ChainParams& params);
    int64_t packet_ts(const TrackState& state, const AVPacket& pkt) const;
    int64_t packet_duration(const TrackState& state, const AVPacket& pkt) const;
    void fill(TrackState& state, const AVPacket& pkt, MediaPacket& out);
    void forget_position();
    // Reads up to the next packet of stream `index` and holds it; false at the end of the stream.
    MediaResult<bool> hold_next_of(int index, const TrackState& state, int64_t* ts);
    // Ogg: the timestamp of the held packet, the first after a seek, set right where FFmpeg took it
    // from its index (see the definition).
    int64_t relabel_ogg_landing(int index, TrackState& state);
    // Chained Ogg (see the definitions).
    void map_chains(TrackState& state);
    void enter_chain(TrackState& state, size_t chain);
    MediaResult<SeekOutcome> seek_chained(int index, TrackState& state, uint64_t required, bool accurate);
    MediaResult<void> describe_chain(int index, TrackState& state, size_t chain, const OggChainHeaders& headers);
    MediaResult<void> finish_ogg_page(int64_t at_least);
    MediaResult<void> move_ogg_demuxer(size_t chain, uint64_t pos);

    const ReaderSpec& spec_;
    bool gapless_;
    std::optional<Chapter> chapters_;
    MetadataQueue metadata_;
    std::unique_ptr<SourceIo> io_;
    AVFormatContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPacket* held_ = nullptr;  // a packet read ahead, handed out by the next next_packet
    bool has_held_ = false;
    bool held_checked_ = false;  // the held packet was already checked for a new stream
    std::vector<TrackRecord> tracks_;
    std::vector<std::optional<TrackState>> states_;  // by stream index; audio tracks only
    // An Ogg file of several chains, mapped at open (empty otherwise): each chain, and where each
    // begins on the track's timeline in nanoseconds (one more entry: where the last one ends).
    std::vector<OggChain> chains_;
    std::vector<uint64_t> chain_start_ns_;
    std::vector<uint64_t> chain_audio_start_;  // where each chain's audio pages begin; 0: not yet read
    uint64_t first_granule_ = 0;               // the first chain's granule position at its start
    size_t chain_ = 0;                         // the chain the track describes
    // A seek moved to a chain other than the one the decoder was made for: the next call for a
    // packet asks for a new decoder first.
    bool chain_reset_pending_ = false;
    int64_t last_read_pos_ = -1;  // the page of the last packet FFmpeg gave
};

constexpr uint64_t kNanosPerSecond = 1'000'000'000;

int64_t ns_to_ticks(uint64_t ns, uint32_t rate) {
    const unsigned __int128 ticks = (unsigned __int128)ns * rate / kNanosPerSecond;
    return ticks > (unsigned __int128)(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(ticks);
}

void FfmpegReader::close() {
    if (ctx_) avformat_close_input(&ctx_);
    av_packet_free(&packet_);
    av_packet_free(&held_);
}

MediaError FfmpegReader::map_error(int av_error) {
    if (io_) {
        if (auto e = io_->take_error()) return *e;
    }
    const std::string& name = spec_.info->short_name;
    if (av_error == AVERROR_EOF) return MediaError::unexpected_eof(name + ": unexpected end of file");
    // FFmpeg also reports sizes read from a damaged file that it will not allocate as ENOMEM.
    if (av_error == AVERROR(ENOMEM)) return MediaError::limit(name + ": " + error_text(av_error));
    if (av_error == AVERROR_PATCHWELCOME || av_error == AVERROR(ENOSYS))
        return MediaError::unsupported(name + ": " + error_text(av_error));
    return MediaError::decode(name + ": " + error_text(av_error));
}

// FFmpeg's stream analysis opens a decoder for every stream whose parameters look incomplete, cover
// art included (the attached pictures of FLAC, ID3v2 and MP4 files): a picture decoder, which the
// codec list refuses with an ERROR from FFmpeg, or one that decodes the picture. Streams other than
// audio are shown to the analysis as plain data, which it leaves alone, and get their own
// parameters back afterwards; they are never read.
int FfmpegReader::find_audio_stream_info() {
    std::vector<std::pair<AVStream*, std::unique_ptr<FrameworkCodecParams>>> hidden;
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
        AVStream* st = ctx_->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) continue;
        st->discard = AVDISCARD_ALL;
        auto saved = std::make_unique<FrameworkCodecParams>();
        if (avcodec_parameters_copy(saved->par, st->codecpar) < 0) std::abort();  // out of memory
        st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
        st->codecpar->codec_id = AV_CODEC_ID_NONE;
        hidden.emplace_back(st, std::move(saved));
    }
    const int r = avformat_find_stream_info(ctx_, nullptr);
    for (const auto& [stream, saved] : hidden)
        if (avcodec_parameters_copy(stream->codecpar, saved->par) < 0) std::abort();
    return r;
}

MediaResult<void> FfmpegReader::open(SourcePtr source) {
    install_log_bridge();
    const AVInputFormat* format = av_find_input_format(spec_.demuxer);
    if (!format) return fail(MediaError::unsupported(spec_.info->short_name + ": format not available"));
    io_ = std::make_unique<SourceIo>(std::move(source));

    ctx_ = avformat_alloc_context();
    if (!ctx_) std::abort();
    ctx_->pb = io_->context();
    ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx_->io_open = refuse_nested_io;
    ctx_->format_whitelist = av_strdup(spec_.demuxer);
    std::string codecs;
    for (AVCodecID id : spec_.codecs) {
        if (const AVCodec* c = avcodec_find_decoder(id)) codecs += (codecs.empty() ? "" : ",") + std::string(c->name);
    }
    ctx_->codec_whitelist = av_strdup(codecs.c_str());
    ctx_->protocol_whitelist = av_strdup("none");

    AVDictionary* options = nullptr;
    // Without gapless playback the edit list's priming and padding stay in the stream.
    if (spec_.kind == ReaderKind::Mp4) av_dict_set(&options, "ignore_editlist", gapless_ ? "0" : "1", 0);
    int r = avformat_open_input(&ctx_, "", format, &options);
    av_dict_free(&options);
    if (r < 0) return fail(map_error(r));  // FFmpeg has freed the context
    if (spec_.read_stream_info) {
        r = find_audio_stream_info();
        if (r < 0) return fail(map_error(r));
    }

    states_.resize(ctx_->nb_streams);
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
        AVStream* st = ctx_->streams[i];
        const AVCodecParameters& par = *st->codecpar;
        TrackRecord track;
        track.id = i;
        if (st->disposition & AV_DISPOSITION_DEFAULT) track.flags |= kTrackFlagDefault;
        if (par.codec_type != AVMEDIA_TYPE_AUDIO) {
            st->discard = AVDISCARD_ALL;
            if (par.codec_type != AVMEDIA_TYPE_VIDEO && par.codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
            track.kind = par.codec_type == AVMEDIA_TYPE_VIDEO ? TrackKind::Video : TrackKind::Subtitle;
            track.params.codec = codec_id_from_av(par.codec_id);
            if (st->time_base.num > 0 && st->time_base.den > 0)
                track.time_base = TimeBase{uint32_t(st->time_base.num), uint32_t(st->time_base.den)};
            tracks_.push_back(std::move(track));
            continue;
        }
        if (std::string_view(spec_.demuxer) == "wav") read_pcm_by_container(*st);
        tracks_.push_back(std::move(track));
        TrackState state;
        state.track_index = tracks_.size() - 1;
        state.stream_tb = st->time_base;
        describe_track(state, par, false);
        TrackRecord& t = tracks_.back();

        // Length: the stream's own duration, else the container's (an estimate for raw streams).
        std::optional<int64_t> length;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            length = av_rescale_q(st->duration, st->time_base, state.tb);
        else if (ctx_->duration != AV_NOPTS_VALUE && ctx_->duration > 0)
            length = av_rescale_q(ctx_->duration, AV_TIME_BASE_Q, state.tb);
        // A FLAC stream written to a pipe states no length; its last frame gives it.
        if (!length && par.codec_id == AV_CODEC_ID_FLAC && std::string_view(spec_.demuxer) == "flac" &&
            par.sample_rate > 0) {
            if (const auto count = flac_count_from_tail(ctx_->pb, par); count && *count <= uint64_t(INT64_MAX))
                length = av_rescale_q(int64_t(*count), AVRational{1, par.sample_rate}, state.tb);
        }
        // A WAV written to a pipe declares a data size of 0 or 0xFFFFFFFF (so does a recording past
        // 4 GiB), and one cut short declares more than the file holds: FFmpeg then states no length
        // and plays the PCM to the end of the file, so the bytes from the data's start give it.
        if (!length && std::string_view(spec_.demuxer) == "wav" && par.sample_rate > 0) {
            if (const auto frames = pcm_frames_to_end(ctx_->pb, par); frames && *frames > 0 && *frames <= uint64_t(INT64_MAX))
                length = av_rescale_q(int64_t(*frames), AVRational{1, par.sample_rate}, state.tb);
        }
        // FFmpeg counts an Opus stream's pre-skip in its duration; it is never played.
        if (length && par.codec_id == AV_CODEC_ID_OPUS && par.initial_padding > 0 && *length > par.initial_padding)
            *length -= par.initial_padding;
        if (length && *length > 0) {
            t.length = static_cast<uint64_t>(*length);
            t.frame_count = t.length;
        }
        // An Ogg stream cut out of a longer one starts at its first granule.
        if (spec_.kind == ReaderKind::Ogg && st->start_time != AV_NOPTS_VALUE && st->start_time > 0)
            t.start_ts = static_cast<uint64_t>(av_rescale_q(st->start_time, st->time_base, state.tb));
        if (spec_.kind == ReaderKind::Ogg && ctx_->nb_streams == 1) map_chains(state);
        states_[i] = std::move(state);
    }

    if (spec_.kind == ReaderKind::Adts) {
        // The first frame header gives the stream's AudioSpecificConfig.
        TRY(bool got, read_raw(packet_));
        if (got) {
            TrackState& state = *states_[packet_->stream_index];
            if (auto config = parse_adts_header(packet_->data, static_cast<size_t>(packet_->size))) {
                state.adts = config;
                describe_track(state, *ctx_->streams[packet_->stream_index]->codecpar, false);
            }
            hold(packet_, true);
        }
    }

    MetadataRevision revision = revision_from(ctx_->metadata);
    for (unsigned i = 0; i < ctx_->nb_streams; ++i)
        if (states_[i]) {
            MetadataRevision more = revision_from(ctx_->streams[i]->metadata);
            revision.tags.insert(revision.tags.end(), more.tags.begin(), more.tags.end());
        }
    if (!revision.tags.empty()) metadata_.push(std::move(revision));
    return {};
}

void FfmpegReader::describe_track(TrackState& state, const AVCodecParameters& par, bool fresh_stream) {
    TrackRecord& t = tracks_[state.track_index];
    AudioParams params;
    if (state.adts && state.adts->channel_config != 0) {
        // Our AudioSpecificConfig stands in for the one a raw ADTS stream lacks; packets keep their
        // headers, which every AAC decoder takes.
        FrameworkCodecParams own;
        if (avcodec_parameters_copy(own.par, &par) < 0) std::abort();
        std::vector<uint8_t> asc = adts_audio_specific_config(*state.adts);
        set_extradata(own.par, asc);
        own.par->sample_rate = static_cast<int>(adts_sample_rate(*state.adts));
        av_channel_layout_uninit(&own.par->ch_layout);
        av_channel_layout_default(&own.par->ch_layout, adts_channel_count(*state.adts));
        params = audio_params_from(*own.par);
    } else {
        params = audio_params_from(par);
    }
    t.kind = TrackKind::Audio;
    t.params = std::move(params);
    if (t.params.sample_rate) {
        state.tb = AVRational{1, static_cast<int>(*t.params.sample_rate)};
        t.time_base = TimeBase{1, *t.params.sample_rate};
    } else if (state.stream_tb.num > 0 && state.stream_tb.den > 0) {
        state.tb = state.stream_tb;
        t.time_base = TimeBase{uint32_t(state.stream_tb.num), uint32_t(state.stream_tb.den)};
    }
    state.seen_rate = par.sample_rate;
    state.seen_channels = par.ch_layout.nb_channels;
    state.seen_extradata_size = par.extradata_size;
    if (fresh_stream) {
        // A new stream inside the container: its length is not known, its timeline starts afresh.
        t.length.reset();
        t.frame_count.reset();
        t.start_ts = 0;
        state.next_ts.reset();
        state.pending_skip = 0;
        state.pending_preskip = 0;
        state.lead.reset();
        state.timed_from_landing = false;
        state.held_duration.reset();
    }
}

MediaResult<bool> FfmpegReader::read_raw(AVPacket* pkt) {
    while (true) {
        int r = av_read_frame(ctx_, pkt);
        if (r == AVERROR_EOF) {
            if (auto e = io_->take_error()) return fail(std::move(*e));
            return false;
        }
        if (r < 0) return fail(map_error(r));
        size_t index = static_cast<size_t>(pkt->stream_index);
        if (pkt->pos >= 0) last_read_pos_ = pkt->pos;
        if (index < states_.size() && states_[index]) return true;
        av_packet_unref(pkt);  // a stream we do not list, or one that appeared after the headers
    }
}

MediaResult<bool> FfmpegReader::check_for_new_stream(TrackState& state, AVPacket* pkt) {
    if (spec_.kind == ReaderKind::Ogg) {
        TRY(bool chained, ogg_new_chain(state, pkt));
        if (chained) return true;
    }
    AVCodecParameters* par = ctx_->streams[pkt->stream_index]->codecpar;
    if (spec_.kind == ReaderKind::Adts && state.adts) {
        auto config = parse_adts_header(pkt->data, static_cast<size_t>(pkt->size));
        if (config && !(*config == *state.adts)) {
            state.adts = config;
            describe_track(state, *par, true);
            hold(pkt, true);
            return true;
        }
    }
    size_t extra_size = 0;
    const uint8_t* extra = av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &extra_size);
    bool changed = par->sample_rate != state.seen_rate || par->ch_layout.nb_channels != state.seen_channels ||
                   par->extradata_size != state.seen_extradata_size;
    if (!changed && !(extra && extra_size > 0)) return false;
    if (par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_MP2 || par->codec_id == AV_CODEC_ID_MP1) {
        // Every MPEG audio frame states its own rate and channel mode, and the decoder follows them
        // from one frame to the next; FFmpeg's parser reports a change some frames after it came.
        // A new decoder there would start without the bit reservoir those frames draw on: a cut to
        // silence inside the new part. The decoded buffers carry their format, which the decode
        // step follows; the track keeps its timeline.
        state.seen_rate = par->sample_rate;
        state.seen_channels = par->ch_layout.nb_channels;
        state.seen_extradata_size = par->extradata_size;
        return false;
    }
    FrameworkCodecParams updated;
    if (avcodec_parameters_copy(updated.par, par) < 0) std::abort();
    if (extra && extra_size > 0) set_extradata(updated.par, std::span<const uint8_t>(extra, extra_size));
    describe_track(state, *updated.par, true);
    state.seen_extradata_size = par->extradata_size;
    hold(pkt, true);
    return true;
}

// A chained Ogg stream brings the headers of each new chain in-band; FFmpeg hands them out as
// packets and goes on with the old parameters. Its decoders would then mix the new chain into the
// old layout, and the engine's Opus decoder would take the headers for audio.
MediaResult<bool> FfmpegReader::ogg_new_chain(TrackState& state, AVPacket* pkt) {
    auto kind = ogg_header_kind(pkt->data, static_cast<size_t>(pkt->size));
    if (kind != OggHeader::VorbisId && kind != OggHeader::OpusHead) return false;
    int index = pkt->stream_index;
    const int64_t chain_pos = pkt->pos;
    std::vector<uint8_t> id(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);

    std::vector<uint8_t> comment, setup;
    int wanted = kind == OggHeader::VorbisId ? 2 : 1;
    for (int i = 0; i < wanted; ++i) {
        TRY(bool got, read_raw(pkt));
        if (!got) break;
        auto next = ogg_header_kind(pkt->data, static_cast<size_t>(pkt->size));
        bool ours = pkt->stream_index == index;
        if (ours && (next == OggHeader::VorbisComment || next == OggHeader::OpusTags)) {
            comment.assign(pkt->data, pkt->data + pkt->size);
        } else if (ours && next == OggHeader::VorbisSetup) {
            setup.assign(pkt->data, pkt->data + pkt->size);
        } else {
            hold(pkt, false);
            break;
        }
        av_packet_unref(pkt);
    }

    auto new_params = kind == OggHeader::VorbisId ? vorbis_chain_params(id, comment, setup) : opus_chain_params(id);
    if (!new_params) return fail(MediaError::decode("ogg: a new chain has incomplete headers"));
    describe_new_chain(state, index, *new_params);
    state.chain_vorbis.reset(kind == OggHeader::VorbisId
                                 ? av_vorbis_parse_init(new_params->extradata.data(),
                                                        static_cast<int>(new_params->extradata.size()))
                                 : nullptr);
    state.pending_preskip = new_params->preskip;
    if (!chains_.empty()) {
        size_t chain = std::min(chain_ + 1, chains_.size() - 1);
        for (size_t i = 0; i < chains_.size(); ++i)
            if (chain_pos >= 0 && chains_[i].start == uint64_t(chain_pos)) chain = i;
        enter_chain(state, chain);
    }
    if (!comment.empty()) {
        MetadataRevision revision = revision_from_comment_header(comment);
        if (!revision.tags.empty()) metadata_.push(std::move(revision));
    }
    return true;
}

int64_t FfmpegReader::packet_ts(const TrackState& state, const AVPacket& pkt) const {
    int64_t pts = pkt.pts != AV_NOPTS_VALUE ? pkt.pts : pkt.dts;
    if (pts != AV_NOPTS_VALUE && state.relabel_pos >= 0 && pkt.pos == state.relabel_pos)
        pts = saturating_add(pts, -state.relabel_by);
    if (pts != AV_NOPTS_VALUE) return saturating_add(av_rescale_q(pts, state.stream_tb, state.tb), state.chain_offset);
    return state.next_ts.value_or(state.chain_offset);
}

int64_t FfmpegReader::packet_duration(const TrackState& state, const AVPacket& pkt) const {
    // FFmpeg's Ogg demuxer stores a negative final duration (a stream that ends before its last
    // packet starts) through an unsigned field: such a packet adds nothing to the timeline.
    if (pkt.duration > INT32_MAX && pkt.duration <= int64_t(UINT32_MAX)) return 0;
    if (pkt.duration > 0) return av_rescale_q(pkt.duration, state.stream_tb, state.tb);
    const AVCodecParameters* par = ctx_->streams[pkt.stream_index]->codecpar;
    return par->frame_size > 0 ? par->frame_size : 0;
}

void FfmpegReader::fill(TrackState& state, const AVPacket& pkt, MediaPacket& out) {
    int64_t ts = 0;
    int64_t dur = 0;
    if (state.held_duration) {
        ts = state.next_ts.value_or(state.chain_offset);
        dur = *state.held_duration;
        state.held_duration.reset();
    } else if (state.chain_vorbis) {
        ts = state.next_ts.value_or(state.chain_offset);
        dur = std::max(av_vorbis_parse_frame(state.chain_vorbis.get(), pkt.data, pkt.size), 0);
    } else if (state.timed_from_landing) {
        ts = state.next_ts.value_or(state.chain_offset);
        dur = std::max<int64_t>(packet_duration(state, pkt), 0);
    } else {
        ts = packet_ts(state, pkt);
        dur = std::max<int64_t>(packet_duration(state, pkt), 0);
    }
    state.next_ts = saturating_add(ts, dur);
    const uint64_t frames = static_cast<uint64_t>(dur);
    const AVCodecParameters* par = ctx_->streams[pkt.stream_index]->codecpar;
    // FFmpeg gives the first Vorbis packet of a stream a duration though it decodes to nothing:
    // its timestamps run ahead of the decoded audio by that much.
    if (par->codec_id == AV_CODEC_ID_VORBIS && !state.lead) state.lead = frames;

    // Frames before the start of the timeline are never played.
    uint64_t trim_start = 0;
    if (pkt.flags & AV_PKT_FLAG_DISCARD) trim_start = frames;
    if (ts < 0) trim_start = std::max<uint64_t>(trim_start, std::min<uint64_t>(uint64_t(-(ts + 1)) + 1, frames));
    if (state.pending_preskip > 0) {
        uint64_t t = std::min(state.pending_preskip, frames);
        trim_start = std::max(trim_start, t);
        state.pending_preskip -= t;
    }
    // Trims at the end count decoded frames, which the decoder bounds; a packet's stated duration
    // may be shorter than what it decodes to.
    uint64_t trim_end = 0;
    if (gapless_) {
        // FFmpeg states encoder delay and padding as skip side data (carrying a delay longer than
        // the packet over to the next ones, as FFmpeg's own decoders do).
        size_t size = 0;
        const uint8_t* skip = av_packet_get_side_data(&pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (skip && size >= 8) {
            state.pending_skip += load_u32le(skip);
            trim_end = load_u32le(skip + 4);
            if (par->codec_id == AV_CODEC_ID_VORBIS) trim_end -= std::min(trim_end, state.lead.value_or(0));
        }
        uint64_t t = std::min(state.pending_skip, frames);
        trim_start = std::max(trim_start, t);
        state.pending_skip -= t;
        // An AAC frame always decodes to its full length; a shorter last packet in an MP4 is padding.
        const int64_t aac_frame = par->frame_size > 0 ? par->frame_size : 1024;
        if (par->codec_id == AV_CODEC_ID_AAC && dur > 0 && dur < aac_frame)
            trim_end = std::max<uint64_t>(trim_end, uint64_t(aac_frame - dur));
    }

    out.track_id = static_cast<uint32_t>(pkt.stream_index);
    out.ts = ts > 0 ? static_cast<uint64_t>(ts) : 0;
    out.dur = frames;
    out.trim_start = static_cast<uint32_t>(std::min<uint64_t>(trim_start, UINT32_MAX));
    out.trim_end = static_cast<uint32_t>(std::min<uint64_t>(trim_end, UINT32_MAX));
    out.data.assign(pkt.data, pkt.data + pkt.size);
}

MediaResult<bool> FfmpegReader::next_packet(MediaPacket& out) {
    if (!ctx_) return false;
    if (chain_reset_pending_) {
        chain_reset_pending_ = false;
        return fail(MediaError::reset_required());
    }
    bool checked = false;
    if (has_held_) {
        av_packet_move_ref(packet_, held_);
        has_held_ = false;
        checked = held_checked_;
    } else {
        TRY(bool got, read_raw(packet_));
        if (!got) return false;
    }
    TrackState& state = *states_[static_cast<size_t>(packet_->stream_index)];
    if (!checked) {
        TRY(bool new_stream, check_for_new_stream(state, packet_));
        if (new_stream) {
            av_packet_unref(packet_);
            return fail(MediaError::reset_required());
        }
    }
    fill(state, *packet_, out);
    av_packet_unref(packet_);
    return true;
}

void FfmpegReader::forget_position() {
    av_packet_unref(held_);
    has_held_ = false;
    for (auto& state : states_) {
        if (!state) continue;
        state->next_ts.reset();
        state->pending_skip = 0;
        state->pending_preskip = 0;
        state->relabel_pos = -1;
        state->relabel_by = 0;
        state->chain_vorbis.reset();
        state->timed_from_landing = false;
        state->held_duration.reset();
    }
}

// FFmpeg's Ogg demuxer knows a page's timestamps from the granule positions around it, except on
// the last page of a stream, whose packets it times by counting on from where the page starts. A
// seek that FFmpeg answers from its index (every packet read so far, each filed under the byte
// position of the page it starts on) can land at the start of that page while taking the
// timestamp of one of its later packets: the page's packets then run ahead of their audio by up to
// the page's length (seconds, on a quiet track), and an accurate seek stops early by that much.
// The page's first packet has the earliest timestamp the index files under its position.
int64_t FfmpegReader::relabel_ogg_landing(int index, TrackState& state) {
    AVStream* st = ctx_->streams[index];
    const int64_t label = held_->pts != AV_NOPTS_VALUE ? held_->pts : held_->dts;
    if (spec_.kind == ReaderKind::Ogg && held_->pos >= 0 && label != AV_NOPTS_VALUE) {
        int64_t first = label;
        const int count = avformat_index_get_entries_count(st);
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, i);
            if (entry && entry->pos == held_->pos && entry->timestamp != AV_NOPTS_VALUE) first = std::min(first, entry->timestamp);
        }
        if (first < label) {
            state.relabel_pos = held_->pos;
            state.relabel_by = label - first;
        }
    }
    return packet_ts(state, *held_);
}

MediaResult<bool> FfmpegReader::hold_next_of(int index, const TrackState& state, int64_t* ts) {
    while (true) {
        TRY(bool got, read_raw(packet_));
        if (!got) return false;
        if (packet_->stream_index == index) break;
        av_packet_unref(packet_);
    }
    *ts = packet_ts(state, *packet_);
    hold(packet_, false);
    return true;
}

MediaResult<SeekOutcome> FfmpegReader::seek(const SeekRequest& request) {
    if (!ctx_) return fail(MediaError::seek(SeekErrorKind::Unseekable));
    std::optional<uint32_t> track_id;
    if (auto* t = std::get_if<SeekRequest::ToTime>(&request.target)) track_id = t->track_id;
    else track_id = std::get<SeekRequest::ToTimestamp>(request.target).track_id;
    if (!track_id) {
        const TrackRecord* track = default_track(TrackKind::Audio);
        if (!track) return fail(MediaError::seek(SeekErrorKind::InvalidTrack));
        track_id = track->id;
    }
    if (*track_id >= states_.size() || !states_[*track_id]) return fail(MediaError::seek(SeekErrorKind::InvalidTrack));
    const int index = static_cast<int>(*track_id);
    TrackState& state = *states_[*track_id];
    const TrackRecord& track = tracks_[state.track_index];

    // A time counts from where the track begins, which is not timestamp 0 where an Ogg stream was
    // cut out of a longer one (a recording of an internet stream): its granules run on from there.
    // A chained file's timeline begins with its first chain.
    uint64_t required = 0;
    if (auto* t = std::get_if<SeekRequest::ToTime>(&request.target)) {
        const uint64_t begins =
            chains_.empty() ? track.start_ts : uint64_t(ns_to_ticks(chain_start_ns_[0], chains_[chain_].sample_rate));
        required = saturating_add(begins, time_to_timestamp(track.time_base, t->time));
    } else {
        required = std::get<SeekRequest::ToTimestamp>(request.target).ts;
    }
    if (!(ctx_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return fail(MediaError::seek(SeekErrorKind::Unseekable));
    if (track.length && required > track.start_ts + *track.length) return fail(MediaError::seek(SeekErrorKind::OutOfRange));
    if (!chains_.empty()) return seek_chained(index, state, required, request.precision == SeekRequest::Precision::Accurate);
    const int64_t wanted = static_cast<int64_t>(std::min<uint64_t>(required, INT64_MAX / 2));

    AVStream* st = ctx_->streams[index];
    // How far back a retry may go (FFmpeg's MP3 start time is its skip, not where packets start).
    const int64_t first = st->start_time != AV_NOPTS_VALUE ? std::min<int64_t>(st->start_time, 0) : 0;
    int64_t target = av_rescale_q(wanted, state.tb, state.stream_tb);
    const bool accurate = request.precision == SeekRequest::Precision::Accurate;
    int64_t landed = 0;
    bool at_end = false;
    for (int attempt = 0;; ++attempt) {
        int r = avformat_seek_file(ctx_, index, INT64_MIN, target, target, 0);
        if (r < 0) r = av_seek_frame(ctx_, index, target, AVSEEK_FLAG_BACKWARD);
        if (r < 0) {
            if (auto e = io_->take_error()) return fail(std::move(*e));
            return fail(MediaError::seek(SeekErrorKind::OutOfRange));
        }
        forget_position();
        // Where we landed is where the next packet of the track starts.
        TRY(bool found, hold_next_of(index, state, &landed));
        at_end = !found;
        if (found) landed = relabel_ogg_landing(index, state);
        // A demuxer that lands after an accurate target is asked again for an earlier point.
        bool overshot = accurate && !at_end && landed > wanted && target > first;
        if (!overshot || attempt + 1 >= kSeekBackoffAttempts) break;
        int64_t step = std::max<int64_t>(av_rescale_q(landed - wanted, state.tb, state.stream_tb),
                                         av_rescale_q(1, AVRational{1, 1}, state.stream_tb));
        target = std::max(first, saturating_add(target, -step * (int64_t(2) << attempt)));
    }

    if (accurate && !at_end) {
        // Step over the packets that end before the target; the one holding it comes next.
        while (true) {
            int64_t end = saturating_add(landed, std::max<int64_t>(packet_duration(state, *held_), 0));
            if (end > wanted) break;
            av_packet_unref(held_);
            has_held_ = false;
            TRY(bool found, hold_next_of(index, state, &landed));
            if (!found) {
                at_end = true;
                break;
            }
        }
    }
    SeekOutcome outcome;
    outcome.track_id = *track_id;
    outcome.required_ts = required;
    if (at_end) outcome.actual_ts = track.length ? track.start_ts + *track.length : required;
    else outcome.actual_ts = landed > 0 ? static_cast<uint64_t>(landed) : 0;
    return outcome;
}

// A chained Ogg file (streams one after another, each with its own headers and granule positions
// from zero) is mapped at open, at the cost of a bisection over pages; one stream costs a read of
// its first and last pages. Its length is then the sum of its chains, and its timeline runs on from
// chain to chain: each chain's packets are timed from where the ones before it end.
void FfmpegReader::map_chains(TrackState& state) {
    if (!(ctx_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return;
    const int64_t size = avio_size(ctx_->pb);
    if (size <= 0) return;
    auto map = map_ogg_chains(0, uint64_t(size), [this](uint64_t offset, std::span<uint8_t> out) { return io_->read_at(offset, out); });
    const AVStream* st = ctx_->streams[0];
    // An Opus stream cut out of a longer one: FFmpeg counts its length from granule 0, not from
    // where its granules start (hours of an internet stream's past), so its last granule gives it.
    if (map && map->size() == 1 && (*map)[0].codec == OggChainCodec::Opus &&
        st->codecpar->codec_id == AV_CODEC_ID_OPUS && st->start_time != AV_NOPTS_VALUE && st->start_time > 0) {
        const uint64_t start = uint64_t(st->start_time);
        const OggChain& chain = (*map)[0];
        if (chain.last_granule > start && chain.last_granule - start > chain.preskip &&
            chain.last_granule - start - chain.preskip <= uint64_t(INT64_MAX)) {
            TrackRecord& t = tracks_[state.track_index];
            t.length = uint64_t(av_rescale_q(int64_t(chain.last_granule - start - chain.preskip), st->time_base, state.tb));
            t.frame_count = t.length;
        }
    }
    if (!map || map->size() < 2) return;
    const OggChainCodec codec = st->codecpar->codec_id == AV_CODEC_ID_VORBIS ? OggChainCodec::Vorbis : OggChainCodec::Opus;
    if ((st->codecpar->codec_id != AV_CODEC_ID_VORBIS && st->codecpar->codec_id != AV_CODEC_ID_OPUS) ||
        (*map)[0].codec != codec || int64_t((*map)[0].sample_rate) != st->codecpar->sample_rate)
        return;
    chains_ = std::move(*map);
    // The first chain may be cut out of a longer stream: FFmpeg found where its granules start.
    if (st->start_time != AV_NOPTS_VALUE && st->start_time > 0) first_granule_ = uint64_t(st->start_time);
    chains_[0].frames -= std::min(chains_[0].frames, first_granule_);
    chain_start_ns_.assign(1, ogg_frames_to_ns(first_granule_, chains_[0].sample_rate));
    for (const OggChain& chain : chains_)
        chain_start_ns_.push_back(saturating_add(chain_start_ns_.back(), ogg_frames_to_ns(chain.frames, chain.sample_rate)));
    chain_audio_start_.assign(chains_.size(), 0);
    enter_chain(state, 0);
}

// The track now describes `chain`: where it starts on the timeline and what is left of the track.
void FfmpegReader::enter_chain(TrackState& state, size_t chain) {
    chain_ = chain;
    TrackRecord& t = tracks_[state.track_index];
    const uint32_t rate = chains_[chain].sample_rate;
    const int64_t start = chain == 0 ? int64_t(first_granule_) : ns_to_ticks(chain_start_ns_[chain], rate);
    state.chain_offset = chain == 0 ? 0 : start;
    const int64_t end = ns_to_ticks(chain_start_ns_.back(), rate);
    t.start_ts = uint64_t(start);
    t.length = uint64_t(std::max<int64_t>(end - start, 0));
    t.frame_count = t.length;
}

// Describes the track anew from a chain's headers. FFmpeg goes on with the parameters of the chain
// it began with: they are what it says from now on, and no news.
void FfmpegReader::describe_new_chain(TrackState& state, int index, const ChainParams& params) {
    FrameworkCodecParams updated;
    const AVCodecParameters* current = ctx_->streams[index]->codecpar;
    if (avcodec_parameters_copy(updated.par, current) < 0) std::abort();
    set_extradata(updated.par, params.extradata);
    updated.par->sample_rate = static_cast<int>(params.sample_rate);
    av_channel_layout_uninit(&updated.par->ch_layout);
    av_channel_layout_default(&updated.par->ch_layout, static_cast<int>(params.channels));
    updated.par->initial_padding = static_cast<int>(params.preskip);
    describe_track(state, *updated.par, true);
    // FFmpeg keeps the first chain's time base, but counts the new chain's granules.
    state.stream_tb = state.tb;
    state.seen_rate = current->sample_rate;
    state.seen_channels = current->ch_layout.nb_channels;
    state.seen_extradata_size = current->extradata_size;
}

// Makes the track describe `chain` from its own headers (read from the file, as a seek lands in
// the middle of a chain) and asks for a new decoder.
MediaResult<void> FfmpegReader::describe_chain(int index, TrackState& state, size_t chain, const OggChainHeaders& headers) {
    auto params = chains_[chain].codec == OggChainCodec::Vorbis
                      ? vorbis_chain_params(headers.id, headers.comment, headers.setup)
                      : opus_chain_params(headers.id);
    if (!params) return fail(MediaError::decode("ogg: a new chain has incomplete headers"));
    describe_new_chain(state, index, *params);
    enter_chain(state, chain);
    chain_reset_pending_ = true;
    if (!headers.comment.empty()) {
        MetadataRevision revision = revision_from_comment_header(headers.comment);
        if (!revision.tags.empty()) metadata_.push(std::move(revision));
    }
    return {};
}

// Reads packets until FFmpeg has read to the end of a page, from `at_least` on: the last packet
// it gave is the last one to start on its page and ends on it. Bounded: a page has at most 255
// packets, and a page that cannot be read ends the wait.
MediaResult<void> FfmpegReader::finish_ogg_page(int64_t at_least) {
    auto read_at = [this](uint64_t offset, std::span<uint8_t> out) { return io_->read_at(offset, out); };
    std::optional<OggPage> page;
    for (int n = 0; n < 4 * 256; ++n) {
        TRY(bool got, read_raw(packet_));
        if (!got) return {};  // at the end, nothing is left over
        const int64_t pos = packet_->pos;
        if (pos >= at_least) {
            if (!page || int64_t(page->pos) != pos) {
                uint64_t budget = 0;
                page = find_ogg_page(uint64_t(pos), uint64_t(pos) + 1, read_at, &budget);
                if (!page) {
                    av_packet_unref(packet_);
                    return {};
                }
            }
            // The last packet that starts on the page, if it also ends there.
            const std::vector<uint8_t>& lacing = page->lacing;
            size_t start = lacing.size();
            size_t end = page->body.size();
            if (!lacing.empty() && lacing.back() < 255) {
                size_t at = page->body.size() - lacing.back();
                size_t i = lacing.size() - 1;
                while (i > 0 && lacing[i - 1] == 255) {
                    --i;
                    at -= 255;
                }
                start = i;
                end = at;
            }
            const size_t length = page->body.size() - end;
            const bool last = start < lacing.size() && (start > 0 || !(page->flags & 1)) && packet_->size >= 0 &&
                              size_t(packet_->size) == length &&
                              std::memcmp(packet_->data, page->body.data() + end, length) == 0;
            if (last) {
                av_packet_unref(packet_);
                return {};
            }
        }
        av_packet_unref(packet_);
    }
    return {};
}

// Moves FFmpeg's Ogg demuxer to the page at `pos` in `chain`. Its own moves (by time or by bytes)
// make it forget every stream's pages and whether it has seen audio, after which the first page of
// a chain it does not know makes a new stream instead of the next chain. So the move is one of the
// I/O position alone, made once the demuxer has read to the end of a page (nothing of the old
// place is left to mix into the new one); a chain other than the one it read last is first read
// from its own first page, so that the demuxer takes it for the next chain.
MediaResult<void> FfmpegReader::move_ogg_demuxer(size_t chain, uint64_t pos) {
    const auto known_chain = [this] {
        size_t known = 0;
        while (known + 1 < chains_.size() && last_read_pos_ >= int64_t(chains_[known + 1].start)) ++known;
        return known;
    };
    const auto move_to = [this](uint64_t to) -> MediaResult<void> {
        if (avio_seek(ctx_->pb, int64_t(to), SEEK_SET) < 0) {
            if (auto e = io_->take_error()) return fail(std::move(*e));
            return fail(MediaError::seek(SeekErrorKind::OutOfRange));
        }
        avformat_flush(ctx_);
        return {};
    };
    TRY_VOID(finish_ogg_page(-1));
    // Twice at most: reading to the end of a page may have taken it into the next chain.
    for (int attempt = 0; attempt < 2 && known_chain() != chain; ++attempt) {
        TRY_VOID(move_to(chains_[chain].start));
        TRY_VOID(finish_ogg_page(int64_t(chains_[chain].start)));
    }
    return move_to(pos);
}

// A seek in a chained file goes to the chain that holds the time asked for and, by bisection over
// that chain's pages, to the page where reading must begin. FFmpeg's own seek cannot do it: it
// searches granule positions, which start again in every chain.
MediaResult<SeekOutcome> FfmpegReader::seek_chained(int index, TrackState& state, uint64_t required, bool accurate) {
    // A target in the chain the track describes stays in its timestamps (the decoders' priming
    // seeks ask for a timestamp just before where the last seek landed); another goes by time.
    const uint32_t current_rate = chains_[chain_].sample_rate;
    const uint64_t ns = ogg_frames_to_ns(required, current_rate);
    const uint64_t current_start = tracks_[state.track_index].start_ts;
    size_t chain = chain_;
    if (required < current_start || int64_t(std::min<uint64_t>(required, INT64_MAX)) >= ns_to_ticks(chain_start_ns_[chain_ + 1], current_rate)) {
        chain = 0;
        while (chain + 1 < chains_.size() && chain_start_ns_[chain + 1] <= ns) ++chain;
    }
    const bool same_chain = chain == chain_;
    const OggChain& target_chain = chains_[chain];
    const uint32_t rate = target_chain.sample_rate;
    auto read_at = [this](uint64_t offset, std::span<uint8_t> out) { return io_->read_at(offset, out); };
    std::optional<OggChainHeaders> headers;
    if (!same_chain || chain_audio_start_[chain] == 0) {
        headers = read_ogg_chain_headers(target_chain, read_at);
        if (!headers) {
            if (auto e = io_->take_error()) return fail(std::move(*e));
            return fail(MediaError::decode("ogg: the headers of a chain could not be read"));
        }
        chain_audio_start_[chain] = headers->audio_start;
    }
    const uint64_t audio_start = chain_audio_start_[chain];

    // The target as a granule position of the chain, short of its last (a page must follow it).
    const int64_t wanted = same_chain ? int64_t(std::min<uint64_t>(required, INT64_MAX / 2)) : ns_to_ticks(ns, rate);
    const int64_t offset = chain == 0 ? 0 : ns_to_ticks(chain_start_ns_[chain], rate);
    const uint64_t first_granule = chain == 0 ? first_granule_ : 0;
    uint64_t granule = uint64_t(std::max<int64_t>(wanted - offset, 0));
    if (target_chain.last_granule > 0) granule = std::min(granule, target_chain.last_granule - 1);
    auto landing = find_ogg_landing(target_chain, audio_start, first_granule, std::max(granule, first_granule), read_at);
    if (!landing) {
        if (auto e = io_->take_error()) return fail(std::move(*e));
        return fail(MediaError::seek(SeekErrorKind::OutOfRange));
    }
    if (!same_chain) {
        TRY_VOID(describe_chain(index, state, chain, *headers));
    }

    TRY_VOID(move_ogg_demuxer(chain, landing->pos));
    forget_position();
    // FFmpeg may have read the chain's headers on the way: they are no news for the track.
    const AVCodecParameters* current = ctx_->streams[index]->codecpar;
    state.seen_rate = current->sample_rate;
    state.seen_channels = current->ch_layout.nb_channels;
    state.seen_extradata_size = current->extradata_size;
    const TrackRecord& track = tracks_[state.track_index];
    const bool vorbis = target_chain.codec == OggChainCodec::Vorbis;
    // The packets are timed from the granule position the landing page starts at: FFmpeg, moved
    // by its I/O alone, times the first of them as if it had read on from where it was, and its
    // Vorbis durations are the first chain's block sizes (the chain's own parser gives them).
    state.next_ts = saturating_add(state.chain_offset, int64_t(landing->granule));
    state.timed_from_landing = true;
    if (vorbis && track.params.extra_data) {
        const std::vector<uint8_t>& extra = *track.params.extra_data;
        state.chain_vorbis.reset(av_vorbis_parse_init(extra.data(), static_cast<int>(extra.size())));
    }
    // From a chain's first audio page on, its Opus pre-skip is trimmed as in a run from its start.
    if (!vorbis && landing->pos == audio_start) state.pending_preskip = target_chain.preskip;

    // Step over the packets that end before the target; the one holding it comes next.
    int64_t landed = 0;
    bool found = false;
    while (true) {
        TRY(bool got, read_raw(packet_));
        if (!got) break;
        if (packet_->stream_index != index || (packet_->pos >= 0 && packet_->pos < int64_t(landing->pos))) {
            av_packet_unref(packet_);
            continue;
        }
        const int64_t ts = state.next_ts.value_or(state.chain_offset);
        const int64_t dur = state.chain_vorbis
                                ? std::max(av_vorbis_parse_frame(state.chain_vorbis.get(), packet_->data, packet_->size), 0)
                                : std::max<int64_t>(packet_duration(state, *packet_), 0);
        if (!accurate || saturating_add(ts, dur) > wanted) {
            state.held_duration = dur;
            landed = ts;
            hold(packet_, false);
            found = true;
            break;
        }
        state.next_ts = saturating_add(ts, dur);
        av_packet_unref(packet_);
    }
    SeekOutcome outcome;
    outcome.track_id = uint32_t(index);
    outcome.required_ts = required;
    if (!found) outcome.actual_ts = track.length ? track.start_ts + *track.length : required;
    else outcome.actual_ts = landed > 0 ? static_cast<uint64_t>(landed) : 0;
    return outcome;
}

SourcePtr FfmpegReader::into_source() {
    if (ctx_) avformat_close_input(&ctx_);
    av_packet_unref(held_);
    has_held_ = false;
    return io_ ? io_->release() : nullptr;
}

}  // namespace

MediaResult<std::unique_ptr<ContainerReader>> open_ffmpeg_reader(const ReaderSpec& spec, SourcePtr source,
                                                                 ReaderSettings settings) {
    auto reader = std::make_unique<FfmpegReader>(spec, std::move(settings));
    TRY_VOID(reader->open(std::move(source)));
    return std::unique_ptr<ContainerReader>(std::move(reader));
}

}  // namespace orrisong::audio_format::framework
