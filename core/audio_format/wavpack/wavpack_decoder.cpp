/*
 * Turns packets of WavPack blocks into planar samples. create checks the parameters and sizes the
 * output; decode resets that output, has decode_groups walk the packet block by block, and empties
 * it again on failure. Each block is patched in a copy if it cannot stand alone, decoded into
 * shared interleaved words, then spread over the next planes at the current group's frame
 * position. Planes fill up across a group, frames across groups, and the start trim comes last.
 * The returned pointer refers to the decoder's own buffer, which the next decode overwrites.
 */
#include "audio_format/wavpack/wavpack_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "audio_format/registry.h"
#include "audio_format/wavpack/block_decoder.h"
#include "audio_format/wavpack/block_header.h"
#include "audio_format/wavpack/sub_blocks.h"
#include "audio_format/wavpack/wavpack_reader.h"
#include "common/log.h"

namespace orrisong::audio_format::wavpack {
namespace {

MediaError layout_mismatch() { return MediaError::decode("wavpack: packet does not match the stream's layout"); }

// Byte by byte, so the result is little-endian on any host: 0x00001804 is stored as 04 18 00 00.
void store_u32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes channel c of the interleaved words into plane first_plane + c, one pass per channel.
template <class S, class Convert>
void write_planes(DecodedAudio& out, const std::vector<int32_t>& words, uint32_t block_channels, uint32_t first_plane,
                  size_t first_frame, size_t frames, Convert convert) {
    // Needs frames * block_channels words. With two channels and first_plane 2, word 2 * i + 1
    // lands in plane 3 at first_frame + i.
    for (uint32_t c = 0; c < block_channels; ++c) {
        S* dst = out.plane<S>(first_plane + c).data() + first_frame;
        const int32_t* src = words.data() + c;
        for (size_t i = 0; i < frames; ++i) dst[i] = convert(src[i * block_channels]);
    }
}

}  // namespace

MediaResult<std::unique_ptr<WavPackDecoder>> WavPackDecoder::create(const AudioParams& params) {
    // decode dereferences these three optionals without testing them, so no decoder may exist
    // without them.
    if (!params.channels || !params.sample_rate || !params.sample_format)
        return fail(MediaError::unsupported("wavpack: incomplete codec parameters"));
    std::unique_ptr<WavPackDecoder> decoder(new WavPackDecoder());
    decoder->channel_count_ = params.channels->count();
    // Parameters from elsewhere than WavPackReader could claim any count; the planes are sized by it.
    if (decoder->channel_count_ > kMaxChannels)
        return fail(MediaError::unsupported("wavpack: implausible channel count"));
    decoder->params_ = params;
    // One block holds at most 0x20000 frames; a larger packet grows the output when it comes.
    const size_t capacity = static_cast<size_t>(std::min<uint64_t>(params.max_frames_per_packet.value_or(0), kMaxBlockSamples));
    decoder->output_.reset(*params.sample_format, *params.channels, *params.sample_rate, capacity);
    return decoder;
}

const DecoderInfo& WavPackDecoder::codec_info() const { return wavpack_decoder_info(); }

void WavPackDecoder::ensure_capacity(size_t frames) {
    if (frames <= output_.capacity()) return;
    // At least doubling keeps a packet of many groups from copying its frames at each one: from
    // 1000, a need of 1001 gives 2000 and a need of 5000 gives 5000. A capacity of 0 grows to
    // exactly the need.
    spare_.reset(output_.format(), output_.channels(), output_.sample_rate(), std::max(frames, output_.capacity() * 2));
    // Only the storage width matters for a copy, so unsigned types stand in for the real sample
    // types, floats included.
    auto copy_planes = [this]<class S>() {
        for (uint32_t c = 0; c < output_.channel_count(); ++c)
            std::copy_n(output_.plane<S>(c).data(), output_.frames(), spare_.plane<S>(c).data());
    };
    switch (sample_storage_bytes(output_.format())) {
        case 1: copy_planes.template operator()<uint8_t>(); break;
        case 2: copy_planes.template operator()<uint16_t>(); break;
        case 8: copy_planes.template operator()<uint64_t>(); break;
        default: copy_planes.template operator()<uint32_t>(); break;
    }
    spare_.set_frames(output_.frames());
    // The smaller buffer stays in spare_ for the next growth. Plane pointers taken before this
    // call no longer belong to output_, which is why write_planes fetches them afresh for each
    // block.
    std::swap(output_, spare_);
}

MediaResult<const DecodedAudio*> WavPackDecoder::decode(const MediaPacket& packet) {
    // Same format and capacity: keeps the memory, and drops the previous packet's trim.
    output_.reset(*params_.sample_format, *params_.channels, *params_.sample_rate, output_.capacity());
    auto decoded = decode_groups(packet);
    if (!decoded) {
        // Earlier groups may already have been written when a later block fails; none of them is
        // handed out.
        output_.clear();
        return fail(std::move(decoded).error());
    }
    return &output_;
}

MediaResult<void> WavPackDecoder::decode_groups(const MediaPacket& packet) {
    const std::vector<uint8_t>& data = packet.data;
    size_t offset = 0;
    uint32_t channels_filled = 0;  // channels of the current group written so far
    size_t frames_done = 0;        // frames of the groups completed so far
    bool in_group = false;
    uint32_t previous_samples = 0;
    std::optional<size_t> first_group_frames;

    while (offset < data.size()) {
        if (data.size() - offset < kHeaderLen) return fail(MediaError::decode("wavpack: truncated packet"));
        std::span<const uint8_t, kHeaderLen> head(data.data() + offset, kHeaderLen);
        // The header check also refuses a block size above 0xFFFF8.
        if (HeaderCheck check = check_block_header(head); check != HeaderCheck::Ok) return fail(header_check_error(check));
        const BlockHeader h = parse_block_header(head);
        // The size field leaves out the first 8 bytes of the block.
        const size_t block_len = size_t(h.block_size) + 8;
        if (block_len > data.size() - offset) return fail(MediaError::decode("wavpack: block overruns its packet"));
        // Blocks of one group fill different planes over the same frames, so their lengths must
        // agree. A new group may have another length.
        if (in_group && h.block_samples != previous_samples)
            return fail(MediaError::decode("wavpack: packet mixes block lengths"));
        const std::span<const uint8_t> block(data.data() + offset, block_len);

        channel_info_at_.clear();
        // 26 + 8 = 34 bytes: the 32-byte header and the two bytes that the smallest sub-block
        // takes.
        if (h.block_size >= 26) {
            SubBlockWalker walker(block);
            while (true) {
                TRY(std::optional<SubBlock> sub, walker.next());
                if (!sub) break;
                if (sub->function == sub_block::kChannelInfo) channel_info_at_.push_back(sub->id_pos);
            }
        }

        // The block decoder must see a block that stands alone: first and last of its own group,
        // without channel information (every such sub-block, not only the last, would make it
        // expect the stream's full layout), and never 1 byte per sample, which it is handed as 2
        // (the decoded values are the same).
        const uint32_t standalone = flag::kInitialBlock | flag::kFinalBlock;
        // The field holds the bytes per sample less one, so 0 means one byte, and setting its
        // lowest bit below makes it two.
        const bool one_byte = (h.flags & flag::kBytesPerSampleMask) == 0;
        std::span<const uint8_t> to_decode = block;
        if (one_byte || !channel_info_at_.empty() || (h.flags & standalone) != standalone) {
            scratch_.assign(block.begin(), block.end());
            // The flags word sits at byte 24 of the header. Only the copy changes: h.flags keeps
            // the real final bit, which closes the group further down.
            store_u32le(&scratch_[24], h.flags | standalone | (one_byte ? 1u : 0u));
            // Function 0; the odd-size and large bits stay, so the sizes still read the same.
            for (size_t at : channel_info_at_) scratch_[at] &= static_cast<uint8_t>(~sub_block::kFunctionMask);
            to_decode = scratch_;
        }

        // Cannot wrap, since a block with more channels than room is refused below. Six channels
        // in three stereo blocks see room for 6, 4 and 2.
        const uint32_t room = channel_count_ - channels_filled;
        auto result = decode_block(to_decode, h.block_samples, h.version, room, words_);
        if (!result) {
            log::warn(kLogTarget, "wavpack: block refused", {{"error", result.error().text()}});
            return fail(MediaError::decode("wavpack: undecodable block"));
        }
        const uint32_t block_channels = result->channels;
        // write_planes trusts both numbers: fewer frames than announced would make it read past
        // the decoded words.
        if (result->frames != h.block_samples || block_channels > room) return fail(layout_mismatch());

        const SampleFormat format = output_.format();
        if (format != SampleFormat::S8 && format != SampleFormat::S16 && format != SampleFormat::S24 &&
            format != SampleFormat::S32 && format != SampleFormat::F32)
            return fail(MediaError::decode("wavpack: unexpected sample format"));

        // The first block of a group makes room for the whole group. With 1000 frames done and a
        // group of 500, the output is set to 1500 and each block of the group writes frames 1000
        // to 1499.
        if (channels_filled == 0) {
            ensure_capacity(frames_done + h.block_samples);
            output_.set_frames(frames_done + h.block_samples);
        }
        if (channels_filled + block_channels > output_.channel_count())
            return fail(MediaError::decode("wavpack: missing audio plane"));

        const size_t n = h.block_samples;
        switch (format) {
            case SampleFormat::S8:
                write_planes<int8_t>(output_, words_, block_channels, channels_filled, frames_done, n,
                                     [](int32_t w) { return static_cast<int8_t>(w); });
                break;
            case SampleFormat::S16:
                write_planes<int16_t>(output_, words_, block_channels, channels_filled, frames_done, n,
                                      [](int32_t w) { return static_cast<int16_t>(w); });
                break;
            case SampleFormat::F32:
                // The word carries the bits of the float, not its value: 0x3F800000 must become
                // 1.0, where a numeric cast would give 1065353216.
                write_planes<float>(output_, words_, block_channels, channels_filled, frames_done, n,
                                    [](int32_t w) { return std::bit_cast<float>(w); });
                break;
            default:  // S24 and S32 take the word as it is
                write_planes<int32_t>(output_, words_, block_channels, channels_filled, frames_done, n,
                                      [](int32_t w) { return w; });
                break;
        }

        if (h.flags & flag::kFinalBlock) {
            // A group must close with exactly the stream's channels, else some planes would keep
            // unwritten frames.
            if (channels_filled + block_channels != channel_count_) return fail(layout_mismatch());
            frames_done += n;
            if (!first_group_frames) first_group_frames = n;
            channels_filled = 0;
            in_group = false;
        } else {
            channels_filled += block_channels;
            in_group = true;
        }
        previous_samples = h.block_samples;
        offset += block_len;
    }

    // Refuses an empty packet and one that ends inside a group. Past this point at least one group
    // has closed, so first_group_frames is set.
    if (channels_filled != 0 || frames_done == 0) return fail(layout_mismatch());
    // With groups of 1000 and 500 frames, a trim of 300 leaves 1200; a trim of 1200 is held to
    // 1000 and leaves the second group whole.
    output_.trim(std::min<size_t>(*first_group_frames, packet.trim_start), 0);
    return {};
}

}  // namespace orrisong::audio_format::wavpack

namespace orrisong::audio_format {

// The settings have no influence here; a refusal from create is passed on as it is.
MediaResult<std::unique_ptr<PacketDecoder>> make_wavpack_decoder(const AudioParams& params, const DecoderSettings&) {
    TRY(auto decoder, wavpack::WavPackDecoder::create(params));
    return std::unique_ptr<PacketDecoder>(std::move(decoder));
}

}  // namespace orrisong::audio_format
