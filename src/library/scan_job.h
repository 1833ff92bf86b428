// A scan's work order: the paths the user opened, in order, and what the App needs to put the
// result back in request order (the id), to drop it after the queue was cleared (the epoch) and to
// start its first track (play). A scan thread owns its job and answers with LibraryEvent::ScanDone
// carrying the same id, epoch and flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skiffdeck::library {

struct ScanJob {
    std::vector<std::string> paths;
    uint64_t id = 0;     // jobs are applied in increasing id order
    uint64_t epoch = 0;  // the App's scan epoch when the job was made
    bool play = false;   // start the first track found when nothing is playing
};

}  // namespace skiffdeck::library
