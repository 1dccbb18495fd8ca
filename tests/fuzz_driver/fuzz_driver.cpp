// A stand-in for libFuzzer: replays every file of the corpus folders given, then
// feeds random and mutated inputs until the time budget runs out. A crash or a
// sanitizer report is the failure; the target's return value is ignored.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Defined by the fuzz target this driver is linked with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void LoadCorpus(const std::string& dir, std::vector<std::vector<uint8_t>>& out) {
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened adds no inputs and is not an error.
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(d);
}

int main(int argc, char** argv) {
    double seconds = 3;
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        // The prefix is ten characters long, so the number starts at offset 10.
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
        else LoadCorpus(argv[i], corpus);
    }
    for (auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());
    // Added after the replay: the modulo below needs at least one entry, and an empty input can
    // still grow by insertion.
    if (corpus.empty()) corpus.push_back({});
    // The fixed seed repeats the same sequence of inputs for the same corpus order; only how far
    // it gets depends on the time budget.
    std::mt19937_64 rng(12345);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        // A copy, so edits never pile up in the corpus.
        std::vector<uint8_t> in = corpus[rng() % corpus.size()];
        int edits = 1 + rng() % 8;
        for (int k = 0; k < edits; ++k) {
            // The edits that pick an existing byte check for an empty input first, because an
            // earlier edit may have cut it to nothing and a modulo by zero would crash the driver
            // itself.
            switch (rng() % 5) {
            case 0: if (!in.empty()) in[rng() % in.size()] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: if (!in.empty()) in[rng() % in.size()] = uint8_t(rng()); break;
            case 2: if (!in.empty()) in.resize(rng() % in.size()); break;
            case 3: in.insert(in.begin() + (in.empty() ? 0 : rng() % in.size()), uint8_t(rng())); break;
            default: for (int n = rng() % 64; n > 0; --n) in.push_back(uint8_t(rng())); break;
            }
        }
        LLVMFuzzerTestOneInput(in.data(), in.size());
        ++runs;
    }
    std::printf("fuzz driver: %lu runs, %zu corpus files\n", runs, corpus.size());
    return 0;
}
