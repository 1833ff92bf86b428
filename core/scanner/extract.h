// Which files found by a folder walk or named in a playlist become playable items.
//
// is_indexable decides by the file name's extension (lower-cased) and, for WavPack, Monkey's Audio
// and Ogg names, by a look at the content: WavPack and Monkey's Audio files must pass the engine's own
// support checks, and Ogg files must not hold a Speex stream, which nothing here decodes. Only "wv",
// "ape", "ogg" and "oga" files are opened; every other answer comes from the name alone.
//
// It never fails: a name without a usable extension is refused, and a file whose content cannot be
// judged (cannot be opened, no type recognised) is kept. Files refused by content are logged at INFO
// under "orrisong_core::scanner::extract" with the path and the reason (field `codec`).
//
// Stateless; the scan threads call it concurrently. Paths are bytes (a '\' is no separator).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orrisong::scanner {

inline constexpr std::string_view kExtractTarget = "orrisong_core::scanner::extract";

bool is_indexable(const std::string& path);

// The tag library's guess from the first bytes of an Ogg-named file: true only when it finds a
// Speex stream. A file that cannot be opened or read gives false.
bool ogg_file_holds_speex(const std::string& path);

}  // namespace orrisong::scanner
