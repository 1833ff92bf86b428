/*
 * Launches a program under ptrace and times its start-up: when each image is exec'd, when it
 * reaches `main`, and what it has mapped by then. `start` forks and holds the child at its first
 * exec, and `image_started` plants a breakpoint on `main`. `serve` must then be called repeatedly,
 * since a traced child stays stopped at each event until `serve` resumes it. The time spent in
 * those stops is kept in `holds_`, so that `held_ms` can tell how much of an interval was the
 * probe's own doing. The remaining functions read /proc, the child's log and the loader's
 * statistics.
 */
#include "support/launch_probe.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace bench {
namespace {

// Searches PATH in the parent because execve does not. A name with a slash is taken as it is.
std::string resolve(const std::string& command) {
    if (command.find('/') != std::string::npos) return command;
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');) {
        // An empty PATH element means the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + command;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Nothing matched: the bare name goes to execve, and if that fails the child exits with 127.
    return command;
}

double realtime_seconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace

// Where `main` lies in the program's file, from its symbol table; none for a stripped program.
std::optional<unsigned long> main_offset(const std::string& program) {
    // Failed lookups are remembered too, so nm runs once per path and a stripped program costs
    // nothing the next time.
    static std::map<std::string, std::optional<unsigned long>> known;
    if (auto it = known.find(program); it != known.end()) return it->second;
    std::optional<unsigned long> found;
    if (FILE* nm = popen(("nm -P --defined-only '" + program + "' 2>/dev/null").c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, nm)) {
            char name[256], type;
            unsigned long value = 0;
            // The portable format is name, type, hex value. Type T is a global and t a local
            // symbol in the text section.
            if (std::sscanf(line, "%255s %c %lx", name, &type, &value) == 3 && std::strcmp(name, "main") == 0 &&
                (type == 'T' || type == 't'))
                found = value;
        }
        pclose(nm);
    }
    known[program] = found;
    return found;
}

namespace {

// Whether the program is position independent, so that its symbols' values are offsets from where
// it was mapped.
bool position_independent(const std::string& program) {
    std::ifstream in(program, std::ios::binary);
    Elf64_Ehdr header{};
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    // A file too short for the header, or unreadable, counts as not position independent.
    return in && header.e_type == ET_DYN;
}

// The start of the first mapping of `program` at file offset 0 in the process.
std::optional<unsigned long> mapped_base(pid_t pid, const std::string& program) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0, offset = 0;
        char perms[8];
        int path_at = 0;
        // The path is compared from the position %n stored to the line's end, so a path with
        // spaces still matches.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %*s %*s %n", &start, &end, perms, &offset, &path_at) < 4) continue;
        if (offset == 0 && path_at > 0 && line.compare(size_t(path_at), std::string::npos, program) == 0) return start;
    }
    return std::nullopt;
}

// Reads one "Key:  1234 kB" line. The colon check keeps a key from matching a longer one that
// begins with it. Gives 0 if the process or the key is not there.
long status_kb(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const size_t length = std::strlen(key);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    return 0;
}

// Cycles of the time-stamp counter (the loader's clock) per millisecond, measured once.
double cycles_per_ms() {
    // The first call sleeps 50 ms. If the counter advances 150,000,000 in that time, the rate is
    // 3,000,000 cycles per ms.
    static const double rate = [] {
        const auto start = Clock::now();
        const unsigned long long first = __rdtsc();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const unsigned long long last = __rdtsc();
        return double(last - first) / std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }();
    return rate;
}

}  // namespace

ProcessSnapshot snapshot(pid_t pid) {
    ProcessSnapshot out;
    const std::string proc = "/proc/" + std::to_string(pid);
    {
        std::ifstream in(proc + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name in parentheses may itself hold spaces and parentheses, so the numbered
        // fields are counted from the last ')'.
        const size_t close = text.rfind(')');
        if (close != std::string::npos) {
            std::istringstream fields(text.substr(close + 2));
            std::string field;
            for (int index = 3; fields >> field && index <= 12; ++index) {  // field 3 is the state
                if (index == 10) out.minor_faults = std::strtol(field.c_str(), nullptr, 10);
                if (index == 12) out.major_faults = std::strtol(field.c_str(), nullptr, 10);
            }
        }
    }
    std::ifstream maps(proc + "/maps");
    std::set<std::string> files;
    unsigned long bytes = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0, inode = 0;
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %lu %n", &start, &end, &inode, &path_at) < 3) continue;
        // Anonymous memory has inode 0, and names such as [heap] do not start with a slash; only
        // real files count.
        if (inode == 0 || path_at <= 0 || line[size_t(path_at)] != '/') continue;
        // A library is usually mapped in several segments: the set counts it once, while the bytes
        // of every segment are added.
        files.insert(line.substr(size_t(path_at)));
        bytes += end - start;
    }
    out.mapped_objects = int(files.size());
    out.mapped_file_mb = double(bytes) / (1024.0 * 1024.0);
    out.resident_mb = double(status_kb(pid, "VmRSS")) / 1024.0;
    return out;
}

