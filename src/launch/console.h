// The process's first steps and its console output: what main does before anything else, text on
// standard output and standard error, and the exit code.
//
// Output that has nowhere to go (a closed stream, a pipe whose reader has gone) is dropped without a
// word and changes no exit code.
#pragma once

#include <string_view>

#include "common/result.h"

namespace skiffdeck {

// First thing in main, before any thread or descriptor exists: SIGPIPE is ignored (a write to a
// closed pipe or socket fails instead of killing the process), and a standard stream the process
// was started without is opened on /dev/null, so that no socket or file opened later takes its
// number and receives the log lines or the printed text.
void prepare_process();

// Installs the process-wide logging: the filter from SPDLOG_LEVEL, else the default one; colours
// unless NO_COLOR is set to a non-empty value. Nothing is logged before it.
void init_logging();

void print_out(std::string_view text);
void print_err(std::string_view text);

// Writes out everything buffered for standard output and standard error (log lines included).
void flush_output();

// Flushes the output and ends the process at once with `code`.
[[noreturn]] void exit_process(int code);

// main's result as the exit code: success gives 0; an error writes "Error: ", its text and a
// newline on standard error and gives 1.
int report_exit(const orrisong::Status& result);

}  // namespace skiffdeck
