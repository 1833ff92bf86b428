// The launch sequence: what an ordinary launch does between the command line and the window. It
// settles the launch files and their mode, waits for a file-manager drop under "-Embedding", waits
// for a predecessor that restarted the player, takes over a restart state, and then decides through
// the per-user socket whether this process hands its files to the running player and ends,
// becomes the single instance (claims the socket and will serve it), or runs without a socket.
//
// Runs once, on the main thread. Threads it starts: "skiffdeck-com" (joined before it goes on) and
// one "skiffdeck-ipc-send" per hand-off attempt (owned by the attempt, which waits a moment for it
// when dropped; one given up on is left running once the decision is made, and its late report
// goes nowhere). Every
// wait has an absolute deadline on the monotonic clock, but the one for the verb server's ready
// report.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "common/result.h"
#include "ipc/client.h"
#include "ipc/protocol.h"
#include "ipc/server.h"
#include "launch/command_line.h"
#include "launch/drop_verb.h"
#include "launch/launch_plan.h"

namespace skiffdeck {


// The time limits of the sequence (tests shorten them).
struct LaunchLimits {
    std::chrono::milliseconds verb_selection{30000};     // for the first drop after the server is ready
    std::chrono::milliseconds verb_drain{2000};          // later drops discarded, from the first one
    std::chrono::milliseconds previous_instance{10000};  // for the process named by --after-pid to end
    std::chrono::milliseconds previous_instance_poll{20};
    std::chrono::milliseconds restart_claim{10000};      // claims of a launch with a restart state
    std::chrono::milliseconds hand_off{30000};           // hand-offs and claims of any other launch
    std::chrono::milliseconds hand_off_report{3000};     // for one attempt's report
    std::chrono::milliseconds retry_pause{100};          // between claims that found the socket held
};

// What the sequence starts and calls; the defaults are the real ones.
struct LaunchServices {
    std::function<orrisong::Result<ClaimedSocket, orrisong::IoError>()> claim_single_instance;
    std::function<orrisong::Result<std::string, orrisong::IoError>()> socket_name;
    std::function<orrisong::Result<ipc::HandOffAttempt, orrisong::IoError>(std::string name, std::string message)>
        start_hand_off;
    drop_verb::VerbServer serve_verb_classes;
    // Makes a launch path absolute (without touching the file system); empty when it cannot.
    std::function<std::string(std::string_view)> absolute_path;
    std::filesystem::path temporary_folder;  // where restart states are taken from
    LaunchLimits limits;
};

LaunchServices default_launch_services();

// The hand-off messages for the launch files and mode (see ipc/protocol.h): one, or several when
// the files do not fit one message, the first with `mode` and the others Enqueue, none equal to an
// earlier one (the player would take it for a repeat and drop it). Each path is made
// absolute ("." and repeated "/" dropped, ".." kept; a path that cannot be made absolute is sent as
// it is); an empty path names no file and is left out. InvalidInput "<path> cannot be handed over"
// for a path that holds a NUL byte or is too long for a message of its own.
orrisong::Result<std::vector<std::string>, orrisong::IoError> build_hand_off_messages(
    std::span<const std::string> paths, ipc::OpenMode mode,
    const std::function<std::string(std::string_view)>& absolute_path);

// Under "-Embedding": serves the drop verbs and waits for a selection. None: the launch ends (its
// WARNs are logged here).
std::optional<ipc::IncomingFiles> wait_for_verb_selection(const LaunchServices& services);

// Returns once the process `pid` has ended, or after the limit with WARN "the previous Skiffdeck is
// still running".
void wait_for_previous_instance(uint32_t pid, const LaunchLimits& limits);

// A launch with a restart state: claims the socket, retrying while the old player still holds it;
// none (with a WARN) when it cannot.
std::optional<ClaimedSocket> claim_for_restart(const LaunchServices& services);

// Any other launch: hands the files to the running player, else claims the socket. Files that
// cannot be handed over never start a second player beside one that listens: the launch then ends.
// An attempt given up on still counts when its "ok" comes late: once the claim succeeds, the launch
// waits up to the report limit for the answers still owed, and one that says the files were taken
// ends it (the player that hung and then closed passes them on), so that they are not played twice.
struct SingleInstanceOutcome {
    bool ends = false;                     // handed over, or gave up: the process ends with 0
    std::optional<ClaimedSocket> socket;  // claimed (when it does not end)
};
SingleInstanceOutcome hand_off_or_claim(std::span<const std::string> paths, ipc::OpenMode mode,
                                        const LaunchServices& services);

// The whole sequence. None: this launch ends here with exit code 0 (files handed over, nothing
// dropped, or given up).
std::optional<LaunchPlan> run_launch_sequence(const CommandLine& command_line,
                                              std::chrono::steady_clock::time_point start_instant,
                                              const LaunchServices& services);

}  // namespace skiffdeck
