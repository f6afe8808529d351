// Each route of the median on each instruction set, forced through
// vorn::median::run(), on the images of the filters' rows: the measurements
// behind the route policy in src/median/routes.cpp. Not a peer comparison:
// run with `bash bench/run.sh median-routes`.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "median/median.h"

namespace {

const int kSide = 2048;
const std::string kSize = std::to_string(kSide) + "x" + std::to_string(kSide);

using vorn::median::Route;

void register_route(const std::string& image, const char* route_name, Route route, vorn::Isa isa,
                    int w) {
    const std::string op = std::string(route_name) + (isa == vorn::Isa::avx2 ? " avx2 " : " portable ") +
                           std::to_string(w) + "x" + std::to_string(w) + " " + image;
    benchmark::RegisterBenchmark(bench_name("median-routes", op, kSize).c_str(),
                                 [image, route, isa, w](benchmark::State& state) {
                                     std::vector<double> img = load_image(image, kSide, kSide);
                                     std::vector<double> res(img.size());
                                     for (auto _ : state) {
                                         if (!vorn::median::run(img.data(), kSide, kSide, w, res.data(),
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
    } routes[] = {{"doubles", Route::doubles}, {"keys8", Route::keys8},
                  {"keys16", Route::keys16},   {"coarse8", Route::coarse8}};
    for (int w : {3, 5, 7, 11, 15}) {
        for (vorn::Isa isa : {vorn::Isa::portable, vorn::Isa::avx2}) {
            if (!vorn::isa_available(isa)) continue;
            for (const auto& r : routes) {
                if (r.route == Route::coarse8 && isa != vorn::Isa::avx2) continue;
                register_route("filters_levels", r.name, r.route, isa, w);
                if (r.route == Route::doubles || r.route == Route::coarse8) {
                    register_route("filters_continuous", r.name, r.route, isa, w);
                }
            }
        }
    }
    return true;
}();

}  // namespace
