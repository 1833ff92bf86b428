// The parts of a file's name that the engine and the player decide by: the final component of a
// path, its extension and its stem. Paths are bytes: only '/' separates components (a '\' is an
// ordinary character in a Linux file name).
//
// Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The path's components: the text between separators, without empty ones (repeated "/") and
// without "." components. ".." is kept: a link may stand before it, and only the file system can
// say where it leads. "/a//./b/" gives {"a", "b"}.
std::vector<std::string_view> path_components(std::string_view path);

// A URL's path with its escapes undone: each "%" followed by two hexadecimal digits becomes that
// byte, everything else stays. The bytes need not be UTF-8 (they are a name as the file system
// holds it), and may hold a NUL, which the caller must refuse before using them as a path.
std::string percent_decode(std::string_view text);

// The path made absolute without touching the file system: a relative path is joined to
// `working_folder`, then repeated "/" and "." components are dropped and ".." is kept; a trailing
// "/" stays. Empty when `path` is empty, or relative with no absolute working folder to join it to.
std::string absolute_path(std::string_view path, std::string_view working_folder);
// The same against the process's working folder (empty when it cannot be read).
std::string absolute_path(std::string_view path);

}  // namespace orrisong
