// What a DSD stream's header says about its channels and length, in the playback stream's terms:
// the speaker layout of the converted PCM and the duration.
//
// DFF files name their channels with CHNL ids ("SLFT", "SRGT", "C   ", "LFE ", "LS  ", "RS  ", and
// the "MLFT"/"MRGT" pair); DSF files carry a channel type, of which only type 5 with four channels
// (front left, front right, centre, LFE) departs from the default layout for its channel count.
//
// Thread: any; plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "audio_format/dsd/parser.h"
#include "playback/channels.h"

namespace orrisong::playback {

using audio_format::dsd::DsdContainer;

// Maps the id at the front of `ids` to its speaker and drops it from the span. Nothing at the end
// of the ids; nothing, with `failed` set, for an id outside the table.
std::optional<SpeakerPosition> next_channel_id(std::span<const uint32_t>& ids, bool& failed);

// The layout of the converted PCM: the DFF ids in order when every one of them maps and there is one
// per channel (and more than one channel); DSF type 5 with four channels; otherwise the default
// layout for the channel count.
SpeakerLayout dsd_source_layout(const audio_format::dsd::DsdStreamInfo& info, DsdContainer container);

// floor(sample_count x 1000 / sample_rate), exact for every 64-bit sample count; 0 for a rate of 0.
uint64_t dsd_duration_ms(const audio_format::dsd::DsdStreamInfo& info);

}  // namespace orrisong::playback
