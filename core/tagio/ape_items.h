// Our own reading of a file's APEv2 (or APEv1) tag, item by item in file order with duplicate keys
// kept: the audio tag library's item map is ordered by key and keeps one item per key, while cover
// pictures and the rating must come from the first raw item of a key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_format/buffered_source.h"
#include "tagio/file_tags.h"

namespace orrisong::tagio {

struct ApeItem {
    enum class Kind : uint8_t { Text, Binary, Locator };
    std::string key;  // as found
    Kind kind = Kind::Text;
    std::vector<uint8_t> value;
};

// A tag larger than this is refused rather than read into memory.
inline constexpr uint32_t kMaxApeTagLen = 64u << 20;

// The items of the APE tag that ends the file, or that ends right before a closing ID3v1 tag.
// None when there is no tag; Decode "ape: malformed tag" when the footer or an item does not fit,
// Limit "ape: tag too large" past kMaxApeTagLen; read failures pass through.
audio_format::MediaResult<std::optional<std::vector<ApeItem>>> read_ape_items(audio_format::BufferedSource& source);

// The item keys that name a picture; a picture found under a key has the key's position as its type.
inline constexpr std::array<std::string_view, 21> kApeCoverKeys = {
    "Cover Art (Other)",          "Cover Art (Png Icon)",      "Cover Art (Icon)",
    "Cover Art (Front)",          "Cover Art (Back)",          "Cover Art (Leaflet)",
    "Cover Art (Media)",          "Cover Art (Lead Artist)",   "Cover Art (Artist)",
    "Cover Art (Conductor)",      "Cover Art (Band)",          "Cover Art (Composer)",
    "Cover Art (Lyricist)",       "Cover Art (Recording Location)", "Cover Art (During Recording)",
    "Cover Art (During Performance)", "Cover Art (Video Capture)", "Cover Art (Fish)",
    "Cover Art (Illustration)",   "Cover Art (Band Logotype)", "Cover Art (Publisher Logotype)",
};

// An APE cover item's value: a description ended by a 0x00 byte, then the image bytes. None when
// there is no 0x00 byte or no image after it.
std::optional<TagPicture> decode_ape_cover(std::span<const uint8_t> value, uint8_t picture_type);

// What the raw items add to an APE tag read by the library: a Rating item from the first "RATING"
// item when its value is text (replacing any Rating item), and the pictures of the cover keys (the
// first raw item of each key, front covers first) after the pictures already there.
void apply_raw_ape_items(const std::vector<ApeItem>& items, FileTag& tag);

}  // namespace orrisong::tagio
