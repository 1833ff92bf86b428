// The parts of a file's name that the engine and the player decide by: the final component of a
// path, its extension and its stem. Paths are bytes: only '/' separates components (a '\' is an
// ordinary character in a Linux file name).
//
// Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orrisong {

// The final component as the path names it: trailing separators and "." components do not count,
// so "music/a.flac/" and "music/a.flac/." both name "a.flac". Empty when nothing is left ("/", "").
std::string_view file_name(std::string_view path);

// The text after the last dot of the file name, as written. None when the name is empty or "..",
// has no dot, has its only dot in first place (".flac" has no extension), or when the extension is
// not UTF-8. A name ending in a dot gives the empty extension.
std::optional<std::string_view> file_extension(std::string_view path);

// The extension lower-cased (ASCII letters only; the extensions the engine knows are ASCII).
std::optional<std::string> lower_file_extension(std::string_view path);

// Whether the path's extension is `extension` (lower case ASCII) in any letter case.
bool has_extension(std::string_view path, std::string_view extension);

// The file name without its last dot and what follows; the whole name when it has no dot past its
// first character, and for "..". The stem does not depend on the extension being UTF-8.
std::string_view file_stem(std::string_view path);

}  // namespace orrisong
