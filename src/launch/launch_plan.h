// What the launch hands to the window run: the files to open, the restart state, the claimed
// single-instance socket and the start instant.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "launch/restart.h"
#include "sys/local_socket.h"

namespace skiffdeck {

// The single-instance socket a launch claimed: bound and listening, not yet served. The process
// that runs the window serves it (ipc::serve_single_instance); connections made meanwhile wait.
struct ClaimedSocket {
    sys::LocalListener listener;
    std::string name;
};

struct LaunchPlan {
    std::vector<std::string> paths;           // the launch files, in order (opened to play)
    std::optional<Resume> resume;             // the restart state taken over, if any
    std::optional<ClaimedSocket> socket;      // present when this launch holds the single-instance socket
    bool restart_lost = false;                // a restart whose state was lost
    std::chrono::steady_clock::time_point start_instant;  // taken right after the logging set-up
};

}  // namespace skiffdeck
