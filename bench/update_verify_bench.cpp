// Verification of a 256 MiB update package (the largest the player accepts), signed at set-up by a
// key made with the minisign program.
//   BM_VerifyInMemory        verify_update over a package already in memory (the download path:
//                            BLAKE2b-512 over every byte, then two Ed25519 checks); bytes_per_second.
//   BM_ReuseCachedPackage    the cached-copy path in a child process of its own: read_cached_package
//                            and verify_update, as a check that finds a package in its cache does.
//                            Wall time, the child's peak_rss_mb, and copies = (peak - RSS at the fork)
//                            / package size: one copy of the package in memory, not two;
//                            child_cpu_ms, the child's processor time (the wall time suffers most
//                            from a busy machine).
//   BM_ReceiveAndVerify      the download path's memory in a child process: the package arrives in
//                            16 KiB pieces (as the HTTP client hands them over) into ChunkedBytes and
//                            is verified; copies as above.
//   BM_HoldOneCopyFloor      a child process that only allocates and fills 256 MiB in 1 MiB blocks:
//                            what holding one copy costs on this machine (first-touch page faults),
//                            the floor under BM_ReuseCachedPackage.
//   BM_MinisignVerifyFloor   the same file checked by `minisign -V -H` in the same run: wall time and
//                            peak_rss_mb and child_cpu_ms of a tool that streams the file (the speed
//                            to compare with).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "sys/process/spawn.h"
#include "update/package_cache.h"
#include "update/package_fetch.h"

namespace {

namespace fs = std::filesystem;
using namespace skiffdeck::update;
using Clock = std::chrono::steady_clock;

constexpr size_t kPackageBytes = kPackageSizeCap;
constexpr const char* kVersion = "1.7.0";
constexpr const char* kFileName = "skiffdeck-1.7.0-setup.exe";

struct SignedPackage {
    fs::path dir;
    fs::path file;
    std::string public_key;
    std::string signature;
    bool ok = false;

    ~SignedPackage() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written 1 MiB at a time, so that making it leaves this process small.
const SignedPackage& package() {
    static SignedPackage p = [] {
        SignedPackage p;
        p.dir = fs::temp_directory_path() / ("skiffdeck-bench-update-" + std::to_string(::getpid()));
        fs::create_directories(p.dir);
        p.file = p.dir / kFileName;
        {
            std::ofstream out(p.file, std::ios::binary);
            std::mt19937_64 random(42);
            std::vector<uint64_t> block(ChunkedBytes::kBlockSize / sizeof(uint64_t));
            for (size_t written = 0; written < kPackageBytes; written += ChunkedBytes::kBlockSize) {
                for (auto& w : block) w = random();
                out.write(reinterpret_cast<const char*>(block.data()), ChunkedBytes::kBlockSize);
            }
        }
        std::string d = p.dir.string();
        std::string make = "minisign -G -W -f -p " + d + "/k.pub -s " + d + "/k.sec >/dev/null 2>&1 && "
                           "minisign -S -s " + d + "/k.sec -m " + p.file.string() + " -x " + d + "/p.minisig -t '" +
                           expected_trusted_comment(kVersion, kFileName) + "' </dev/null >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return p;
        std::istringstream pub(read_text(p.dir / "k.pub"));
        std::getline(pub, p.public_key);
        std::getline(pub, p.public_key);
        p.signature = read_text(p.dir / "p.minisig");
        p.ok = true;
        return p;
    }();
    return p;
}

long current_rss_kb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_time_ms(const struct rusage& usage) {
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_VerifyInMemory(benchmark::State& state) {
    const auto& p = package();
    if (!p.ok) return state.SkipWithError("minisign could not sign the package");
    auto bytes = orrisong::read_regular_file(p.file, kPackageSizeCap);
    if (!bytes) return state.SkipWithError(bytes.error().message.c_str());
    for (auto _ : state) {
        auto ok = verify_update(*bytes, p.signature, kVersion, kFileName, p.public_key);
        if (!ok) return state.SkipWithError(ok.error().text().c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPackageBytes));
}

// Runs one child process per iteration, started by `start` (a pid, or -1 on failure), and reports
// the wall time, the last child's peak_rss_mb and child_cpu_ms and, with `count_copies`, copies.
template <class Start>
void measure_children(benchmark::State& state, Start start, bool count_copies) {
    double peak_mb = 0, copies = 0, cpu_ms = 0;
    for (auto _ : state) {
        long baseline_kb = current_rss_kb();
        auto started = Clock::now();
        pid_t child = start();
        if (child < 0) return state.SkipWithError("the child process did not start");
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("the package did not verify");
        cpu_ms = cpu_time_ms(usage);
        peak_mb = double(usage.ru_maxrss) / 1024.0;
        copies = double(usage.ru_maxrss - baseline_kb) * 1024.0 / double(kPackageBytes);
    }
    state.counters["peak_rss_mb"] = peak_mb;
    state.counters["child_cpu_ms"] = cpu_ms;
    if (count_copies) state.counters["copies"] = copies;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPackageBytes));
}

// Runs `body` in a forked child that exits with 0 when it returns true.
template <class Body>
pid_t fork_child(Body body) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(body() ? 0 : 1);
    return child;
}

void BM_ReuseCachedPackage(benchmark::State& state) {
    const auto& p = package();
    if (!p.ok) return state.SkipWithError("minisign could not sign the package");
    measure_children(state, [&] {
        return fork_child([&] {
            auto bytes = orrisong::read_regular_file(p.file, kPackageSizeCap);
            return bytes && verify_update(*bytes, p.signature, kVersion, kFileName, p.public_key).has_value();
        });
    }, true);
}

void BM_ReceiveAndVerify(benchmark::State& state) {
    const auto& p = package();
    if (!p.ok) return state.SkipWithError("minisign could not sign the package");
    measure_children(state, [&] {
        return fork_child([&] {
            std::ifstream in(p.file, std::ios::binary);
            ChunkedBytes bytes;
            std::vector<char> piece(16 * 1024);
            while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0) {
                bytes.append(std::span(reinterpret_cast<const uint8_t*>(piece.data()), size_t(in.gcount())));
            }
            return verify_update(bytes, p.signature, kVersion, kFileName, p.public_key).has_value();
        });
    }, true);
}

void BM_HoldOneCopyFloor(benchmark::State& state) {
    measure_children(state, [] {
        return fork_child([] {
            ChunkedBytes bytes;
            while (bytes.size() < kPackageBytes) {
                auto room = bytes.tail();
                std::memset(room.data(), 0x5a, room.size());
                bytes.commit(room.size());
            }
            return bytes.blocks().back()[0] == 0x5a;
        });
    }, true);
}

void BM_MinisignVerifyFloor(benchmark::State& state) {
    const auto& p = package();
    if (!p.ok) return state.SkipWithError("minisign could not sign the package");
    measure_children(state, [&] {
        auto child = skiffdeck::sys::spawn_process(
            "/usr/bin/minisign", {"-V", "-H", "-q", "-P", p.public_key, "-m", p.file.string(), "-x",
                                  (p.dir / "p.minisig").string()});
        return child ? *child : pid_t(-1);
    }, false);
}

}  // namespace

// The child-process measure runs first, while this process is still small: freed package blocks may
// stay resident here and would hide the child's own allocation.
BENCHMARK(BM_ReuseCachedPackage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ReceiveAndVerify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_HoldOneCopyFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_MinisignVerifyFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_VerifyInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
