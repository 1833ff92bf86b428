// Helpers shared by the tests: fixture paths, temporary folders, files, waiting with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Path of a generated fixture (see scripts/make-fixtures.sh and scripts/fixtures/).
std::string fixture(const std::string& name);
// Path of a file committed under the source tree.
std::string source_path(const std::string& relative);

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);

// Polls `condition` every millisecond until it holds or `timeout` passes; returns whether it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The OS names of this process's threads, as /proc lists them.
std::vector<std::string> thread_names();

// Runs a shell command; returns its exit status.
int run_command(const std::string& command);

// Runs `body` in a forked child of this (single-threaded) test process, so that what it changes
// for the process (the environment, the heap's settings) stays the child's; gives its exit code,
// or 100 plus the signal that ended it.
int exit_code_in_child(const std::function<int()>& body);

// The larger of an accumulated maximum and a new value, NaN once either is NaN, so that a NaN
// anywhere fails the comparison that follows (std::max would pass over it).
template <class T>
T max_keeping_nan(T so_far, T value) {
    if (so_far != so_far) return so_far;
    return value != value || value > so_far ? value : so_far;
}

// `count` samples uniformly spread over [-1, 1), the same for the same seed.
std::vector<float> random_samples(size_t count, unsigned seed);

}  // namespace test_support
