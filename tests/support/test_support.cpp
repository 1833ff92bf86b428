/*
 * Carries out the file, process and timing work that tests share. Temporary folders and file
 * helpers throw when they fail, so a test stops at the broken setup, whereas waiting and running
 * commands report through their return values. Child processes are forked and reaped within a
 * single call.
 */
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace test_support {

std::string fixture(const std::string& name) {
    const char* dir = std::getenv("SKIFFDECK_FIXTURES");
    // An unset or empty variable falls back to the folder compiled in.
    return std::string(dir && *dir ? dir : SKIFFDECK_FIXTURE_DIR) + "/" + name;
}

std::string source_path(const std::string& relative) { return std::string(SKIFFDECK_SOURCE_DIR) + "/" + relative; }

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("skiffdeck-test-" + std::to_string(rd()) + std::to_string(rd()));
        // False means the folder already exists, so another random name is tried; other errors
        // throw at once and are not retried.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also lands here, since writing to an unopened stream leaves it failed.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Tested before the deadline, so the condition runs at least once even with a zero
        // timeout, and once more after the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end between the listing and this read; it is then left out. Linux cuts
        // these names to 15 characters.
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

int run_command(const std::string& command) { return std::system(command.c_str()); }

int exit_code_in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // _exit skips exit handlers and stdio flushing, so the child neither runs the parent's cleanup
    // nor prints its buffered output twice.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Returning 3 gives 3; death by signal 11 gives 111.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

std::vector<float> random_samples(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    // The standard fixes the generator's sequence but not the distribution's algorithm, so values
    // for a seed may differ between standard libraries.
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float& v : samples) v = dist(random);
    return samples;
}

}  // namespace test_support
