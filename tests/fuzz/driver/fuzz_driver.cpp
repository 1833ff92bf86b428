// Runs a fuzz target without libFuzzer: every file of the given corpus folders, then a number of
// random inputs, some of them mutations of the corpus files. Used where the compiler has no
// libFuzzer (GCC builds) so that the targets still run as regression tests. A longer run with inputs
// of its own: --seed=N --runs=100000000 --max-seconds=600.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    long runs = 1000;
    size_t max_len = 4096;
    double max_seconds = 15;  // a smoke run, not a fuzzing campaign: keep the test suite quick
    uint64_t seed = 12345;
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) {
            runs = std::strtol(arg.c_str() + 7, nullptr, 10);
        } else if (arg.rfind("--max-len=", 0) == 0) {
            max_len = std::strtoul(arg.c_str() + 10, nullptr, 10);
        } else if (arg.rfind("--seed=", 0) == 0) {
            seed = std::strtoull(arg.c_str() + 7, nullptr, 10);
        } else if (arg.rfind("--max-seconds=", 0) == 0) {
            max_seconds = std::strtod(arg.c_str() + 14, nullptr);
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        } else if (std::filesystem::is_regular_file(arg)) {
            std::ifstream in(arg, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

    std::mt19937_64 rng(seed);
    std::vector<uint8_t> input;
    auto start = std::chrono::steady_clock::now();
    long run = 0;
    for (; run < runs; ++run) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > max_seconds) break;
        if (!corpus.empty() && run % 2 == 0) {
            input = corpus[rng() % corpus.size()];
            size_t edits = 1 + rng() % 8;
            for (size_t e = 0; e < edits && !input.empty(); ++e) {
                switch (rng() % 4) {
                    case 0: input[rng() % input.size()] = static_cast<uint8_t>(rng()); break;
                    case 1: input.resize(rng() % input.size()); break;
                    case 2: input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                    default: {
                        size_t at = rng() % input.size();
                        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
                    }
                }
            }
        } else {
            input.resize(rng() % (max_len + 1));
            for (auto& b : input) b = static_cast<uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("fuzz driver: %zu corpus inputs, %ld random runs, no crash\n", corpus.size(), run);
    return 0;
}
