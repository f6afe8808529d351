// The padded-window kernels at growing window sizes: the cost per pixel
// should stay about flat from 3 x 3 to 51 x 51. The 3 x 3 native filters run
// beside them on the same pixels. Run directly:
//   build/bench-native/vorn_bench --benchmark_filter='^kernels:'
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "window/border.h"
#include "plain_filters.h"
#include "window/window_extrema.h"
#include "window/window_mean.h"

namespace {

// These constants come before `registered` on purpose: within one source file, dynamic
// initialisation follows the order of definition, and kSize is a string that must exist when the
// names are built.
const int kSide = 2048;
const std::string kSize = std::to_string(kSide) + "x" + std::to_string(kSide);

// Built on the first call, which comes from a running benchmark and not from registration, and
// then shared by all of them. The fixed seed gives the same pixels in every process.
const std::vector<double>& image() {
    static const std::vector<double> img = [] {
        std::mt19937_64 rng(1);
        std::vector<double> v(static_cast<size_t>(kSide) * kSide);
        // The shift keeps the top 53 bits, as many as a double holds exactly, and the scale maps
        // them to [0, 1): 2^52 becomes 0.5, and the largest value is 1 - 2^-53.
        for (double& x : v) x = static_cast<double>(rng() >> 11) * 0x1p-53;
        return v;
    }();
    return img;
}

// Padding is part of every call the R API will make, so it is timed too.
template <class Kernel>
void register_kernel(const std::string& op, int size, Kernel kernel) {
    const std::string name = op + " " + std::to_string(size) + "x" + std::to_string(size);
    benchmark::RegisterBenchmark(bench_name("kernels", name, kSize).c_str(),
                                 [size, kernel](benchmark::State& state) {
                                     const std::vector<double>& img = image();
                                     const std::int64_t h = vorn::window_halo(size);
                                     // Allocated outside the loop, so the timing covers filling
                                     // the padded copy but not obtaining its memory.
                                     std::vector<double> padded(vorn::padded_size(kSide, kSide, h));
                                     std::vector<double> res(img.size());
                                     for (auto _ : state) {
                                         vorn::pad_band(img.data(), kSide, kSide, h, vorn::Border::replicate, 0.0,
                                                        padded.data());
                                         kernel(padded.data(), size, res.data());
                                         benchmark::DoNotOptimize(res.data());
                                     }
                                     // Items are pixels, 4194304 per iteration, so the reported
                                     // rate can be compared directly across window sizes.
                                     state.SetItemsProcessed(state.iterations() * img.size());
                                 })
        ->Unit(benchmark::kMillisecond);
}

// These entry points take the unpadded image, so no padding is timed here, unlike in
// register_kernel. They also want a non-const pointer, hence a private copy of the shared image.
void register_native(const std::string& op, void (*entry)(double*, int*, int*, double*)) {
    benchmark::RegisterBenchmark(bench_name("kernels", op + " 3x3 native", kSize).c_str(),
                                 [entry](benchmark::State& state) {
                                     std::vector<double> img = image();
                                     std::vector<double> res(img.size());
                                     int x = kSide, y = kSide;
                                     for (auto _ : state) {
                                         entry(img.data(), &x, &y, res.data());
                                         benchmark::DoNotOptimize(res.data());
                                     }
                                     state.SetItemsProcessed(state.iterations() * img.size());
                                 })
        ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    register_native("max", maxfilter);
    register_native("mean", meanfilter);
    for (int size : {3, 15, 51}) {
        // In the braces after the window size, the first flag is false only for "without centre"
        // and the second is true only for the "na.rm" variants; label and flags must be changed
        // together.
        register_kernel("max", size, [](const double* p, int s, double* r) {
            vorn::window_extremum(vorn::Extremum::maximum, p, kSide, kSide, {s, true, false}, r);
        });
        register_kernel("max without centre", size, [](const double* p, int s, double* r) {
            vorn::window_extremum(vorn::Extremum::maximum, p, kSide, kSide, {s, false, false}, r);
        });
        register_kernel("min na.rm", size, [](const double* p, int s, double* r) {
            vorn::window_extremum(vorn::Extremum::minimum, p, kSide, kSide, {s, true, true}, r);
        });
        register_kernel("mean", size, [](const double* p, int s, double* r) {
            vorn::window_mean(p, kSide, kSide, {s, true, false}, r);
        });
        register_kernel("mean na.rm", size, [](const double* p, int s, double* r) {
            vorn::window_mean(p, kSide, kSide, {s, true, true}, r);
        });
    }
    return true;
}();

}  // namespace
