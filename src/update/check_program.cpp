// The update program's side of check_process.h, in a file of its own: the check itself (HTTPS, the
// package's signature) is linked into orrisong-skiffdeck-update only, never into the player, which
// merely runs that program and reads its outcome.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "update/check_process.h"
#include "update/update_check.h"

namespace skiffdeck::update {

int run_check_for_player(int out_fd) {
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
