// The update program's side of check_process.h, in a file of its own: the check itself (HTTPS, the
// package's signature) is linked into orrisong-skiffdeck-update only, never into the player, which
// merely runs that program and reads its outcome.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "update/check_process.h"
#include "update/update_check.h"

namespace skiffdeck::update {
namespace {

// Whether `out_fd` is a pipe whose reading end is closed: the player that started this program
// has ended. Anything but a pipe (a file a shell gave) has no reader to lose.
bool reader_gone(int out_fd) {
    struct stat st {};
    if (::fstat(out_fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    pollfd watched{out_fd, 0, 0};  // no event asked: a closed reading end still reports POLLERR
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR) != 0;
}

}  // namespace

int run_check_for_player(int out_fd) {
    // The check ends with the player, as a thread of the player's own would. Without this, a
    // player closed (or killed) during a check would leave this program downloading for up to
    // 600 s and writing into the update cache after it, beside the next launch's check. The
    // signal comes when the thread that started this program ends, which the player's update
    // thread does only with the player; a player gone before the signal was asked for has
    // already closed its end of the outcome pipe.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && reader_gone(out_fd)) return 1;
    auto [tx, rx] = orrisong::unbounded<UpdateStatus>();
    run_update_check(default_update_check(), tx, {});
    std::string out;
    if (auto status = rx.try_recv()) out = encode_outcome(*status);
    std::string_view rest = out;
    while (!rest.empty()) {
        const ssize_t n = ::write(out_fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace skiffdeck::update
