// The floor for every R function: its core called natively on a warm input,
// writing into one fresh result allocated the way the package's .Call glue
// allocates it (malloc of R's vector size, huge-page advice before the first
// write) and freed again, as R's collector frees it. Names are the R calls of
// bench_boundary.R, whose images these benchmarks read, so that the report
// puts each R row beside its floor.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "bench_common.h"
#include "equalize.h"
#include "interface.h"
#include "laplacian.h"
#include "intensity.h"
#include "median_filter.h"
#include "plain_filters.h"
#include "quality_index.h"
#include "region_masks.h"

namespace {

const int kSide = 2048;
const std::string kSize = std::to_string(kSide) + "x" + std::to_string(kSide);
const size_t kPixels = static_cast<size_t>(kSide) * kSide;

// R puts a vector header in front of the data of every large vector; the
// same malloc size keeps glibc on the same path (a fresh mapping per call).
const size_t kVectorHeader = 48;
const size_t kHugePageAdviceBytes = size_t(4) << 20;  // as in the .Call glue

// A result buffer of n doubles, fresh for every call.
class FreshResult {
public:
    explicit FreshResult(size_t n) : block_(std::malloc(kVectorHeader + n * sizeof(double))) {
        if (block_ == nullptr) throw std::bad_alloc();
        data_ = reinterpret_cast<double*>(static_cast<char*>(block_) + kVectorHeader);
        advise(data_, n * sizeof(double));
    }
    ~FreshResult() { std::free(block_); }
    FreshResult(const FreshResult&) = delete;
    FreshResult& operator=(const FreshResult&) = delete;
    double* data() { return data_; }

private:
    static void advise(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes < kHugePageAdviceBytes) return;
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
        (void)data;
        (void)bytes;
#endif
    }
    void* block_;
    double* data_;
};

// The vertices that bench_boundary.R saved: the x (0-based row)
// coordinates, then as many y (0-based column) ones.
std::vector<int> load_polygon() {
    const std::string path = std::string(VORN_BENCH_DATA) + "/boundary_star.i32";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("missing benchmark polygon " + path);
    std::vector<int> xy;
    int v;
    while (std::fread(&v, sizeof v, 1, f) == 1) xy.push_back(v);
    std::fclose(f);
    return xy;
}

struct Inputs {
    std::vector<double> levels = load_image("boundary_levels", kSide, kSide);
    std::vector<double> unit = load_image("boundary_unit", kSide, kSide);
    std::vector<double> noisy = load_image("boundary_noisy", kSide, kSide);
    std::vector<int> star = load_polygon();
};

// `call(in, out)` writes the result into `out`, a fresh buffer of `fresh`
// doubles (0 for a scalar result, which needs none).
typedef std::function<void(Inputs& in, double* out)> Call;

