// Opening a web address in the user's default browser: `xdg-open` with the address as its one
// argument, found in PATH, started without a shell and with no descriptor beyond the standard three.
// Only "https://" addresses are opened; anything else is refused, so that no outside text can make
// the opener run a file or a command.
//
// Any thread may call it; it does not wait for the browser.
#pragma once

#include <string_view>

#include "common/result.h"

namespace skiffdeck::sys {

// Fails with "web address refused: not https" for other addresses, or with the system's error text
// when xdg-open cannot be started.
orrisong::Status open_web_address(std::string_view address);

}  // namespace skiffdeck::sys
