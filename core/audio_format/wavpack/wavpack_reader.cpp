#include "audio_format/wavpack/wavpack_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "audio_format/registry.h"
#include "audio_format/wavpack/sub_blocks.h"
#include "common/log.h"

namespace orrisong::audio_format::wavpack {
namespace {

// Sample rates by the header's rate index; index 15 means a sample-rate sub-block gives it.
constexpr uint32_t kRateTable[15] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                     32000, 44100, 48000, 64000, 88200, 96000, 192000};

// The length check looks for the last block in this much of the file's end.
constexpr uint64_t kTailLen = 0x200000;
// A damaged stretch is searched for the next block in windows of this size, at most this far (four
// blocks of the largest size): past it the rest of the file is taken for something else.
constexpr size_t kResyncWindow = 0x10000;
constexpr uint64_t kMaxResyncBytes = 0x400000;

constexpr SampleFormat kIntegerFormats[4] = {SampleFormat::S8, SampleFormat::S16, SampleFormat::S24,
                                             SampleFormat::S32};

bool has_magic(const uint8_t* bytes) { return std::memcmp(bytes, "wvpk", 4) == 0; }

std::span<const uint8_t, kHeaderLen> header_at(const uint8_t* bytes) {
    return std::span<const uint8_t, kHeaderLen>(bytes, kHeaderLen);
}

MediaResult<BlockHeader> checked_header(std::span<const uint8_t, kHeaderLen> bytes) {
    HeaderCheck check = check_block_header(bytes);
    if (check != HeaderCheck::Ok) return fail(header_check_error(check));
    return parse_block_header(bytes);
}

// The frames a file really holds when its end is missing: the end of its last whole block in the
// file's tail, or the start of a block that is cut or does not close its group. None when no block
// is found or the tail cannot be read; the caller restores the source position.
std::optional<uint64_t> frames_held_at_end(BufferedSource& source, uint64_t announced) {
    auto end = source.seek(SeekFrom::End, 0);
    if (!end) return std::nullopt;
    const uint64_t tail_len = std::min(*end, kTailLen);
    if (!source.seek_to(*end - tail_len)) return std::nullopt;
    std::vector<uint8_t> tail(static_cast<size_t>(tail_len));
    auto got = source.read(tail);
    if (!got) return std::nullopt;
    tail.resize(*got);
    if (tail.size() < kHeaderLen) return std::nullopt;

    for (size_t i = tail.size() - kHeaderLen + 1; i-- > 0;) {
        if (!has_magic(&tail[i])) continue;
        auto header_bytes = header_at(&tail[i]);
        if (check_block_header(header_bytes) != HeaderCheck::Ok) continue;
        BlockHeader h = parse_block_header(header_bytes);
        if (h.block_samples == 0 || h.block_index + h.block_samples > announced) continue;
        bool whole = (h.flags & flag::kFinalBlock) && uint64_t(h.block_size) + 8 <= tail.size() - i;
        return whole ? h.block_index + h.block_samples : h.block_index;
    }
    return std::nullopt;
}

Channels channels_for(uint32_t flags, const std::optional<ChannelInfo>& info) {
    if (!info || info->count < 3) {
        // The first block's flags describe that block alone. Two channels without speaker positions
        // (a mask of 0) go in two mono blocks, the first of which says mono: the channel
        // information's count is the stream's.
        bool mono = (flags & flag::kMono) && !(flags & flag::kFalseStereo);
        if (info && (info->count == 1 || info->count == 2)) mono = info->count == 1;
        return Channels::from_mask(mono ? speaker::kFrontCentre : speaker::kFrontLeft | speaker::kFrontRight);
    }
    if (info->mask <= speaker::kAllKnown && static_cast<uint32_t>(std::popcount(info->mask)) == info->count)
        return Channels::from_mask(info->mask);
    return Channels::from_count(info->count);
}

}  // namespace

MediaResult<std::optional<BlockHeader>> parse_wavpack_block_header(BufferedSource& source, std::vector<uint8_t>& out) {
    uint8_t head[kHeaderLen];
    TRY(size_t got, source.read(head));
    if (got < kHeaderLen || !has_magic(head)) return std::optional<BlockHeader>();
    TRY(BlockHeader header, checked_header(header_at(head)));

    // At most 0xFFFF8 + 8 bytes: the header check has bounded the block size.
    const size_t start = out.size();
    const size_t block_len = size_t(header.block_size) + 8;
    out.resize(start + block_len);
    std::memcpy(out.data() + start, head, kHeaderLen);
    auto body = std::span<uint8_t>(out).subspan(start + kHeaderLen);
    auto read = source.read(body);
    if (!read) {
        out.resize(start);
        return fail(std::move(read).error());
    }
    if (*read < body.size()) {
        out.resize(start);
        log::warn(kLogTarget, "wavpack: file ends inside a block; ending the track there");
        return std::optional<BlockHeader>();
    }
    return std::optional<BlockHeader>(header);
}