void register_call(const std::string& operation, size_t fresh, Call call) {
    benchmark::RegisterBenchmark(
        bench_name("boundary", operation, kSize).c_str(),
        [fresh, call](benchmark::State& state) {
            Inputs in;
            for (auto _ : state) {
                FreshResult out(fresh);
                call(in, out.data());
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void register_window3(const std::string& operation, void (*entry)(double*, int*, int*, double*)) {
    register_call(operation, kPixels, [entry](Inputs& in, double* out) {
        int x = kSide, y = kSide;
        entry(in.levels.data(), &x, &y, out);
    });
}

// The selections whiten a copy of the image in place and list the kept
// values: two fresh buffers of the image's size.
typedef std::function<void(Inputs& in, double* img, double* selected, int* count)> Selection;

void register_selection(const std::string& operation, Selection select) {
    register_call(operation, 2 * kPixels, [select](Inputs& in, double* out) {
        std::memcpy(out, in.levels.data(), kPixels * sizeof(double));
        int count = 0;
        select(in, out, out + kPixels, &count);
        benchmark::DoNotOptimize(count);
    });
}

// A mask entry point with its radii or offsets bound.
typedef std::function<void(double* img, int* x, int* y, double* res)> Mask;

const bool registered = [] {
    for (int w : {3, 5, 7}) {
        register_call("median_filter(size = " + std::to_string(w) + ")", kPixels,
                      [w](Inputs& in, double* out) {
                          int x = kSide, y = kSide, size = w;
                          median(in.levels.data(), &x, &y, &size, out);
                      });
    }
    register_window3("mean_filter()", meanfilter);
    register_window3("min_filter()", minfilter);
    register_window3("max_filter()", maxfilter);
    register_window3("laplacian()", laplacian);
    register_window3("sobel(vertical)", sobel_v);
    register_window3("sobel(horizontal)", sobel_h);
    register_window3("smooth5()", smooth5);
    register_window3("remove_dc()", removeGlobalIllumination);
    register_window3("equalize_histogram()", equalize);
    register_call("contrast_stretch(from = c(0.25, 0.75))", kPixels, [](Inputs& in, double* out) {
        double tl = 0.0, th = 1.0, sl = 0.25, sh = 0.75;
        int x = kSide, y = kSide;
        stretch(in.unit.data(), &tl, &th, &sl, &sh, &x, &y, out);
    });
    // normalize clips in place: the fresh result is a copy of the input.
    for (bool lower : {false, true}) {
        register_call(lower ? "clip_unit(lower = TRUE)" : "clip_unit()", kPixels,
                      [lower](Inputs& in, double* out) {
                          std::memcpy(out, in.unit.data(), kPixels * sizeof(double));
                          int x = kSide, y = kSide;
                          float selector = lower ? -1.0f : 0.0f;
                          normalize(out, &x, &y, &selector);
                      });
    }
    register_call("quality_index(window = 8, native = TRUE)", 0, [](Inputs& in, double*) {
        int x = kSide, y = kSide, window = 8;
        double q = 0.0;
        quality(in.levels.data(), in.noisy.data(), &x, &y, &window, &q);
        benchmark::DoNotOptimize(q);
    });

    // The masks read only the image's size; radii and offsets scale with it
    // as in bench_masks.R.
    const int r = kSide / 8, inner = kSide / 16, outer = kSide / 4, small = kSide / 32;
    const std::vector<std::pair<std::string, Mask>> masks = {
        {"lowpass_mask()", [=](double* img, int* x, int* y, double* res) {
             int radius = r;
             getLowPass(img, x, y, &radius, res);
         }},
        {"highpass_mask()", [=](double* img, int* x, int* y, double* res) {
             int radius = r;
             getHighPass(img, x, y, &radius, res);
         }},
        {"bandpass_mask()", [=](double* img, int* x, int* y, double* res) {
             int lo = inner, hi = outer;
             getBandPass(img, x, y, &lo, &hi, res);
         }},
        {"symmetric_bandpass_mask(vertical)", [=](double* img, int* x, int* y, double* res) {
             int zero = 0, offset = r, radius = small;
             getXSymmetricBandPass(img, x, y, &zero, &offset, &radius, res);
         }},
        {"symmetric_bandpass_mask(horizontal)", [=](double* img, int* x, int* y, double* res) {
             int zero = 0, offset = r, radius = small;
             getYSymmetricBandPass(img, x, y, &offset, &zero, &radius, res);
         }},
        {"symmetric_bandpass_mask(diagonal)", [=](double* img, int* x, int* y, double* res) {
             int offset = r, radius = small;
             getOrigSymmetricBandPass(img, x, y, &offset, &radius, res);
         }},
    };
    for (const auto& m : masks) {
        const Mask mask = m.second;
        register_call(m.first, kPixels, [mask](Inputs& in, double* out) {
            int x = kSide, y = kSide;
            mask(in.levels.data(), &x, &y, out);
        });
    }

    // The disc and the polygon of bench_boundary.R, in native coordinates.
    register_selection("select_disc(rim)", [](Inputs&, double* img, double* selected, int* count) {
        int cx = static_cast<int>(kSide * 0.45), cy = static_cast<int>(kSide * 0.55);
        int rx = cx, ry = cy + static_cast<int>(kSide * 0.4);
        int h = kSide, w = kSide;
        inCircle(&cx, &rx, &cy, &ry, img, &h, &w, selected, count);
    });
    register_selection("select_polygon(1000 vertices)",
                       [](Inputs& in, double* img, double* selected, int* count) {
                           int n = static_cast<int>(in.star.size() / 2), h = kSide, w = kSide;
                           inpolyMain(&n, in.star.data(), in.star.data() + n, img, &h, &w,
                                      selected, count);
                       });
    return true;
}();

}  // namespace
