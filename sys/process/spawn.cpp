#include "sys/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/files.h"
#include "common/thread_group.h"

namespace skiffdeck::sys {
namespace {

using orrisong::os_error_text;

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

int wait_retrying(pid_t pid, int* status) {
    while (true) {
        if (::waitpid(pid, status, 0) >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// A child's exit code from its wait status: 128 + the signal number when a signal ended it.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

// Ends a child the caller no longer waits for: SIGTERM, then SIGKILL once kStopGraceMs have passed
// without its end. Gives its exit code as wait_for_exit does (-1 when it cannot be waited for).
int stop_child(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 10) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return -1;
        if (waited_ms >= kStopGraceMs) {
            ::kill(pid, SIGKILL);
            if (wait_retrying(pid, &status) != 0) return -1;
            break;
        }
        ::usleep(10'000);
    }
    return exit_code_of(status);
}

// Starts the child; `stdout_fd`, when not -1, becomes its standard output (it is closed in the
// child with every other descriptor above 2 after being copied).
// `stdout_fd` (when not -1) becomes the child's standard output, `fd3` (when not -1) its descriptor 3;
// both must be 4 or more here.
orrisong::Result<pid_t> spawn_with(const std::string& program, const std::vector<std::string>& args,
                                   SpawnOptions options, int stdout_fd, int fd3 = -1) {
    SpawnSetup setup;
    int rc = 0;
    if (options.null_stdin) rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && stdout_fd >= 0) {
        rc = posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, 1);
    } else if (rc == 0 && options.null_stdout) {
        rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0 && options.null_stderr) {
        rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0 && fd3 >= 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, fd3, 3);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, fd3 >= 0 ? 4 : 3);

    // The player ignores SIGPIPE; an ignored disposition would survive the exec.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &mask);
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc != 0) return orrisong::fail(os_error_text(rc));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = options.search_path
             ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), child_environment())
             : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), child_environment());
    if (rc != 0) return orrisong::fail(os_error_text(rc));
    return pid;
}

}  // namespace

orrisong::Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& args,
                                      SpawnOptions options) {
    return spawn_with(program, args, options, -1);
}

orrisong::Result<int> wait_for_exit(pid_t pid) {
    int status = 0;
    if (const int error = wait_retrying(pid, &status); error != 0) return orrisong::fail(os_error_text(error));
    return exit_code_of(status);
}

std::optional<std::string> find_program(std::string_view name, const EnvLookup& env) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const std::optional<std::string> path = env("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate(folder);
            candidate += '/';
            candidate += name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

orrisong::Result<ProgramOutput> run_for_output(const std::string& program, const std::vector<std::string>& args,
                                               size_t max_output_bytes, OutputOn on,
                                               const std::function<bool()>& while_waiting) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return orrisong::fail(os_error_text(errno));
    // The write end is moved above the descriptors the child is given (a dup2 onto itself would keep
    // its close-on-exec flag).
    const int write_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    if (write_end < 0) {
        const int error = errno;
        ::close(fds[0]);
        return orrisong::fail(os_error_text(error));
    }
    SpawnOptions options;
    options.null_stderr = on == OutputOn::StandardOutput;
    auto pid = on == OutputOn::StandardOutput ? spawn_with(program, args, options, write_end)
                                              : spawn_with(program, args, options, -1, write_end);
    ::close(write_end);
    if (!pid) {
        ::close(fds[0]);
        return orrisong::fail(pid.error());
    }
    ProgramOutput result;
    char buffer[4096];
    while (true) {
        if (while_waiting) {
            pollfd readable{fds[0], POLLIN, 0};
            const int ready = ::poll(&readable, 1, kWhileWaitingIntervalMs);
            if (!while_waiting()) {
                result.stopped = true;
                break;
            }
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const size_t room = max_output_bytes - result.output.size();
        const size_t taken = std::min(room, static_cast<size_t>(n));
        result.output.append(buffer, taken);
        if (taken < static_cast<size_t>(n)) result.truncated = true;
    }
    ::close(fds[0]);
    if (result.stopped) {
        result.exit_code = stop_child(*pid);
    } else {
        TRY(result.exit_code, wait_for_exit(*pid));
    }
    return result;
}

void reap_in_background(pid_t pid) {
    // The child may outlive this process, so its reaper belongs to no owner that waits for it: the
    // lingering threads join it once the child has ended. Without a thread the child stays a zombie
    // until this process ends and init collects it.
    (void)orrisong::lingering_threads().spawn("", [pid] {
        int status = 0;
        wait_retrying(pid, &status);
    });
}

}  // namespace skiffdeck::sys
