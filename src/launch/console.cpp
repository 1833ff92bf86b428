/*
 * Sets up the standard streams at start, writes text to them and flushes them before the process
 * ends.
 */
#include "launch/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"

namespace skiffdeck {

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means the descriptor is closed; an open one is left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken: this one, as the lower ones are open by now.
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

void init_logging() { orrisong::log::init(); }

namespace {

void print_to(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    // Clears the error flag a failed write leaves on the stream.
    std::clearerr(stream);
}

}  // namespace

void print_out(std::string_view text) { print_to(stdout, text); }

void print_err(std::string_view text) { print_to(stderr, text); }

void flush_output() {
    std::fflush(stdout);
    std::fflush(stderr);
}

void exit_process(int code) {
    flush_output();
    // _Exit runs no static destructors or atexit handlers and need not flush stdio, hence the
    // flush first.
    std::_Exit(code);
}

int report_exit(const orrisong::Status& result) {
    if (result) return 0;
    print_err("Error: " + result.error().text() + "\n");
    return 1;
}

}  // namespace skiffdeck
