/*
 * Maps device sample formats to their display names and to the bytes a sample takes in the device
 * buffer, from which buffer sizes and frame counts are worked out.
 */
#include "sys/audio/audio_device.h"

namespace skiffdeck::sys {

std::string_view sample_format_name(DeviceSampleFormat format) {
    static constexpr std::string_view kNames[] = {"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
                                                  "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
    static_assert(std::size(kNames) == kDeviceSampleFormatCount);
    // The enum value is the index, so the table must keep the enum's order; the assertion above
    // checks the count but not the order.
    return kNames[static_cast<size_t>(format)];
}

size_t sample_format_bytes(DeviceSampleFormat format) {
    switch (format) {
        case DeviceSampleFormat::I8:
        case DeviceSampleFormat::U8:
        case DeviceSampleFormat::DsdU8: return 1;
        case DeviceSampleFormat::I16:
        case DeviceSampleFormat::U16:
        case DeviceSampleFormat::DsdU16: return 2;
        case DeviceSampleFormat::I24:
        case DeviceSampleFormat::U24:
        case DeviceSampleFormat::I32:
        case DeviceSampleFormat::U32:
        case DeviceSampleFormat::F32:
        case DeviceSampleFormat::DsdU32: return 4;
        case DeviceSampleFormat::I64:
        case DeviceSampleFormat::U64:
        case DeviceSampleFormat::F64: return 8;
    }
    // Reached only by a value outside the enumerators.
    return 4;
}

}  // namespace skiffdeck::sys
