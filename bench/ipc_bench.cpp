// Hand-offs to a single-instance server running in this process, timed from the client's connect to
// its reading "ok": what a later launch waits for once it has started.
//   BM_SequentialHandOffs   100 hand-offs one after the other: p50_us and p99_us (target: p50 under
//                           1 ms).
//   BM_ConcurrentHandOffs   8 clients at once, 100 hand-offs each: p50_us and p99_us over all 800.
//   BM_SocketRoundTripFloor the floor under both: connect, write the same message and read "ok\n"
//                           against a bare accept-read-reply loop on one thread, no threads started,
//                           no peer checks, no inbox.
// Each message names another file, so that none is taken for a repeat. The server's INFO line per
// hand-off is filtered out (log level "warn") to keep the report readable.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "ipc/client.h"
#include "ipc/server.h"
#include "sys/local_socket.h"

namespace {

using namespace skiffdeck;
using Clock = std::chrono::steady_clock;

std::string bench_socket_name(const char* what) {
    return std::string(1, '\0') + "skiffdeck-ipc-bench-" + std::to_string(::getpid()) + "-" + what;
}

// One server for the whole program, with a thread that empties its inbox as the App would. Both end
// with the program: the server's threads first, which closes the inbox, then the drainer.
struct BenchServer {
    ipc::IpcServer server;
    std::thread drainer;

    BenchServer() {
        orrisong::log::set_filter("warn");
        ipc::IpcServerOptions options;
        options.name = bench_socket_name("server");
        auto claimed = ipc::claim_single_instance(std::move(options));
        if (!claimed) std::abort();
        server = std::move(*claimed);
        drainer = std::thread([this] {
            while (server.inbox.recv()) {
            }
        });
    }
    ~BenchServer() {
        server.accepting.reset();
        drainer.join();
    }
};

BenchServer& bench_server() {
    static BenchServer instance;
    return instance;
}

// The floor's server: a bare accept-read-reply loop on one thread, until the program ends.
struct FloorServer {
    std::string name = bench_socket_name("floor");
    std::atomic<bool> stopping{false};
    int listening_fd = -1;
    std::thread thread;

    FloorServer() {
        auto listener = sys::LocalListener::bind(name);
        if (!listener) std::abort();
        listening_fd = listener->native_handle();
        thread = std::thread([this, listener = std::move(*listener)]() mutable {
            char buffer[4096];
            while (true) {
                auto connection = listener.accept();
                if (stopping) return;
                if (!connection) continue;
                std::string got;
                while (got.size() < 2 || got.compare(got.size() - 2, 2, "\n\n") != 0) {
                    auto n = connection->read_some(buffer);
                    if (!n || *n == 0) break;
                    got.append(buffer, *n);
                }
                (void)connection->write_all("ok\n");
            }
        });
    }
    ~FloorServer() {
        // Shut down before the flag: the thread closes the socket only once it has seen the flag.
        ::shutdown(listening_fd, SHUT_RDWR);
        stopping = true;
        thread.join();
    }
};

std::string next_message() {
    static std::atomic<uint64_t> counter{0};
    std::vector<std::string> paths = {"/home/user/Music/Album/" + std::to_string(counter++) + " - Track.flac"};
    return ipc::encode_message(ipc::OpenMode::Play, paths);
}

double timed_hand_off_us(const std::string& name) {
    std::string message = next_message();
    std::atomic<bool> given_up{false};
    auto start = Clock::now();
    auto report = ipc::send_hand_off(name, message, given_up);
    auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!report || *report != ipc::HandOff::Taken) std::abort();
    return elapsed;
}

void report_percentiles(benchmark::State& state, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * double(us.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.back();
}

void BM_SequentialHandOffs(benchmark::State& state) {
    const std::string name = bench_server().server.name;
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) us.push_back(timed_hand_off_us(name));
    }
    report_percentiles(state, std::move(us));
}
BENCHMARK(BM_SequentialHandOffs)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConcurrentHandOffs(benchmark::State& state) {
    const std::string name = bench_server().server.name;
    std::vector<double> us;
    for (auto _ : state) {
        std::vector<std::vector<double>> per_client(8);
        std::vector<std::thread> clients;
        for (auto& mine : per_client)
            clients.emplace_back([&name, &mine] {
                for (int i = 0; i < 100; ++i) mine.push_back(timed_hand_off_us(name));
            });
        for (auto& t : clients) t.join();
        for (auto& mine : per_client) us.insert(us.end(), mine.begin(), mine.end());
    }
    report_percentiles(state, std::move(us));
}
BENCHMARK(BM_ConcurrentHandOffs)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SocketRoundTripFloor(benchmark::State& state) {
    static FloorServer floor;
    const std::string& name = floor.name;
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            std::string message = next_message();
            auto start = Clock::now();
            auto connection = sys::LocalStream::connect(name);
            if (!connection || !connection->write_all(message)) std::abort();
            char reply[3];
            size_t got = 0;
            while (got < 3) {
                auto n = connection->read_some(std::span(reply + got, 3 - got));
                if (!n || *n == 0) std::abort();
                got += *n;
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    report_percentiles(state, std::move(us));
}
BENCHMARK(BM_SocketRoundTripFloor)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