// User plus system time, fields 14 and 15, in clock ticks: 12 + 3 ticks at 100 per second give
// 0.15 s. None if the process's stat cannot be read.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::optional<LaunchProbe> LaunchProbe::start(const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& environment, bool traced) {
    const std::string path = resolve(args[0]);
    // The canonical path is the form that /proc/<pid>/exe reports, so `image_started` later finds
    // this result in the cache.
    std::error_code ec;
    (void)main_offset(std::filesystem::canonical(path, ec).string());  // read now, not while it starts
    // An inherited variable is dropped when `environment` names it, so the child sees one value
    // for it. The pointers in `envp` refer to these strings, which must not change once they are
    // taken.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        if (!environment.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copies that dup2
    // makes do not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    LaunchProbe probe;
    // Both clocks are read together, so that `logged_at` can carry a wall-clock stamp over to the
    // steady clock.
    probe.launched_at_ = Clock::now();
    probe.realtime_at_launch_ = realtime_seconds();
    const pid_t pid = fork();
    if (pid == 0) {  // only async-signal-safe calls from here on
        if (traced) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        dup2(out[1], 1);
        dup2(null_fd, 2);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent has to give up its write end, or the pipe would never report end of file.
    close(out[1]);
    close(null_fd);
    if (pid < 0) {
        close(out[0]);
        return std::nullopt;
    }
    probe.pid_ = pid;
    probe.output_fd_ = out[0];
    // Lets `read_output` take what is there and return instead of waiting for more.
    fcntl(probe.output_fd_, F_SETFL, O_NONBLOCK);
    if (!traced) return probe;
    // The child stops as its first image starts; later execs stop it as events, not with a SIGTRAP
    // that would be handed on and kill it.
    int status = 0;
    // If execve failed, the child has exited rather than stopped, and the probe is returned as
    // already ended.
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        probe.ended_ = true;
        probe.status_ = status;
        return probe;
    }
    // The exit event stops the child while its /proc entries can still be read, and EXITKILL takes
    // it down if this process dies first.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
    probe.image_started();
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    return probe;
}

// The source is left with -1 for process and descriptor, so its destructor neither kills the child
// nor closes the pipe.
LaunchProbe::LaunchProbe(LaunchProbe&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      launched_at_(other.launched_at_),
      realtime_at_launch_(other.realtime_at_launch_),
      images_(std::move(other.images_)),
      breakpoint_(other.breakpoint_),
      saved_word_(other.saved_word_),
      status_(other.status_),
      ended_(other.ended_),
      peak_rss_kb_(other.peak_rss_kb_),
      cpu_seconds_(other.cpu_seconds_),
      output_(std::move(other.output_)) {}

LaunchProbe::~LaunchProbe() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        // Reaps the child through `serve` and not a bare waitpid, as a traced child may stop once
        // more at its exit event and need resuming.
        serve(true);
    }
    if (output_fd_ >= 0) close(output_fd_);
}

// Must run while the child is stopped just after an exec. Each early return leaves the image
// recorded, only without a time for `main`.
void LaunchProbe::image_started() {
    ImageStart image;
    image.exec_at = Clock::now();
    char target[4096] = {};
    const ssize_t n = readlink(("/proc/" + std::to_string(pid_) + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) image.path.assign(target, size_t(n));
    image.at_exec = snapshot(pid_);
    images_.push_back(image);
    // The exec replaced the old address space, and any breakpoint in it went too.
    breakpoint_.reset();
    const auto offset = main_offset(image.path);
    if (!offset) return;
    // For a position-independent program the symbol value is relative: 0x1139 with a base of
    // 0x555555554000 gives 0x555555555139.
    unsigned long address = *offset;
    if (position_independent(image.path)) {
        const auto base = mapped_base(pid_, image.path);
        if (!base) return;
        address += *base;
    }
    // PEEKTEXT returns the word itself, so -1 may be valid data and only errno tells an error.
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, pid_, reinterpret_cast<void*>(address), nullptr);
    if (errno != 0) return;
    // 0xcc is the x86 int3 instruction. In little-endian order the lowest byte is the one at
    // `address`: a word ending in 894855 becomes 8948cc.
    const long trap = (word & ~0xffL) | 0xcc;
    if (ptrace(PTRACE_POKETEXT, pid_, reinterpret_cast<void*>(address), reinterpret_cast<void*>(trap)) != 0) return;
    saved_word_ = word;
    breakpoint_ = address;
}

void LaunchProbe::read_output() {
    char chunk[4096];
    while (output_fd_ >= 0) {
        const ssize_t n = read(output_fd_, chunk, sizeof chunk);
        // Covers an empty pipe, end of file and errors alike.
        if (n <= 0) return;
        output_.append(chunk, size_t(n));
    }
}

