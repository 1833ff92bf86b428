// Desktop entries (the freedesktop.org key files under .../applications and the file manager's
// service menus): escaping values for writing, and the reading of the few keys the player looks at.
//
// Writing: a value goes through escape_value ("\\", "\n", "\t", "\r", a leading "\s"); an Exec value
// is first built from quoted arguments (quote_exec_argument) and then escaped like any other value.
// Reading: parse_desktop_entry keeps the raw values of one group; unescape_value and
// split_exec_line undo the two layers.
//
// Pure functions; any thread may call them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace skiffdeck::sys {

inline constexpr std::string_view kDesktopEntryGroup = "Desktop Entry";

// A string value as a key file stores it: backslash, newline, tab and carriage return escaped, and a
// leading space written "\s" so that the reader keeps it.
std::string escape_value(std::string_view text);

// The stored form of a value read back: the escapes above undone; an unknown escape keeps its
// backslash, a backslash at the end stays.
std::string unescape_value(std::string_view raw);

// One argument of an Exec line: in double quotes, with '"', '`', '$' and '\' preceded by a backslash
// and '%' doubled (a lone '%' starts a field code). A newline cannot be written in an Exec line: it
// gives the error "<what> holds a line break and cannot be written into a desktop entry".
orrisong::Result<std::string> quote_exec_argument(std::string_view argument, std::string_view what);

// The arguments of an unescaped Exec value: words split at spaces and tabs outside double quotes,
// quotes removed with their backslash escapes undone, "%%" turned into "%". Field codes such as "%F"
// stay as they are. An unclosed quote gives none.
std::optional<std::vector<std::string>> split_exec_line(std::string_view exec);

// The raw (still escaped) values of the keys of one group of a key file. Comment and empty lines are
// skipped; spaces around "=" are dropped; a key given twice keeps its first value; localised keys keep
// their suffix ("Name[fr]"). None when the group does not occur.
std::optional<std::map<std::string, std::string, std::less<>>> parse_desktop_entry(
    std::string_view text, std::string_view group = kDesktopEntryGroup);

}  // namespace skiffdeck::sys
