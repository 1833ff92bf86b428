// The running program's own executable.
#pragma once

#include <string>

#include "common/result.h"

namespace skiffdeck::sys {

// The path of the running executable as text, with every link resolved. Errors: the system's, when
// the path cannot be found or resolved ("No such file or directory (os error 2)"); "<path> is not
// valid Unicode" when the path is not UTF-8 text, since it goes into UTF-8 files and messages.
orrisong::Result<std::string> plain_exe_path();

// Makes `path` the program's path from now on: the player's window runs in an executable of its own
// that the program starts, and everything that names the program (the desktop entry's check, a
// restart, the update) must name the program the user started, not that one. Call before any other
// thread exists. plain_exe_path applies its Unicode check to it.
void set_program_path(std::string path);

}  // namespace skiffdeck::sys
