/*
 * Times the median at several window widths and six fixed 3x3 filters on 2048 x 2048 images. The
 * initializer of a constant at the end registers every row through two helpers, one for entry
 * points that take a window size and one for those that don't. Each benchmark loads its image and
 * allocates its result once, then reuses both in every iteration, so file reading and allocation
 * stay out of the timing.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "laplacian.h"
#include "median_filter.h"
#include "plain_filters.h"

namespace {

const int kSide = 2048;
// Must stay above the registered constant: initialization runs from top to bottom within a file,
// and registration reads this string.
const std::string kSize = std::to_string(kSide) + "x" + std::to_string(kSide);

// The suffix keeps rows of the same width apart: w = 3 with " continuous" gives "filters:median
// 3x3 continuous|2048x2048".
void register_median(const std::string& image, const std::string& suffix, int w) {
    const std::string op = "median " + std::to_string(w) + "x" + std::to_string(w) + suffix;
    benchmark::RegisterBenchmark(bench_name("filters", op, kSize).c_str(),
                                 [image, w](benchmark::State& state) {
                                     std::vector<double> img = load_image(image, kSide, kSide);
                                     std::vector<double> res(img.size());
                                     // The entry point takes its sizes by pointer, so the
                                     // constants and the captured width need modifiable local
                                     // copies.
                                     int x = kSide, y = kSide, size = w;
                                     for (auto _ : state) {
                                         median(img.data(), &x, &y, &size, res.data());
                                         benchmark::DoNotOptimize(res.data());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond);
}

void register_window3(const std::string& op, void (*entry)(double*, int*, int*, double*)) {
    benchmark::RegisterBenchmark(bench_name("filters", op, kSize).c_str(),
                                 [entry](benchmark::State& state) {
                                     std::vector<double> img = load_image("filters_levels", kSide, kSide);
                                     std::vector<double> res(img.size());
                                     int x = kSide, y = kSide;
                                     for (auto _ : state) {
                                         entry(img.data(), &x, &y, res.data());
                                         benchmark::DoNotOptimize(res.data());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    for (int w : {3, 5, 7, 11, 15}) {
        register_median("filters_levels", "", w);
        register_median("filters_continuous", " continuous", w);
    }
    register_window3("mean 3x3", meanfilter);
    register_window3("min 3x3", minfilter);
    register_window3("max 3x3", maxfilter);
    register_window3("laplacian", laplacian);
    register_window3("sobel_v", sobel_v);
    register_window3("sobel_h", sobel_h);
    return true;
}();

}  // namespace