MediaResult<std::optional<WavPackBlock>> parse_wavpack_block_header(BufferedSource& source) {
    WavPackBlock block;
    TRY(std::optional<BlockHeader> header, parse_wavpack_block_header(source, block.bytes));
    if (!header) return std::optional<WavPackBlock>();
    block.header = *header;
    return std::optional<WavPackBlock>(std::move(block));
}

MediaResult<std::unique_ptr<WavPackReader>> WavPackReader::open(SourcePtr source, ReaderSettings settings,
                                                               bool check_length) {
    std::unique_ptr<WavPackReader> reader(new WavPackReader());
    const uint64_t data_start = source->pos();

    // Blocks without audio ahead of the first one with audio are dropped.
    WavPackBlock first;
    while (true) {
        first.bytes.clear();
        TRY(std::optional<BlockHeader> header, parse_wavpack_block_header(*source, first.bytes));
        if (!header) return fail(MediaError::decode("wavpack: stream holds no audio"));
        if (header->block_samples != 0) {
            first.header = *header;
            break;
        }
    }

    // The first group must close before the end, else not even one packet can play.
    if (!(first.header.flags & flag::kFinalBlock)) {
        const uint64_t after_first = source->pos();
        std::vector<uint8_t> scratch;
        while (true) {
            scratch.clear();
            TRY(std::optional<BlockHeader> header, parse_wavpack_block_header(*source, scratch));
            if (!header) return fail(MediaError::decode("wavpack: file ends inside its first packet"));
            if (header->flags & flag::kFinalBlock) break;
        }
        TRY_VOID(source->seek_to(after_first));
    }

    const uint32_t flags = first.header.flags;
    const uint32_t rate_index = (flags & flag::kSrateMask) >> flag::kSrateShift;
    std::optional<uint32_t> rate;
    if (rate_index < std::size(kRateTable)) rate = kRateTable[rate_index];

    std::optional<ChannelInfo> channel_info;
    SubBlockWalker walker(first.bytes);
    while (true) {
        TRY(std::optional<SubBlock> sub, walker.next());
        if (!sub) break;
        if (sub->function == sub_block::kChannelInfo) {
            channel_info = parse_channel_info(sub->data);
        } else if (sub->function == sub_block::kSampleRate) {
            if (auto declared = parse_sample_rate(sub->data)) rate = declared;
        }
    }
    if (!rate) return fail(MediaError::decode("wavpack: stream does not declare a sample rate"));
    if (channel_info && channel_info->count > kMaxChannels)
        return fail(MediaError::unsupported("wavpack: implausible channel count"));

    const uint32_t bytes_per_sample = (flags & flag::kBytesPerSampleMask) + 1;
    const uint32_t shift = (flags & flag::kShiftMask) >> flag::kShiftShift;
    AudioParams params;
    params.codec = codec::kWavPack;
    params.sample_rate = *rate;
    params.channels = channels_for(flags, channel_info);
    params.sample_format = (flags & flag::kFloat) ? SampleFormat::F32 : kIntegerFormats[bytes_per_sample - 1];
    params.bits_per_sample = bytes_per_sample * 8 > shift ? bytes_per_sample * 8 - shift : 0;
    params.max_frames_per_packet = first.header.block_samples;

    reader->announced_frames_ = first.header.total_samples;
    reader->total_frames_ = first.header.total_samples;
    if (check_length && source->is_seekable() && reader->announced_frames_) {
        const uint64_t resume = source->pos();
        std::optional<uint64_t> held = frames_held_at_end(*source, *reader->announced_frames_);
        TRY_VOID(source->seek_to(resume));
        if (held && *held < *reader->announced_frames_) {
            log::warn(kLogTarget, "wavpack: the file is cut short; it ends with its last whole block",
                      {{"frames_held", *held}, {"frames_announced", *reader->announced_frames_}});
            reader->total_frames_ = held;
        }
    }

    TrackRecord track;
    track.id = 0;
    track.kind = TrackKind::Audio;
    track.params = std::move(params);
    track.time_base = TimeBase{1, *rate};
    track.frame_count = reader->total_frames_;
    track.length = reader->total_frames_;
    reader->tracks_.push_back(std::move(track));

    for (MetadataRevision& revision : settings.metadata) reader->metadata_.push(std::move(revision));
    reader->chapters_ = std::move(settings.chapters);
    reader->min_frames_after_seek_ = *rate / 4;
    reader->scan_pos_ = data_start;
    reader->pending_block_ = std::move(first);
    reader->source_ = std::move(source);
    return reader;
}

