/*
 * Reads the AudioSpecificConfig bit by bit and derives channel counts, element lists and speaker
 * masks from channel configurations. parse_audio_specific_config() reads object type, rate and
 * channel configuration, then the core's body, then a trailing SBR extension; since each field's
 * position depends on those before it, the order of reads cannot change. The helpers share one
 * BitReader and ask it for overrun() after a run of reads rather than after each one.
 */
#include "audio_format/aac/audio_specific_config.h"

#include <array>

#include <fmt/format.h>

#include "audio_format/media.h"

namespace orrisong::audio_format::aac {
namespace {

// The position is the index in the bit stream: 3 is 48000, 4 is 44100 and 12 is 7350.
constexpr std::array<uint32_t, 13> kSamplingFrequencies = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                           22050, 16000, 12000, 11025, 8000,  7350};

CodecError invalid(std::string message) { return CodecError{CodecError::Kind::InvalidConfig, std::move(message), 0}; }
CodecError truncated() { return invalid("aac: AudioSpecificConfig is truncated"); }

// Five bits hold types up to 30; 31 announces six more, counted from 32. Type 39 is written as 31
// followed by 7.
uint8_t read_object_type(BitReader& bits) {
    uint32_t type = bits.read(5);
    if (type == object_type::kEscape) type = 32 + bits.read(6);
    return static_cast<uint8_t>(type);
}

// A sampling-frequency index and, for the escape, the rate written after it.
CodecResult<uint32_t> read_rate(BitReader& bits, uint8_t& index) {
    index = static_cast<uint8_t>(bits.read(4));
    if (index == kExplicitRateIndex) {
        uint32_t rate = bits.read(24);
        // Tested before the zero check, so that a cut-off configuration is reported as truncated
        // and not as a rate of 0.
        if (bits.overrun()) return fail(truncated());
        if (rate == 0) return fail(invalid("aac: AudioSpecificConfig states a sample rate of 0"));
        return rate;
    }
    if (bits.overrun()) return fail(truncated());
    uint32_t rate = sampling_frequency(index);
    if (rate == 0) return fail(invalid("aac: reserved sampling frequency index"));
    return rate;
}

// The types whose body read_general_audio_config() can walk through. For types outside this list,
// the parser does not know where the body ends.
bool has_general_audio_config(uint8_t type) {
    switch (type) {
        case 1: case 2: case 3: case 4: case 6: case 7:
        case 17: case 19: case 20: case 21: case 22: case 23:
            return true;
        default:
            return false;
    }
}

bool has_error_protection_config(uint8_t type) { return type == 17 || (type >= 19 && type <= 27) || type == 39; }

// GASpecificConfig: the frame length and, for channel configuration 0, the program config element.
CodecResult<void> read_general_audio_config(BitReader& bits, AudioSpecificConfig& config) {
    config.frame_length = bits.read_flag() ? 960 : 1024;
    if (bits.read_flag()) bits.skip(14);  // core coder delay
    bool extension = bits.read_flag();
    // The program config element stands in the middle of the body, so it must be parsed here for
    // the later fields to line up.
    if (config.channel_config == 0) {
        uint8_t tag = static_cast<uint8_t>(bits.read(4));
        TRY(ProgramConfig program, parse_program_config(bits, tag));
        config.program_config = std::move(program);
    }
    // The core's type decides the layout; under an explicit SBR signal, object_type would be 5 or
    // 29.
    const uint8_t type = config.core_object_type;
    if (type == 6 || type == 20) bits.skip(3);  // layer number
    // With the extension flag set, type 22 skips 16 + 1 bits, type 17 skips 3 + 1, and type 2 just
    // the last one.
    if (extension) {
        if (type == object_type::kErBsac) bits.skip(5 + 11);  // sub-frames, layer length
        if (type == 17 || type == 19 || type == 20 || type == 23) bits.skip(3);  // resilience flags
        bits.skip(1);  // extension flag 3
    }
    if (bits.overrun()) return fail(truncated());
    return {};
}

// The backward-compatible signalling of SBR (and parametric stereo) after the core's config.
CodecResult<void> read_sync_extension(BitReader& bits, AudioSpecificConfig& config) {
    // 16 bits are the 11-bit sync word and a 5-bit object type. A missing sync word is no error:
    // the configuration simply has no extension, and as nothing is read afterwards, the consumed
    // bits do not matter.
    if (bits.bits_left() < 16 || bits.read(11) != 0x2B7) return {};
    uint8_t extension_type = read_object_type(bits);
    if (extension_type == object_type::kSbr) {
        if (bits.read_flag()) {
            uint8_t index = 0;
            TRY(uint32_t rate, read_rate(bits, index));
            // For example, a core at 22050 Hz with extension index 4 gives an extension_rate of
            // 44100.
            config.sbr = true;
            config.extension_rate = rate;
            // A second sync word of 11 bits and one flag, hence 12. Without them ps stays false.
            if (bits.bits_left() >= 12 && bits.read(11) == 0x548) config.ps = bits.read_flag();
        }
    } else if (extension_type == object_type::kErBsac) {
        if (bits.read_flag()) {
            uint8_t index = 0;
            TRY(uint32_t rate, read_rate(bits, index));
            config.sbr = true;
            config.extension_rate = rate;
        }
        bits.skip(4);  // extension channel configuration
    }
    if (bits.overrun()) return fail(truncated());
    return {};
}

}  // namespace

