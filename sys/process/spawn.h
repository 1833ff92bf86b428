// Starting another program: never through a shell, with only standard input, output and error
// passed on (every other descriptor is closed in the child), SIGPIPE back at its default and no
// signal blocked.
//
// Any thread may call it. The caller owns the child: it reaps it, or ends soon after.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace skiffdeck::sys {

struct SpawnOptions {
    bool null_stdin = true;  // standard input from /dev/null; output and error are inherited
};

// Starts `program` (a path; no search in PATH) with `args` after argv[0] (which is the program
// itself). Fails with the system's error text: "No such file or directory (os error 2)".
orrisong::Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& args,
                                      SpawnOptions options = {});

}  // namespace skiffdeck::sys