// Returns true once the child has ended, and false only without `block`, when it has nothing to
// report.
bool LaunchProbe::serve(bool block) {
    while (!ended_) {
        read_output();
        int status = 0;
        const pid_t got = waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (got == 0) return false;
        if (got != pid_) {
            ended_ = true;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            ended_ = true;
            status_ = status;
            break;
        }
        if (!WIFSTOPPED(status)) continue;
        const Clock::time_point seen = Clock::now();
        int deliver = WSTOPSIG(status);
        // Ptrace events come as a SIGTRAP with the event number above bit 16; it is 0 for an
        // ordinary signal.
        const int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT) {
            // Last chance for these figures: after this stop the process gives up its memory.
            peak_rss_kb_ = status_kb(pid_, "VmHWM");
            cpu_seconds_ = bench::cpu_seconds(pid_).value_or(0);
            deliver = 0;
        } else if (event == PTRACE_EVENT_EXEC) {
            image_started();
            deliver = 0;
        } else if (deliver == SIGTRAP && breakpoint_) {
            user_regs_struct regs{};
            ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
            // The processor has already stepped past the one-byte int3, hence the 1.
            if (regs.rip == *breakpoint_ + 1) {
                images_.back().main_at = Clock::now();
                images_.back().at_main = snapshot(pid_);
                // Puts back the original instruction and rewinds to it, so that `main` runs from
                // its first byte as if never interrupted.
                ptrace(PTRACE_POKETEXT, pid_, reinterpret_cast<void*>(*breakpoint_), reinterpret_cast<void*>(saved_word_));
                regs.rip = *breakpoint_;
                ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
                breakpoint_.reset();
                deliver = 0;
            }
        }
        holds_.emplace_back(seen, Clock::now());
        // Passes an ordinary signal on to the child; 0 resumes it without one, for stops that the
        // tracing itself caused.
        ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(intptr_t(deliver)));
    }
    // Picks up what was written between the last read and the exit.
    read_output();
    return true;
}

// A hold counts in full if it began in [from, to), even when it ended later. With holds of 2 ms at
// 3 and 4 ms at 10, the range 0 to 10 gives 2.
double LaunchProbe::held_ms(Clock::time_point from, Clock::time_point to) const {
    double total = 0;
    for (const auto& [seen, let_go] : holds_)
        if (seen >= from && seen < to) total += std::chrono::duration<double, std::milli>(let_go - seen).count();
    return total;
}

// A traced child stops on the signal first and receives it only when `serve` resumes it.
void LaunchProbe::terminate() {
    if (!ended_) kill(pid_, SIGTERM);
}

bool LaunchProbe::exited_cleanly() const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

// Looks at the first line containing `needle`; if that line has no readable UTC stamp, the answer
// is none and later lines are not tried.
std::optional<Clock::time_point> LaunchProbe::logged_at(const std::string& needle) const {
    std::istringstream lines(output_);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(needle) == std::string::npos) continue;
        std::tm when{};
        int micros = 0;
        if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ", &when.tm_year, &when.tm_mon, &when.tm_mday,
                        &when.tm_hour, &when.tm_min, &when.tm_sec, &micros) != 7)
            return std::nullopt;
        when.tm_year -= 1900;
        when.tm_mon -= 1;
        const double at = double(timegm(&when)) + micros / 1e6;
        // A line stamped 0.25 s after the wall-clock launch time becomes `launched_at_` plus 250
        // ms.
        return launched_at_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(at - realtime_at_launch_));
    }
    return std::nullopt;
}

// The file is named by prefix and process id. An exec keeps the id, so one file can hold several
// start-ups, each opening a new entry with its startup-time line.
std::vector<LoaderStatistics> read_loader_statistics(const std::string& prefix, pid_t pid) {
    std::vector<LoaderStatistics> out;
    std::ifstream in(prefix + "." + std::to_string(pid));
    for (std::string line; std::getline(in, line);) {
        const auto value = [&line](const char* label) -> std::optional<long> {
            const size_t at = line.find(label);
            if (at == std::string::npos) return std::nullopt;
            return std::strtol(line.c_str() + at + std::strlen(label), nullptr, 10);
        };
        if (auto cycles = value("total startup time in dynamic loader:")) {
            out.push_back({});
            out.back().startup_ms = double(*cycles) / cycles_per_ms();
        } else if (out.empty() || line.find("final number") != std::string::npos) {
            // The "final number" lines contain the same labels and would otherwise overwrite the
            // start-up counts.
            continue;
        } else if (auto n = value("number of relocations from cache:")) {
            out.back().relocations_from_cache = *n;
        } else if (auto n = value("number of relative relocations:")) {
            out.back().relative_relocations = *n;
        } else if (auto n = value("number of relocations:")) {
            out.back().relocations = *n;
        }
    }
    return out;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Sorts its own copy. An even count averages the middle two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
// Empty input gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
