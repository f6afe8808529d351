// readLAN and writeLAN on the 7-band 3000 x 3000 scene that bench_lan.R
// wrote. Each benchmark also reports, as the counter peak_MB, the peak
// resident memory of one call: for reading, a fresh sample vector plus the
// call; for writing, the sample vector it writes plus what the call adds.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "lan_reader.h"
#include "lan_writer.h"

namespace {

const char* const kSize = "7x3000x3000";

long status_kb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    const size_t len = std::strlen(field);
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            kb = std::atol(line + len + 1);
            break;
        }
    }
    if (f != nullptr) std::fclose(f);
    return kb;
}

// Resident memory that fn adds at its peak, in MB (Linux: the high-water mark
// is reset through /proc/self/clear_refs just before).
template <typename F>
double peak_mb(F fn) {
    const long before = status_kb("VmRSS");
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset != nullptr) {
        std::fputs("5", reset);
        std::fclose(reset);
    }
    fn();
    return (status_kb("VmHWM") - before) * 1024.0 / 1e6;
}

std::string scene_path() { return std::string(VORN_BENCH_DATA) + "/lan7x3000.lan"; }

bool scene_counts(benchmark::State& state, std::string& path, size_t* n) {
    path = scene_path();
    char* name = &path[0];
    int bands = -1, rows = -1, columns = -1;
    getImgData(&name, &bands, &rows, &columns);
    if (bands < 0) {
        state.SkipWithError(("missing scene " + path + " (run bench_lan.R first)").c_str());
        return false;
    }
    *n = static_cast<size_t>(bands) * rows * columns;
    return true;
}

void read_scene(benchmark::State& state) {
    std::string path;
    size_t n = 0;
    if (!scene_counts(state, path, &n)) return;
    char* name = &path[0];
    const double peak = peak_mb([&] {
        std::unique_ptr<int[]> fresh(new int[n]);
        readLAN(&name, fresh.get());
        benchmark::DoNotOptimize(fresh.get());
    });
    std::vector<int> samples(n);
    for (auto _ : state) {
        readLAN(&name, samples.data());
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["peak_MB"] = peak;
}

void write_scene(benchmark::State& state) {
    std::string path;
    size_t n = 0;
    if (!scene_counts(state, path, &n)) return;
    char* name = &path[0];
    std::vector<int> samples(n);
    readLAN(&name, samples.data());
    std::string out = std::string(VORN_BENCH_DATA) + "/lan-native-out.lan";
    char* out_name = &out[0];
    const double peak = 4.0 * n / 1e6 + peak_mb([&] { writeLAN(&name, &out_name, samples.data()); });
    for (auto _ : state) {
        writeLAN(&name, &out_name, samples.data());
    }
    state.counters["peak_MB"] = peak;
}

const bool registered = [] {
    benchmark::RegisterBenchmark(bench_name("lan", "lan read", kSize).c_str(), read_scene)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(bench_name("lan", "lan write", kSize).c_str(), write_scene)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
