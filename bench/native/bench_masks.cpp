/*
 * Times the frequency masks, the 5x5 smoothing and the DC removal at sides 512 and 2048, and the
 * smoothing kernel by itself. Whole entry points go through one common call signature, with their
 * radii and offsets already bound by lambdas. The kernel rows instead build a filter object once
 * and run either its own method or the plain reference function on that object's matrices, so the
 * cost of setting up the matrices is left out.
 */
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "filter.h"
#include "interface.h"

namespace {

// One entry point on the n x n image that bench_masks.R saved; radii and
// offsets scale with n as in bench_masks.R.
typedef std::function<void(double* img, int* x, int* y, double* res)> Call;

void register_call(const std::string& operation, int n, Call call) {
    benchmark::RegisterBenchmark(
        bench_name("masks", operation, std::to_string(n) + "x" + std::to_string(n)).c_str(),
        [n, call](benchmark::State& state) {
            std::vector<double> img = load_image("masks" + std::to_string(n), n, n);
            std::vector<double> res(img.size());
            int x = n, y = n;
            // Image and result are shared by all iterations, so an entry registered here must
            // leave img as it found it, or later iterations would time a different input.
            for (auto _ : state) {
                call(img.data(), &x, &y, res.data());
                benchmark::DoNotOptimize(res.data());
            }
        })->Unit(benchmark::kMillisecond);
}

// The 5x5 kernel alone on a live filter, beside the plain reference path:
// what the entry point adds is the copying and the three matrices. (Single
// threaded, so the CPU time that Google Benchmark reports is the wall time.)
void register_kernel(const std::string& operation, int n, bool reference) {
    benchmark::RegisterBenchmark(
        bench_name("masks", operation, std::to_string(n) + "x" + std::to_string(n)).c_str(),
        [n, reference](benchmark::State& state) {
            std::vector<double> img = load_image("masks" + std::to_string(n), n, n);
            Matrix_vorn image(n, n);
            // The saved image is column-major, so image[i] receives column i: with n = 512,
            // image[1][0] takes img[512], the first value of the second column.
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) image[i][j] = img[static_cast<size_t>(i) * n + j];
            Filter filter(image);
            for (auto _ : state) {
                // Both paths use the same source and result matrices, so the two rows differ in
                // the kernel and not in their data.
                if (reference) {
                    smooth5x5Reference(*filter.src, *filter.res);
                } else {
                    filter.smooth5x5();
                }
                benchmark::DoNotOptimize((*filter.res)[2].data());
            }
        })->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    for (int n : {512, 2048}) {
        // For n = 512 this gives r = 64, inner = 32, outer = 128 and small = 16.
        int r = n / 8, inner = n / 16, outer = n / 4, small = n / 32, zero = 0;
        // Captured by value because the benchmark runs after this loop iteration has ended;
        // mutable because the entry points take int*, which can't point at a const capture.
        register_call("lowpass_mask", n, [=](double* img, int* x, int* y, double* res) mutable {
            getLowPass(img, x, y, &r, res);
        });
        register_call("highpass_mask", n, [=](double* img, int* x, int* y, double* res) mutable {
            getHighPass(img, x, y, &r, res);
        });
        register_call("bandpass_mask", n, [=](double* img, int* x, int* y, double* res) mutable {
            getBandPass(img, x, y, &inner, &outer, res);
        });
        // The vertical mask passes the offsets as (0, r), the horizontal one as (r, 0).
        register_call("vertical_mask", n, [=](double* img, int* x, int* y, double* res) mutable {
            getXSymmetricBandPass(img, x, y, &zero, &r, &small, res);
        });
        register_call("horizontal_mask", n, [=](double* img, int* x, int* y, double* res) mutable {
            getYSymmetricBandPass(img, x, y, &r, &zero, &small, res);
        });
        register_call("diagonal_mask", n, [=](double* img, int* x, int* y, double* res) mutable {
            getOrigSymmetricBandPass(img, x, y, &r, &small, res);
        });
        register_call("smooth5", n, smooth5);
        register_call("remove_dc", n, removeGlobalIllumination);
        register_kernel("smooth5 kernel", n, false);
        register_kernel("smooth5 kernel, plain path", n, true);
    }
    return true;
}();

}  // namespace
