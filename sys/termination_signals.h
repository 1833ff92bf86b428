// SIGTERM, SIGINT and SIGHUP as requests to close: while a TerminationWatch lives, the first of
// them no longer ends the process at once; its handler only records it, and `on_signal` runs on the
// watch's own thread ("skiffdeck-signals"), where it may take locks and wake the window loop. A
// second signal after that one takes the default action again (the process ends at once), and so
// does the first one itself when the watch is still alive `grace` after it (WARN "not closed in
// time after a termination signal; ending now"): a close that hangs, or a process that never got as
// far as its window, still ends. SIGHUP comes when the terminal the player was started from closes;
// one that the process inherited as ignored (a launch under nohup) stays ignored and is not
// watched.
//
// One watch per process at a time (signal dispositions are process-wide). start() and the
// destructor run on one thread; on_signal runs on the watch's thread, at most once. The destructor
// puts the default actions of the watched signals back, stops the thread and joins it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/result.h"

namespace skiffdeck::sys {

class TerminationWatch {
public:
    using OnSignal = std::function<void(int signal_number)>;

    // Fails with the system's reason when the pipe, the handlers or the thread cannot be set up
    // (the default actions then stay in force).
    static orrisong::Result<std::unique_ptr<TerminationWatch>> start(
        OnSignal on_signal, std::chrono::milliseconds grace = std::chrono::seconds(5));
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    TerminationWatch(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
    void watch(const OnSignal& on_signal, std::chrono::milliseconds grace);

    int read_fd_;
    int write_fd_;
    std::vector<int> watched_;  // the signals whose handler this watch set
    std::thread thread_;
};

// "SIGTERM", "SIGINT", "SIGHUP", or the number as text.
std::string signal_name(int signal_number);

}  // namespace skiffdeck::sys
