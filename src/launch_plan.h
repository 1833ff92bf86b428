// What the launch hands to the window run: the files to open, the restart state, the claimed
// single-instance server and the start instant.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ipc/server.h"
#include "restart.h"

namespace skiffdeck {

struct LaunchPlan {
    std::vector<std::string> paths;           // the launch files, in order (opened to play)
    std::optional<Resume> resume;             // the restart state taken over, if any
    std::optional<ipc::IpcServer> server;     // present when this process holds the single-instance socket
    bool restart_lost = false;                // a restart whose state was lost
    std::chrono::steady_clock::time_point start_instant;  // taken right after the logging set-up
};

}  // namespace skiffdeck
