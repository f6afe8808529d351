// Each route of the median on each instruction set, forced through
// vorn::median::run(), on the images of the filters' rows, at the native
// position (n + 1) / 2 ("upper") and at the middle (n - 1) / 2 ("middle"):
// the measurements behind the route policy in src/median/routes.cpp, and
// the cost of the middle beside the native position in the same run. Not a
// peer comparison: run with `bash bench/run.sh median-routes`.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "median/median.h"

namespace {

const int kSide = 2048;
// The per-pixel selection is slow enough that a corner of the image will do.
const int kIntroselectSide = 512;

using vorn::median::Route;

// The top left side x side corner of a kSide x kSide image.
std::vector<double> corner(const std::vector<double>& img, int side) {
    std::vector<double> out(static_cast<size_t>(side) * side);
    for (int c = 0; c < side; ++c) {
        std::copy(img.begin() + static_cast<long>(c) * kSide, img.begin() + static_cast<long>(c) * kSide + side,
                  out.begin() + static_cast<long>(c) * side);
    }
    return out;
}

void register_route(const std::string& image, const char* route_name, Route route, vorn::Isa isa,
                    int w, bool middle) {
    const int side = route == Route::introselect ? kIntroselectSide : kSide;
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    const std::string op = std::string(route_name) + (isa == vorn::Isa::avx2 ? " avx2 " : " portable ") +
                           std::to_string(w) + "x" + std::to_string(w) + " " + image +
                           (middle ? " middle" : " upper");
    const int64_t k = middle ? vorn::median::middle_position(w) : vorn::median::upper_position(w);
    benchmark::RegisterBenchmark(bench_name("median-routes", op, size).c_str(),
                                 [image, route, isa, w, k, side](benchmark::State& state) {
                                     std::vector<double> img = load_image(image, kSide, kSide);
                                     if (side != kSide) img = corner(img, side);
                                     std::vector<double> res(img.size());
                                     for (auto _ : state) {
                                         if (!vorn::median::run(img.data(), side, side, w, k, res.data(),
                                                                route, isa)) {
                                             return state.SkipWithError("route refused");
                                         }
                                         benchmark::DoNotOptimize(res.data());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    const struct {
        const char* name;
        Route route;
    } routes[] = {{"doubles", Route::doubles}, {"keys8", Route::keys8},         {"keys16", Route::keys16},
                  {"coarse8", Route::coarse8}, {"introselect", Route::introselect}};
    for (int w : {3, 5, 7, 11, 15}) {
        for (vorn::Isa isa : {vorn::Isa::portable, vorn::Isa::avx2}) {
            if (!vorn::isa_available(isa)) continue;
            for (const auto& r : routes) {
                if (r.route == Route::coarse8 && isa != vorn::Isa::avx2) continue;
                // One instruction set: it runs no lanes.
                if (r.route == Route::introselect && (isa != vorn::Isa::portable || w != 15)) continue;
                // Each rank right after the other, so that both see the same machine.
                for (bool middle : {false, true}) {
                    if (r.route != Route::introselect) register_route("filters_levels", r.name, r.route, isa, w, middle);
                    if (r.route == Route::doubles || r.route == Route::coarse8 || r.route == Route::introselect) {
                        register_route("filters_continuous", r.name, r.route, isa, w, middle);
                    }
                }
            }
        }
    }
    return true;
}();

}  // namespace
