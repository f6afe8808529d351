/*
 * Times polygon and disc selection on square images. A static initialiser registers one benchmark
 * per combination of shape and size before main runs; the bodies run later and load their own
 * image and polygon ahead of the timed loop, so file reading is not measured. A missing or short
 * polygon file therefore surfaces as an exception when that benchmark runs, not at registration.
 */
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "region_masks.h"

namespace {

// The star that bench_regions.R saved: n x coordinates, then n y ones.
std::vector<int> load_polygon(int size, int n) {
    std::vector<int> xy(2 * static_cast<size_t>(n));
    const std::string path = std::string(VORN_BENCH_DATA) + "/star" + std::to_string(size) + "_" +
                             std::to_string(n) + ".i32";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("missing benchmark polygon " + path);
    // Counts whole ints, so n = 10 needs 20 of them. The file is closed before the count is
    // checked, so the throw below leaves no handle open.
    const size_t got = std::fread(xy.data(), sizeof(int), xy.size(), f);
    std::fclose(f);
    if (got != xy.size()) throw std::runtime_error("short benchmark polygon " + path);
    return xy;
}

std::string square(int size) { return std::to_string(size) + "x" + std::to_string(size); }

// The selection does not depend on the pixel values, so the image whitened
// by one iteration costs the next just as much: no copy between runs.
void register_polygon(int size, int n, bool per_pixel) {
    const std::string op = per_pixel ? "inpolyMain per-pixel n=" + std::to_string(n)
                                     : "inpolyMain n=" + std::to_string(n);
    benchmark::RegisterBenchmark(
        bench_name("regions", op, square(size)).c_str(),
        [size, n, per_pixel](benchmark::State& state) {
            std::vector<double> img = load_image("region" + std::to_string(size), size, size);
            std::vector<int> xy = load_polygon(size, n);
            std::vector<double> selected(img.size());
            // The entry points take their scalars by address, so each run needs modifiable locals;
            // the captured values are const inside the lambda.
            int nv = n, h = size, w = size, count = 0;
            for (auto _ : state) {
                (per_pixel ? inpolyMainPerPixel : inpolyMain)(&nv, xy.data(), xy.data() + n, img.data(),
                                                              &h, &w, selected.data(), &count);
                benchmark::DoNotOptimize(count);
            }
        })->Unit(benchmark::kMillisecond);
}

void register_disc(int size) {
    benchmark::RegisterBenchmark(
        bench_name("regions", "inCircle", square(size)).c_str(),
        [size](benchmark::State& state) {
            std::vector<double> img = load_image("region" + std::to_string(size), size, size);
            std::vector<double> selected(img.size());
            // For size 1024 this gives cx = 460, cy = 563 and ry = 563 + 409 = 972: the second
            // point shares cx and still lies inside the image.
            int cx = static_cast<int>(size * 0.45), cy = static_cast<int>(size * 0.55);
            int rx = cx, ry = cy + static_cast<int>(size * 0.4);
            int h = size, w = size, count = 0;
            for (auto _ : state) {
                inCircle(&cx, &rx, &cy, &ry, img.data(), &h, &w, selected.data(), &count);
                benchmark::DoNotOptimize(count);
            }
        })->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    for (int size : {1024, 4096}) {
        // Each vertex count is 100 times the one before, which shows how the cost grows with n at
        // a fixed image size.
        for (int n : {10, 1000, 100000}) register_polygon(size, n, false);
        register_disc(size);
    }
    // The plain per-pixel path, for scale, where it finishes in seconds.
    register_polygon(1024, 10, true);
    register_polygon(1024, 1000, true);
    return true;
}();

}  // namespace
