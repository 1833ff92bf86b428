// The native open-files dialog: the desktop's own dialog program (zenity, else kdialog), started
// without a shell and with no descriptor of the player but the standard ones, its answer read from
// its standard output.
//
// Blocks the calling thread until the dialog closes (calling the request's while_open meanwhile);
// any thread may call it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sys/environment.h"

namespace skiffdeck::sys {

struct FileDialogRequest {
    std::string title;
    std::string filter_name;              // the one filter's name
    std::vector<std::string> extensions;  // without the dot, in the order offered
    // When set, called every 100 ms or so while the dialog is open; answering false closes the dialog
    // there, as if cancelled.
    std::function<bool()> while_open;
};

// The error text of a dialog call on a machine with neither program.
inline constexpr std::string_view kNoDialogProgram = "no open-files dialog program (zenity or kdialog) found";

// The chosen paths (several may be chosen), or none when the user cancelled. Fails with
// kNoDialogProgram when neither is installed, or with the system's error text when the program
// cannot be started.
orrisong::Result<std::optional<std::vector<std::string>>> open_files_dialog(
    const FileDialogRequest& request, const EnvLookup& env = process_environment());

// The arguments given to each program, and how its answer is split (exposed for tests).
std::vector<std::string> zenity_args(const FileDialogRequest& request);
std::vector<std::string> kdialog_args(const FileDialogRequest& request);
std::vector<std::string> split_zenity_answer(const std::string& output);
std::vector<std::string> split_kdialog_answer(const std::string& output);

}  // namespace skiffdeck::sys
