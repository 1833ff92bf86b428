// Starting another program: never through a shell, with only standard input, output and error
// passed on (every other descriptor is closed in the child), SIGPIPE back at its default and no
// signal blocked.
//
// Any thread may call these. The caller owns the child: it waits for it (wait_for_exit), hands it to
// reap_in_background, or ends soon after.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sys/environment.h"

namespace skiffdeck::sys {

struct SpawnOptions {
    bool null_stdin = true;    // standard input from /dev/null, else inherited
    bool null_stdout = false;  // standard output to /dev/null, else inherited
    bool null_stderr = false;  // standard error to /dev/null, else inherited
    bool search_path = false;  // a program name without "/" is looked up in PATH
};

// Starts `program` with `args` after argv[0] (which is the program itself). Without search_path the
// program is a path. Fails with the system's error text: "No such file or directory (os error 2)".
orrisong::Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& args,
                                      SpawnOptions options = {});

// Waits for the child to end and gives its exit code (128 + the signal number when a signal ended
// it). Fails with the system's error text when the child cannot be waited for.
orrisong::Result<int> wait_for_exit(pid_t pid);

// Waits for the child on a thread of its own, so that it leaves no zombie behind when it ends while
// this process goes on; the caller does not wait. When no thread can be started the child is left to
// be collected when this process ends.
void reap_in_background(pid_t pid);

// The first executable regular file named `name` in the folders of $PATH (empty entries and relative
// folders are passed over), or none.
std::optional<std::string> find_program(std::string_view name, const EnvLookup& env = process_environment());

// What a program wrote on its standard output, and how it ended.
struct ProgramOutput {
    int exit_code = 0;        // as wait_for_exit gives it
    std::string output;       // at most the cap; the rest is read and dropped
    bool truncated = false;   // the program wrote more than the cap
    bool stopped = false;     // while_waiting gave up on it: the program was ended, its output is partial
};

// Where run_for_output reads the program's output: its standard output (standard error then goes to
// /dev/null), or its descriptor 3 (standard output and error are then this process's own, so that
// what it logs lands where this process logs).
enum class OutputOn { StandardOutput, Descriptor3 };

// Runs `program` (a path) with `args`, standard input on /dev/null and the output read through a
// pipe, and waits for it to end; `while_waiting`, when given, is called on this thread every
// kWhileWaitingIntervalMs (and whenever output arrives) until the output ends. When it answers false
// the wait ends there: the program is sent SIGTERM (SIGKILL after kStopGraceMs) and reaped, and the
// result is `stopped`. Fails with the system's error text when it cannot be started or waited for.
inline constexpr int kWhileWaitingIntervalMs = 100;
inline constexpr int kStopGraceMs = 1000;
orrisong::Result<ProgramOutput> run_for_output(const std::string& program, const std::vector<std::string>& args,
                                               size_t max_output_bytes, OutputOn on = OutputOn::StandardOutput,
                                               const std::function<bool()>& while_waiting = {});

}  // namespace skiffdeck::sys
