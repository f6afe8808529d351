// stretch and normalize on the images that bench_stretch.R saved. normalize
// works in place, so every run starts from a fresh copy (restored outside
// the timing), as NumPy's in-place clip does in bench_stretch.py.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "intensity.h"
#include "median_filter.h"
#include "plain_filters.h"

namespace {

// The bodies run long after this function has returned, so they capture n and the file name by
// value.
void register_sizes(int n) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    const std::string name = "unit" + std::to_string(n);
    benchmark::RegisterBenchmark(bench_name("stretch", "stretch", size).c_str(),
                                 [n, name](benchmark::State& state) {
        std::vector<double> img = load_image(name, n, n);
        std::vector<double> out(img.size());
        double tl = 0.0, th = 1.0, sl = 0.25, sh = 0.75;
        int x = n, y = n;
        for (auto _ : state) {
            stretch(img.data(), &tl, &th, &sl, &sh, &x, &y, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    })->Unit(benchmark::kMillisecond);

    // The sign of the selector picks the label here, and the same value is handed to normalize: -1
    // is reported as "normalize", 0 as "normalize upper".
    for (float selector : {-1.0f, 0.0f}) {
        const std::string op = selector < 0 ? "normalize" : "normalize upper";
        benchmark::RegisterBenchmark(bench_name("stretch", op, size).c_str(),
                                     [n, name, selector](benchmark::State& state) {
            const std::vector<double> img = load_image(name, n, n);
            // Allocated once and refilled on each run, so the timed call works on memory whose
            // pages have already been touched.
            std::vector<double> buf(img.size());
            int x = n, y = n;
            float clip_negative = selector;
            for (auto _ : state) {
                // Without the pause the copy would count as part of normalize: at n = 4096 it
                // moves 128 MiB per iteration.
                state.PauseTiming();
                std::copy(img.begin(), img.end(), buf.begin());
                state.ResumeTiming();
                normalize(buf.data(), &x, &y, &clip_negative);
                benchmark::DoNotOptimize(buf.data());
            }
        })->Unit(benchmark::kMillisecond);
    }
}

const bool registered = [] {
    // One image of doubles takes 2, 32 and 128 MiB at these sizes, and each benchmark holds two
    // such buffers.
    for (int n : {512, 2048, 4096}) register_sizes(n);
    return true;
}();

}  // namespace