MediaResult<std::unique_ptr<WavPackReader>> open_wavpack_reader(SourcePtr source, ReaderSettings settings,
                                                               bool check_length) {
    return WavPackReader::open(std::move(source), std::move(settings), check_length);
}

const ContainerInfo& WavPackReader::format_info() const { return wavpack_container_info(); }

MediaResult<std::optional<BlockHeader>> WavPackReader::read_audio_block(std::vector<uint8_t>& data) {
    const size_t start = data.size();
    while (true) {
        const uint64_t at = source_->pos();
        auto header = parse_wavpack_block_header(*source_, data);
        if (!header && header.error().kind() != MediaErrorKind::Decode) return fail(std::move(header).error());
        if (!header || !*header) {
            // No block where one should start (damaged bytes), or the end: a tag, or the file's end.
            // A damaged stretch is passed over to the next block; at the end nothing follows.
            data.resize(start);
            if (header && source_->pos() - at < kHeaderLen) return std::optional<BlockHeader>();  // the file's end
            TRY(bool found, resync_after(at, source_->pos()));
            if (!found) return std::optional<BlockHeader>();
            continue;
        }
        if ((*header)->block_samples != 0) {
            next_block_index_ = std::max(next_block_index_, (*header)->block_index);
            return header;
        }
        data.resize(start);  // blocks without audio never reach a packet
    }
}

MediaResult<bool> WavPackReader::resync_after(uint64_t at, uint64_t end) {
    std::vector<uint8_t> window(kResyncWindow);
    uint64_t from = at + 1;
    while (from - at <= kMaxResyncBytes) {
        TRY_VOID(source_->seek_to(from));
        TRY(size_t got, source_->read(window));
        if (got < kHeaderLen) break;
        for (size_t i = 0; i + kHeaderLen <= got; ++i) {
            if (!has_magic(&window[i])) continue;
            const auto head = header_at(&window[i]);
            if (check_block_header(head) != HeaderCheck::Ok) continue;
            const BlockHeader h = parse_block_header(head);
            // The start of a later group: a block of the same stream, never one seen already.
            if (h.block_samples == 0 || !(h.flags & flag::kInitialBlock) || h.block_index < next_block_index_) continue;
            const uint64_t found = from + i;
            log::warn(kLogTarget, "wavpack: damaged data skipped, reading goes on at the next block",
                      {{"skipped_bytes", found - at}, {"block_index", h.block_index}});
            TRY_VOID(source_->seek_to(found));
            return true;
        }
        from += got - (kHeaderLen - 1);  // a header across the window's end is found in the next
    }
    TRY_VOID(source_->seek_to(end));  // nothing more: the track ends where the failed read left it
    return false;
}

MediaResult<std::optional<WavPackReader::PacketHead>> WavPackReader::read_wavpack_block(std::vector<uint8_t>& data) {
    const size_t start = data.size();
    BlockHeader first;
    if (pending_block_) {
        first = pending_block_->header;
        data.insert(data.end(), pending_block_->bytes.begin(), pending_block_->bytes.end());
        pending_block_.reset();
    } else {
        TRY(std::optional<BlockHeader> header, read_audio_block(data));
        if (!header) return std::optional<PacketHead>();
        first = *header;
    }

    uint32_t last_flags = first.flags;
    uint32_t blocks = 1;
    while (!(last_flags & flag::kFinalBlock)) {
        auto next = read_audio_block(data);
        if (!next) {
            data.resize(start);
            return fail(std::move(next).error());
        }
        if (!*next) {
            data.resize(start);
            log::warn(kLogTarget, "wavpack: file ends inside a packet; ending the track there");
            return std::optional<PacketHead>();
        }
        // Every block carries at least one channel, so a longer group cannot be decoded; stopping
        // here keeps a file whose groups never close from being read whole into memory.
        if (++blocks > kMaxChannels) {
            data.resize(start);
            return fail(MediaError::decode("wavpack: group holds too many blocks"));
        }
        last_flags = (*next)->flags;
    }
    return std::optional<PacketHead>(PacketHead{first.block_index, first.block_samples});
}

MediaResult<bool> WavPackReader::next_packet(MediaPacket& packet) {
    packet.data.clear();
    TRY(std::optional<PacketHead> head, read_wavpack_block(packet.data));
    if (!head) return false;

    const uint64_t trim = std::min<uint64_t>(std::exchange(pending_trim_, 0), head->first_samples);
    uint64_t audible = head->first_samples - trim;
    // After a seek into the last frames of a group, a quarter second more keeps the first packet
    // from being nearly empty.
    if (trim != 0) {
        while (audible < min_frames_after_seek_) {
            TRY(std::optional<PacketHead> more, read_wavpack_block(packet.data));
            if (!more) break;
            audible += more->first_samples;
        }
    }

    packet.track_id = 0;
    packet.ts = head->first_index + trim;
    packet.dur = audible;
    packet.trim_start = static_cast<uint32_t>(trim);  // at most one block's samples
    packet.trim_end = 0;
    return true;
}

