// The running program's own executable.
#pragma once

#include <string>

#include "common/result.h"

namespace skiffdeck::sys {

// The path of the running executable as text, with every link resolved. Errors: the system's, when
// the path cannot be found or resolved ("No such file or directory (os error 2)"); "<path> is not
// valid Unicode" when the path is not UTF-8 text, since it goes into UTF-8 files and messages.
orrisong::Result<std::string> plain_exe_path();

}  // namespace skiffdeck::sys
