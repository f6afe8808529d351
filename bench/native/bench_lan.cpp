// The core behind read_lan() and write_lan() on the 7-band 3000 x 3000 scene
// that bench_lan.R wrote: one opening read straight into a fresh [row, column,
// band] array with huge-page advice, as the R routine allocates its result,
// and the array written back through a temporary file. Each benchmark also
// reports, as the counter peak_MB, the peak resident memory of one call: for
// reading, the fresh array plus the call; for writing, the array it writes
// plus what the call adds. (The .C entry points are timed from R.)
#include <sys/mman.h>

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

// A fresh array, advised as the R routines advise their results.
struct FreshArray {
    explicit FreshArray(size_t n) : bytes(n * sizeof(int)) {
        data = static_cast<int*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
#ifdef MADV_HUGEPAGE
        madvise(data, bytes, MADV_HUGEPAGE);
#endif
    }
    ~FreshArray() { munmap(data, bytes); }
    size_t bytes;
    int* data;
};

bool read_array_of(const std::string& path, int* out) {
    vorn::lan::LanFile file;
    return file.open(path.c_str()) == vorn::lan::Problem::none && file.check_length() == vorn::lan::Problem::none &&
           vorn::lan::read_array(file, out, vorn::WorkHook{}) == vorn::lan::Problem::none;
}

void read_scene(benchmark::State& state) {
    std::string path;
    size_t n = 0;
    if (!scene_counts(state, path, &n)) return;
    const double peak = peak_mb([&] {
        FreshArray fresh(n);
        read_array_of(path, fresh.data);
        benchmark::DoNotOptimize(fresh.data);
    });
    for (auto _ : state) {
        FreshArray fresh(n);
        if (!read_array_of(path, fresh.data)) state.SkipWithError("the scene could not be read");
        benchmark::DoNotOptimize(fresh.data);
    }
    state.counters["peak_MB"] = peak;
}

struct SceneArray {
    const int* data;
    vorn::lan::Counts counts;
};

bool fill_lines(void* data, int first_row, int lines, unsigned char* buffer) {
    const SceneArray& a = *static_cast<const SceneArray*>(data);
    return vorn::lan::gather_lines(a.data, a.counts, first_row, lines, buffer);
}

void write_scene(benchmark::State& state) {
    std::string path;
    size_t n = 0;
    if (!scene_counts(state, path, &n)) return;
    vorn::lan::LanFile file;
    if (file.open(path.c_str()) != vorn::lan::Problem::none) return state.SkipWithError("no scene");
    unsigned char header[vorn::lan::kHeaderBytes];
    std::memcpy(header, file.header(), sizeof header);
    const vorn::lan::Counts counts = file.counts();
    file.close();
    std::vector<int> scene(n);
    read_array_of(path, scene.data());
    const std::string out = std::string(VORN_BENCH_DATA) + "/lan-native-out.lan";
    const int block = vorn::lan::array_block_lines(counts);
    SceneArray source{scene.data(), counts};
    const auto write = [&] {
        std::vector<unsigned char> buffer(static_cast<size_t>(vorn::lan::line_bytes(counts)) * block);
        vorn::lan::LanOutput output;
        return vorn::lan::write_file(output, out.c_str(), header, counts, buffer.data(), block,
                               vorn::lan::LineSource{fill_lines, &source}, vorn::WorkHook{});
    };
    const double peak = 4.0 * n / 1e6 + peak_mb(write);
    for (auto _ : state) {
        if (write() != vorn::lan::Problem::none) state.SkipWithError("the scene could not be written");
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
