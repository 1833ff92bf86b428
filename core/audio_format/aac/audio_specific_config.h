// Our reading of AAC's configuration structures: the AudioSpecificConfig (the MP4 track's codec
// extra data), the program config element (PCE) it or a packet may carry, the standard element
// lists of the channel configurations, and the speaker positions of an element list.
//
// Only what the engine decides on is read: object types, rates, SBR and parametric-stereo
// signalling (explicit, object type 5 or 29, and the backward-compatible extension after the
// core's config), the channel configuration, the frame length and the PCE. Spectral decoding
// is the codec's (aac_codec.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_format/aac/bit_reader.h"
#include "common/result.h"

namespace orrisong::audio_format::aac {

// Why the codec layer refused a configuration or an access unit.
struct CodecError {
    enum class Kind : uint8_t {
        EmptyInput,     // an access unit without payload
        InvalidConfig,  // a configuration that cannot be read
        Unsupported,    // a configuration or feature the codec does not decode
        InvalidData,    // a damaged access unit
    };
    Kind kind = Kind::InvalidData;
    std::string message;
    int code = 0;  // the decoding library's own error code; 0 for refusals of ours

    // The kind and code, for logs ("invalid data (-1094995529)").
    std::string describe() const;
};

template <class T>
using CodecResult = Result<T, CodecError>;

namespace object_type {
inline constexpr uint8_t kAacMain = 1;
inline constexpr uint8_t kAacLc = 2;
inline constexpr uint8_t kSbr = 5;
inline constexpr uint8_t kErBsac = 22;
inline constexpr uint8_t kPs = 29;
inline constexpr uint8_t kEscape = 31;
inline constexpr uint8_t kErAacEld = 39;
}  // namespace object_type

inline constexpr uint8_t kExplicitRateIndex = 15;

struct ChannelElement {
    bool is_pair = false;  // a channel pair element (two channels), else a single channel element
    uint8_t tag = 0;
};

// The channel elements of a program, grouped by where they play.
struct ElementList {
    std::vector<ChannelElement> front;
    std::vector<ChannelElement> side;
    std::vector<ChannelElement> back;
    uint8_t lfe_count = 0;

    // Two per pair, one per single element, one per low-frequency element.
    uint32_t channel_count() const;
};

struct ProgramConfig {
    uint8_t instance_tag = 0;
    uint8_t object_type = 0;
    uint8_t sampling_index = 0;
    ElementList elements;
};

struct AudioSpecificConfig {
    uint8_t object_type = 0;       // as first signalled: 5 or 29 for explicit SBR or parametric stereo
    uint8_t core_object_type = 0;  // the core coder under an explicit SBR signal, else object_type
    uint8_t sampling_index = 0;    // 15 when the rate is written out
    uint32_t core_rate = 0;
    uint32_t extension_rate = 0;   // the SBR output rate when SBR is signalled, else core_rate
    bool sbr = false;
    bool ps = false;
    uint8_t channel_config = 0;
    uint16_t frame_length = 1024;  // samples per frame of the core coder
    std::optional<ProgramConfig> program_config;
    // The bytes it was read from, handed to the codec as they stand; empty for a made-up config.
    std::vector<uint8_t> bytes;
};

CodecResult<AudioSpecificConfig> parse_audio_specific_config(std::span<const uint8_t> bytes);

// Reads the body of a program config element: everything after its 4-bit instance tag. Its byte
// alignment counts from the first byte of the reader's buffer (the config's, or the packet's).
CodecResult<ProgramConfig> parse_program_config(BitReader& bits, uint8_t instance_tag);

// The sampling-frequency index of a rate: the table's own index, or for other rates the index
// whose range holds it.
uint8_t sampling_frequency_index(uint32_t rate);
// The rate of a table index; 0 for the reserved indices 13 and 14 and the escape 15.
uint32_t sampling_frequency(uint8_t index);

// The element lists of channel configurations 1 to 7, 11 and 12; none for the others (0 means a
// PCE decides; 13 and 14 carry height channels that have no place in a position mask).
std::optional<ElementList> standard_element_list(uint8_t channel_config);

// The channel count a channel configuration stands for (0 when unknown).
uint32_t channel_config_count(uint8_t channel_config);

struct SpeakerMask {
    uint32_t mask = 0;
    uint32_t channel_count = 0;
};
// The speaker positions of an element list. Elements without a position of their own (a fourth
// front pair, a second low-frequency element, ...) add channels but no mask bits, so that the
// mask's bit count then falls short of the channel count.
SpeakerMask element_list_speakers(const ElementList& elements);

}  // namespace orrisong::audio_format::aac
