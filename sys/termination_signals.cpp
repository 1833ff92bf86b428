#include "sys/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include "common/log.h"
#include "common/thread.h"

namespace skiffdeck::sys {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::string_view kSignalsTarget = "orrisong_skiffdeck";
constexpr unsigned char kStop = 0;  // the destructor's byte; signal numbers are never 0

// The handler's only state: where it writes the signal's number. -1 while no watch lives.
std::atomic<int> g_signal_write_fd{-1};

extern "C" void record_signal(int signal_number) {
    const int saved = errno;
    const int fd = g_signal_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        (void)!::write(fd, &byte, 1);  // a full pipe already holds a request
    }
    errno = saved;
}

std::string os_error(int error_number) { return std::string(std::strerror(error_number)); }

}  // namespace

std::string signal_name(int signal_number) {
    switch (signal_number) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return std::to_string(signal_number);
    }
}

orrisong::Result<std::unique_ptr<TerminationWatch>> TerminationWatch::start(OnSignal on_signal,
                                                                           std::chrono::milliseconds grace) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return orrisong::fail(os_error(errno));
    // The thread blocks on the read end; only the handler's writes must never block.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<TerminationWatch> watch(new TerminationWatch(fds[0], fds[1]));
    try {
        watch->thread_ = orrisong::spawn_named("skiffdeck-signals", [w = watch.get(), on_signal = std::move(on_signal), grace] {
            w->watch(on_signal, grace);
        });
    } catch (const std::system_error& e) {
        return orrisong::fail(std::string(e.what()));
    }
    g_signal_write_fd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next one takes the default action. SA_RESTART: system calls interrupted on
    // the thread that takes the signal go on.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (int signal_number : kSignals) {
        // A hang-up ignored by whoever started the player (nohup) is left so: the player outlives
        // its terminal, as asked.
        struct sigaction before {};
        if (signal_number == SIGHUP && ::sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal_number, &action, nullptr) != 0) return orrisong::fail(os_error(errno));
        watch->watched_.push_back(signal_number);
    }
    return watch;
}

TerminationWatch::~TerminationWatch() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal_number : watched_) ::sigaction(signal_number, &action, nullptr);
    g_signal_write_fd.store(-1);
    if (thread_.joinable()) {
        (void)!::write(write_fd_, &kStop, 1);
        thread_.join();
    }
    ::close(read_fd_);
    ::close(write_fd_);
}

void TerminationWatch::watch(const OnSignal& on_signal, std::chrono::milliseconds grace) {
    unsigned char byte = 0;
    while (true) {
        const ssize_t n = ::read(read_fd_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || byte == kStop) return;
        break;
    }
    const int signal_number = byte;
    if (on_signal) on_signal(signal_number);
    // The handler is gone (SA_RESETHAND). The close has `grace` to end the watch; past it, the
    // signal takes its default action after all.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{read_fd_, POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled > 0) return;  // the destructor's stop byte: the close went through
        break;
    }
    orrisong::log::warn(kSignalsTarget, "not closed in time after a termination signal; ending now",
                        {{"signal", signal_name(signal_number)}});
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    ::kill(::getpid(), signal_number);
}

}  // namespace skiffdeck::sys
