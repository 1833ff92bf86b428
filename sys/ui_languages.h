// The user's preferred interface languages, as the locale settings name them.
#pragma once

#include <string>
#include <vector>

#include "sys/environment.h"

namespace skiffdeck::sys {

// Language names in the user's order of preference ("pt_BR", "de_AT.UTF-8", "C"): each entry of the
// colon-separated $LANGUAGE, then the locale that messages use, which is the first of $LC_ALL,
// $LC_MESSAGES and $LANG that is set and not empty. As for the desktop's other programs, $LANGUAGE
// counts only outside the C locale: when that locale is "C" or "POSIX", or none of the three is set,
// it is ignored; and a "C" or "POSIX" entry in it ends the list there. Empty entries are left out;
// the list may be empty.
std::vector<std::string> preferred_ui_languages(const EnvLookup& env = process_environment());

}  // namespace skiffdeck::sys