MediaResult<void> WavPackReader::extend_seek_index(uint64_t target) {
    while (scan_pos_ && (seek_index_.empty() ||
                         target >= seek_index_.back().first_sample + seek_index_.back().sample_count)) {
        TRY_VOID(source_->seek_to(*scan_pos_));
        uint8_t head[kHeaderLen];
        TRY(size_t got, source_->read(head));
        if (got < kHeaderLen || !has_magic(head)) {
            scan_pos_.reset();
            break;
        }
        TRY(BlockHeader h, checked_header(header_at(head)));
        if (h.block_samples != 0 && (h.flags & flag::kInitialBlock))
            seek_index_.push_back(WavPackSeekEntry{h.block_index, h.block_samples, *scan_pos_});
        *scan_pos_ += uint64_t(h.block_size) + 8;  // the body is skipped, not read
    }
    return {};
}

MediaResult<SeekOutcome> WavPackReader::seek(const SeekRequest& request) {
    if (!source_->is_seekable()) return fail(MediaError::seek(SeekErrorKind::Unseekable));

    uint64_t ts = 0;
    if (const auto* to_ts = std::get_if<SeekRequest::ToTimestamp>(&request.target)) {
        ts = to_ts->ts;
    } else {
        const Time& time = std::get<SeekRequest::ToTime>(request.target).time;
        const TimeBase tb = tracks_.front().time_base;
        if (!tb.is_set()) return fail(MediaError::seek(SeekErrorKind::Unseekable));
        using u128 = unsigned __int128;
        u128 units = (u128(time.seconds) * tb.denom + u128(time.nanos) * tb.denom / 1000000000u) / tb.numer;
        if (units > u128(std::numeric_limits<int64_t>::max())) return fail(MediaError::seek(SeekErrorKind::OutOfRange));
        ts = static_cast<uint64_t>(units);
    }
    if (ts >= (uint64_t(1) << 63) || (announced_frames_ && ts > *announced_frames_))
        return fail(MediaError::seek(SeekErrorKind::OutOfRange));
    const uint64_t target = total_frames_ && *total_frames_ < ts ? *total_frames_ : ts;

    const uint64_t resume = source_->pos();
    auto restore_then = [&](MediaError error) -> MediaResult<SeekOutcome> {
        auto back = source_->seek_to(resume);
        if (!back) return fail(std::move(back).error());
        return fail(std::move(error));
    };

    if (auto extended = extend_seek_index(target); !extended) return restore_then(std::move(extended).error());

    auto after = std::upper_bound(seek_index_.begin(), seek_index_.end(), target,
                                  [](uint64_t t, const WavPackSeekEntry& e) { return t < e.first_sample; });
    if (after == seek_index_.begin()) return restore_then(MediaError::seek(SeekErrorKind::OutOfRange));
    const WavPackSeekEntry& row = *(after - 1);

    TRY_VOID(source_->seek_to(row.byte_pos));
    pending_block_.reset();
    next_block_index_ = row.first_sample;
    pending_trim_ = target - row.first_sample;
    return SeekOutcome{0, ts, target};
}

std::optional<std::string> probe_wavpack_file(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return std::nullopt;
    const std::string not_wavpack = "not a WavPack stream";
    auto source = std::make_unique<BufferedSource>(std::move(*file), 0x10000);

    uint8_t head[10];
    if (!source->read_exact(head)) return not_wavpack;
    uint64_t start = 0;
    if (std::memcmp(head, "ID3", 3) == 0) {
        // One tag only; a footer is not counted.
        start = (uint64_t(head[6] & 0x7F) << 21 | uint64_t(head[7] & 0x7F) << 14 | uint64_t(head[8] & 0x7F) << 7 |
                 uint64_t(head[9] & 0x7F)) +
                10;
    }
    if (!source->seek_to(start)) return not_wavpack;

    auto reader = open_wavpack_reader(std::move(source), ReaderSettings{}, false);
    if (reader) return std::nullopt;
    if (reader.error().kind() == MediaErrorKind::Unsupported) return reader.error().message();
    return not_wavpack;
}

}  // namespace orrisong::audio_format::wavpack

namespace orrisong::audio_format {

MediaResult<std::unique_ptr<ContainerReader>> make_wavpack_reader(SourcePtr source, ReaderSettings settings) {
    TRY(auto reader, wavpack::open_wavpack_reader(std::move(source), std::move(settings), true));
    return std::unique_ptr<ContainerReader>(std::move(reader));
}

}  // namespace orrisong::audio_format
