/*
 * Times equalize() by wall clock on square images, loading each image and sizing its result before
 * the loop so that only the call is measured.
 */
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "equalize.h"

namespace {

void register_equalize(int n) {
    benchmark::RegisterBenchmark(
        bench_name("equalize", "equalize", std::to_string(n) + "x" + std::to_string(n)).c_str(),
        [n](benchmark::State& state) {
            std::vector<double> img = load_image("grey" + std::to_string(n), n, n);
            std::vector<double> res(img.size());
            int x = n, y = n;
            for (auto _ : state) {
                equalize(img.data(), &x, &y, res.data());
                benchmark::DoNotOptimize(res.data());
            }
        })->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Initializing this constant registers the three sizes, so they are in place before benchmarks are
// run.
const bool registered = [] {
    for (int n : {512, 2048, 4096}) register_equalize(n);
    return true;
}();

}  // namespace
