// The quality index on the image pairs that bench_quality.R saved: the entry
// point under "quality:", and under "quality-paths:" the one-position-at-a-
// time reference and the baseline (SSE2) lanes, which bench_quality.R runs
// itself to put them into the table beside the entry point.
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "quality_index.h"

namespace {

using Compute = std::function<void(double*, double*, int*, int*, int*, double*)>;

void register_quality(const std::string& name, int n, Compute compute) {
    benchmark::RegisterBenchmark(name.c_str(), [n, compute](benchmark::State& state) {
        const std::string size = std::to_string(n);
        std::vector<double> a = load_image("quality_a" + size, n, n);
        std::vector<double> b = load_image("quality_b" + size, n, n);
        int x = n, y = n, B = 8;
        double res = 0.0;
        for (auto _ : state) {
            compute(a.data(), b.data(), &x, &y, &B, &res);
            benchmark::DoNotOptimize(res);
        }
    })->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    for (int n : {512, 2048}) {
        const std::string size = std::to_string(n) + "x" + std::to_string(n);
        register_quality(bench_name("quality", "quality", size), n, quality);
        register_quality(bench_name("quality-paths", "reference", size), n,
                         [](double* a, double* b, int* x, int* y, int* B, double* res) {
                             vorn::quality::reference(a, b, x, y, B, res);
                         });
        register_quality(bench_name("quality-paths", "baseline", size), n,
                         [](double* a, double* b, int* x, int* y, int* B, double* res) {
                             vorn::quality::vectorised(vorn::Isa::portable, a, b, x,
                                                       y, B, res);
                         });
    }
    return true;
}();

}  // namespace