std::string CodecError::describe() const {
    const char* name = "invalid data";
    switch (kind) {
        case Kind::EmptyInput: name = "empty input"; break;
        case Kind::InvalidConfig: name = "invalid config"; break;
        case Kind::Unsupported: name = "unsupported"; break;
        case Kind::InvalidData: break;
    }
    // A code of 0 marks a refusal made by this layer, so only the name is printed.
    return code == 0 ? std::string(name) : fmt::format("{} ({})", name, code);
}

// Configuration 6 gives 1 low-frequency, 1 + 2 front and 2 back channels: 6.
uint32_t ElementList::channel_count() const {
    uint32_t count = lfe_count;
    for (const auto* group : {&front, &side, &back})
        for (const ChannelElement& e : *group) count += e.is_pair ? 2 : 1;
    return count;
}

uint32_t sampling_frequency(uint8_t index) {
    return index < kSamplingFrequencies.size() ? kSamplingFrequencies[index] : 0;
}

uint8_t sampling_frequency_index(uint32_t rate) {
    for (uint8_t i = 0; i < kSamplingFrequencies.size(); ++i)
        if (kSamplingFrequencies[i] == rate) return i;
    // Lower bounds of each index's range for rates outside the table.
    constexpr std::array<uint32_t, 11> kLowerBounds = {92017, 75132, 55426, 46009, 37566, 27713,
                                                       23004, 18783, 13856, 11502, 9391};
    // The bounds fall, so the first one not above the rate wins: 47000 passes 46009 and gets index
    // 3, the index of 48000. Rates under 9391 get 11, and index 12 comes only from an exact 7350.
    for (uint8_t i = 0; i < kLowerBounds.size(); ++i)
        if (rate >= kLowerBounds[i]) return i;
    return 11;
}

CodecResult<ProgramConfig> parse_program_config(BitReader& bits, uint8_t instance_tag) {
    ProgramConfig program;
    program.instance_tag = instance_tag;
    program.object_type = static_cast<uint8_t>(bits.read(2));
    program.sampling_index = static_cast<uint8_t>(bits.read(4));
    // All the counts precede the lists they describe. Four bits cap each list at 15 elements, so
    // damaged input cannot make the loops below run long, and a single overrun check at the end is
    // enough.
    const uint32_t front = bits.read(4);
    const uint32_t side = bits.read(4);
    const uint32_t back = bits.read(4);
    const uint32_t lfe = bits.read(2);
    const uint32_t assoc_data = bits.read(3);
    const uint32_t coupling = bits.read(4);
    if (bits.read_flag()) bits.skip(4);  // mono mixdown element
    if (bits.read_flag()) bits.skip(4);  // stereo mixdown element
    if (bits.read_flag()) bits.skip(3);  // matrix mixdown index, pseudo surround
    auto read_elements = [&](uint32_t count, std::vector<ChannelElement>& out) {
        for (uint32_t i = 0; i < count; ++i) {
            ChannelElement e;
            e.is_pair = bits.read_flag();
            e.tag = static_cast<uint8_t>(bits.read(4));
            out.push_back(e);
        }
    };
    read_elements(front, program.elements.front);
    read_elements(side, program.elements.side);
    read_elements(back, program.elements.back);
    program.elements.lfe_count = static_cast<uint8_t>(lfe);
    // Low-frequency and data elements are a 4-bit tag each, coupling elements a flag and a tag.
    // One low-frequency and two coupling elements make 4 + 10 = 14 bits.
    bits.skip(4 * lfe + 4 * assoc_data + 5 * coupling);
    // The comment's length byte starts on a byte boundary; it counts bytes, so at most 255 are
    // skipped.
    bits.align();
    bits.skip(8 * size_t(bits.read(8)));  // comment field
    if (bits.overrun()) return fail(invalid("aac: program config element is truncated"));
    return program;
}

