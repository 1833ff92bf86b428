// A program launched under ptrace for the start-up benchmarks, watched from outside without changing
// it: when each image starts (the first exec and any later one, as the player's small launch program
// execs the player), when each reaches its main (a breakpoint put at `main` as the image starts, for
// programs whose symbol table names it), its page faults and mapped files at those moments, its peak
// resident set as it exits, and what it writes on standard output.
//
// One thread drives a probe: serve() lets the program run on past its stops and must be called often
// (the program waits at each stop until it is).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Where `main` lies in `program` (a canonical path), from its symbol table (none for a stripped
// program); read once per program with nm. A probe reads it for the program it starts; call it
// beforehand for a program that one execs, so that nm does not run while that one starts.
std::optional<unsigned long> main_offset(const std::string& program);

// What /proc tells of a process at one moment.
struct ProcessSnapshot {
    long minor_faults = 0;
    long major_faults = 0;
    int mapped_objects = 0;       // distinct files mapped (the executable and its shared objects)
    double mapped_file_mb = 0;    // their mappings' sizes together
    double resident_mb = 0;       // VmRSS
};
ProcessSnapshot snapshot(pid_t pid);
// Processor time of a live process (user and system, all its threads), from /proc; none when gone.
std::optional<double> cpu_seconds(pid_t pid);

struct ImageStart {
    std::string path;                       // the executable, as /proc names it
    Clock::time_point exec_at;              // its image replaced the previous one
    std::optional<Clock::time_point> main_at;  // it reached main (none when main is not known)
    ProcessSnapshot at_exec, at_main;
};

class LaunchProbe {
public:
    // Starts `args` (the first found on PATH when it has no slash) with `environment` added to this
    // process's, its standard error thrown away and its standard output kept. None when it cannot
    // start. An untraced probe never stops the program (no images, main or peak resident set are
    // seen): each stop of a traced one costs it a switch to this process and back, which timings
    // meant to compare programs with different numbers of stops must not include.
    static std::optional<LaunchProbe> start(const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& environment = {},
                                            bool traced = true);

    LaunchProbe(LaunchProbe&&) noexcept;
    LaunchProbe& operator=(LaunchProbe&&) = delete;
    ~LaunchProbe();  // kills a program still running and reaps it

    // Lets the program run on past its stops (exec, main, exit, signals, which are passed on) and
    // reads what it wrote; returns whether it has ended. Blocks until it has when `block`.
    bool serve(bool block);
    void terminate();  // SIGTERM

    pid_t pid() const { return pid_; }
    Clock::time_point launched_at() const { return launched_at_; }
    const std::vector<ImageStart>& images() const { return images_; }
    bool exited_cleanly() const;
    long peak_rss_kb() const { return peak_rss_kb_; }
    double cpu_seconds() const { return cpu_seconds_; }  // all its threads', read as it exits
    const std::string& output() const { return output_; }
    // The instant of the first output line holding `needle`, from the timestamp the line starts
    // with ("2026-01-02T03:04:05.123456Z ..."); none when no such line came.
    std::optional<Clock::time_point> logged_at(const std::string& needle) const;
    // How long, in ms, this probe held the program at the stops it saw from `from` on and before
    // `to`: its own work there (reading /proc, placing the breakpoint at main), from the moment it saw
    // the stop to the moment it let the program go on. The program pays it only when traced. The
    // time a stop waits to be seen is not in it.
    double held_ms(Clock::time_point from, Clock::time_point to) const;

private:
    LaunchProbe() = default;
    void image_started();
    void read_output();

    pid_t pid_ = -1;
    int output_fd_ = -1;
    Clock::time_point launched_at_;
    double realtime_at_launch_ = 0;  // seconds since the epoch, read beside launched_at_
    std::vector<ImageStart> images_;
    std::optional<unsigned long> breakpoint_;  // address of the main breakpoint in place
    long saved_word_ = 0;
    int status_ = 0;
    bool ended_ = false;
    long peak_rss_kb_ = 0;
    double cpu_seconds_ = 0;
    std::string output_;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> holds_;  // each stop: seen, let go
};

// The dynamic loader's own account of a program's start (LD_DEBUG=statistics), per image started.
struct LoaderStatistics {
    long relocations = 0;            // symbol lookups
    long relocations_from_cache = 0;
    long relative_relocations = 0;
    double startup_ms = 0;           // in the loader before the first constructor
};
// Reads the statistics the loader wrote for one launched process (LD_DEBUG_OUTPUT=`prefix`).
std::vector<LoaderStatistics> read_loader_statistics(const std::string& prefix, pid_t pid);

// The 1-, 5- and 15-minute load averages.
std::string load_average();

double median(std::vector<double> values);

}  // namespace bench
