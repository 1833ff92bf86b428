/*
 * Validates the Opus identification header and derives the channel layout for decoding. The fixed
 * fields are checked first, then the mapping family decides whether the stream counts and mapping
 * table are implied or read from the bytes that follow. For surround layouts the table is
 * rearranged into output order, and the speaker description is chosen to match, so the two must
 * change together.
 */
#include "audio_format/opus/opus_head.h"

#include <array>
#include <cstring>

#include "audio_format/byte_reader.h"

namespace orrisong::audio_format::opus {
namespace {

constexpr size_t kFixedHeaderLen = 19;
constexpr size_t kMappingTableOffset = 21;
constexpr uint8_t kMaxVersion = 15;

// Speaker masks of family 1 for 3 to 8 channels (index C - 3), in our output order.
constexpr std::array<uint32_t, 6> kFamily1Masks = {0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// The header's mapping table is in the Vorbis channel order; output channel i takes the header's
// entry at kVorbisToOutput[C - 3][i].
constexpr std::array<std::array<uint8_t, 8>, 6> kVorbisToOutput = {{
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
}};

// Relies on the caller having refused a count of zero, which would index before the mask table.
// Family 255, and family 1 above eight channels, have no speaker positions here and are described
// by count alone.
Channels channels_for(uint8_t family, uint32_t count) {
    if (family == 0 || family == 1) {
        if (count == 1) return Channels::from_mask(speaker::kFrontCentre);
        if (count == 2) return Channels::from_mask(speaker::kFrontLeft | speaker::kFrontRight);
        if (family == 1 && count <= 8) return Channels::from_mask(kFamily1Masks[count - 3]);
    }
    return Channels::from_count(count);
}

}  // namespace

MediaResult<OpusStreamLayout> read_opus_head(const std::optional<std::vector<uint8_t>>& extra_data) {
    if (!extra_data || extra_data->empty()) return fail(MediaError::decode("opus: missing OpusHead"));
    const std::vector<uint8_t>& head = *extra_data;
    // The length check makes every fixed read below, up to byte 18, stay in bounds.
    if (head.size() < kFixedHeaderLen || std::memcmp(head.data(), "OpusHead", 8) != 0)
        return fail(MediaError::decode("opus: extra data is not an OpusHead"));

    OpusStreamLayout layout;
    layout.version = head[8];
    if (layout.version > kMaxVersion) return fail(MediaError::unsupported("opus: unsupported OpusHead version"));
    layout.channel_count = head[9];
    if (layout.channel_count == 0) return fail(MediaError::decode("opus: OpusHead declares no channels"));
    layout.pre_skip = load_u16le(&head[10]);
    layout.output_gain = static_cast<int16_t>(load_u16le(&head[16]));
    layout.mapping_family = head[18];
    const uint32_t count = layout.channel_count;

    switch (layout.mapping_family) {
        case 0:
            if (count > 2) return fail(MediaError::decode("opus: mapping family 0 allows at most two channels"));
            // Family 0 stores no table: mono is one plain stream, stereo one coupled stream whose
            // two decoded channels map straight through.
            layout.stream_count = 1;
            layout.coupled_count = count == 2 ? 1 : 0;
            layout.mapping = count == 2 ? std::vector<uint8_t>{0, 1} : std::vector<uint8_t>{0};
            break;
        case 1:
        case 255:
            // The table has one byte per channel, so six channels need 21 + 6 = 27 bytes.
            if (head.size() < kMappingTableOffset + count)
                return fail(MediaError::decode("opus: OpusHead channel mapping table is truncated"));
            layout.stream_count = head[19];
            layout.coupled_count = head[20];
            // Coupled streams are counted among the streams, so they can't outnumber them.
            if (layout.stream_count == 0 || layout.coupled_count > layout.stream_count)
                return fail(MediaError::decode("opus: OpusHead declares an impossible stream layout"));
            // Entries are copied unchecked; libopus refuses an out-of-range one when the decoder
            // is created, and takes 255 as a silent channel.
            layout.mapping.assign(head.begin() + kMappingTableOffset, head.begin() + kMappingTableOffset + count);
            break;
        case 2:
        case 3:
            return fail(MediaError::unsupported("opus: ambisonic channel mapping is not supported"));
        default:
            return fail(MediaError::unsupported("opus: unknown channel mapping family"));
    }

    // Mono and stereo have the same order on both sides, and family 255 gives its channels no
    // meaning, so those keep the header's table. For six channels, {0, 4, 1, 2, 3, 5} becomes {0,
    // 1, 4, 5, 2, 3}: output 1 takes entry 2, output 2 takes entry 1, and output 3 takes entry 5.
    if (layout.mapping_family == 1 && count >= 3 && count <= 8) {
        const auto& order = kVorbisToOutput[count - 3];
        std::vector<uint8_t> reordered(count);
        for (uint32_t i = 0; i < count; ++i) reordered[i] = layout.mapping[order[i]];
        layout.mapping = std::move(reordered);
    }
    layout.channels = channels_for(layout.mapping_family, count);
    return layout;
}

}  // namespace orrisong::audio_format::opus