CodecResult<AudioSpecificConfig> parse_audio_specific_config(std::span<const uint8_t> bytes) {
    BitReader bits(bytes);
    AudioSpecificConfig config;
    config.object_type = read_object_type(bits);
    TRY(config.core_rate, read_rate(bits, config.sampling_index));
    // Stands unless SBR signalling below replaces it.
    config.extension_rate = config.core_rate;
    config.channel_config = static_cast<uint8_t>(bits.read(4));
    config.core_object_type = config.object_type;
    // Types 5 and 29 wrap the real core: the extension rate and then the core's type follow. Type
    // 5, index 7, channels 2, index 4, type 2 reads as an AAC-LC core at 22050 Hz with SBR output
    // at 44100. The second index is dropped, so sampling_index keeps describing the core rate.
    if (config.object_type == object_type::kSbr || config.object_type == object_type::kPs) {
        config.sbr = true;
        config.ps = config.object_type == object_type::kPs;
        uint8_t index = 0;
        TRY(config.extension_rate, read_rate(bits, index));
        config.core_object_type = read_object_type(bits);
        if (config.core_object_type == object_type::kErBsac) bits.skip(4);  // extension channel configuration
    }
    if (bits.overrun()) return fail(truncated());
    if (config.object_type == 0) return fail(invalid("aac: AudioSpecificConfig has no object type"));

    // True once the reader stands right after the core's configuration. Only there does looking
    // for the sync word make sense; elsewhere, bits of an unread structure could pass for it.
    bool readable_to_end = false;
    if (has_general_audio_config(config.core_object_type)) {
        TRY_VOID(read_general_audio_config(bits, config));
        readable_to_end = true;
    } else if (config.core_object_type == object_type::kErAacEld) {
        config.frame_length = bits.read_flag() ? 480 : 512;
        bits.skip(3);  // resilience flags
        // Low-delay SBR runs at the core rate; what follows it is not needed here.
        config.sbr = bits.read_flag();
        if (bits.overrun()) return fail(truncated());
    }
    if (readable_to_end && has_error_protection_config(config.core_object_type)) {
        // Values 2 and 3 bring a further structure that is not parsed here, so the search for the
        // extension is given up.
        uint32_t protection = bits.read(2);
        if (protection == 2 || protection == 3) readable_to_end = false;  // its own config follows
    }
    // An explicit SBR signal has already set the rate and flags, and is not overridden.
    if (readable_to_end && !config.sbr) TRY_VOID(read_sync_extension(bits, config));
    // Everything is kept, including parts skipped above, because the codec reads the configuration
    // for itself.
    config.bytes.assign(bytes.begin(), bytes.end());
    return config;
}

std::optional<ElementList> standard_element_list(uint8_t channel_config) {
    // Tags are left at 0, as a channel configuration number carries none.
    const ChannelElement single{false, 0};
    const ChannelElement pair{true, 0};
    ElementList list;
    switch (channel_config) {
        case 1: list.front = {single}; break;
        case 2: list.front = {pair}; break;
        case 3: list.front = {single, pair}; break;
        case 4: list.front = {single, pair}; list.back = {single}; break;
        case 5: list.front = {single, pair}; list.back = {pair}; break;
        case 6: list.front = {single, pair}; list.back = {pair}; list.lfe_count = 1; break;
        // Front 1 + 2 + 2, back 2 and one low-frequency channel make 8, the count that
        // channel_config_count() gives for 7.
        case 7: list.front = {single, pair, pair}; list.back = {pair}; list.lfe_count = 1; break;
        case 11: list.front = {single, pair}; list.back = {pair, single}; list.lfe_count = 1; break;
        case 12: list.front = {single, pair}; list.side = {pair}; list.back = {pair}; list.lfe_count = 1; break;
        default: return std::nullopt;
    }
    return list;
}

// The number equals the count only up to 6. Configurations 13 and 14 have a count here although
// standard_element_list() gives them no list. AacCodec::create() takes 0 as a reason to leave the
// layout unset.
uint32_t channel_config_count(uint8_t channel_config) {
    switch (channel_config) {
        case 1: case 2: case 3: case 4: case 5: case 6: return channel_config;
        case 7: return 8;
        case 11: return 7;
        case 12: return 8;
        case 13: return 24;
        case 14: return 8;
        default: return 0;
    }
}

SpeakerMask element_list_speakers(const ElementList& elements) {
    SpeakerMask result;
    // Counted from the elements and not from the mask, so that those without a position are
    // included.
    result.channel_count = elements.channel_count();
    // Each group's singles and pairs take these positions in turn; further ones have none.
    auto place = [&](const std::vector<ChannelElement>& group, std::initializer_list<uint32_t> singles,
                     std::initializer_list<uint32_t> pairs) {
        // Singles and pairs advance separately, so their order relative to each other does not
        // matter: in configuration 11, the back pair takes back left and right and the single
        // after it back centre.
        auto next_single = singles.begin();
        auto next_pair = pairs.begin();
        for (const ChannelElement& e : group) {
            if (e.is_pair && next_pair != pairs.end()) result.mask |= *next_pair++;
            if (!e.is_pair && next_single != singles.end()) result.mask |= *next_single++;
        }
    };
    // Configuration 7 fills the centre and both front pairs, which with the back pair and the
    // low-frequency bit sets 8 bits for 8 channels.
    place(elements.front, {speaker::kFrontCentre},
          {speaker::kFrontLeft | speaker::kFrontRight, speaker::kFrontLeftCentre | speaker::kFrontRightCentre});
    // A single element at the side has no position and adds only to the count.
    place(elements.side, {}, {speaker::kSideLeft | speaker::kSideRight});
    place(elements.back, {speaker::kBackCentre}, {speaker::kBackLeft | speaker::kBackRight});
    if (elements.lfe_count > 0) result.mask |= speaker::kLowFrequency;
    return result;
}

}  // namespace orrisong::audio_format::aac
