// The four-neighbour Laplacian over R's flat buffer, with the frame cleared
// as the other 3 x 3 operators clear it.
#include "core/exact_fp.h"
#include "window/laplacian_operator.h"

#include <cstdint>

#include "core/isa.h"
#include "core/lanes.h"
#include "core/work_hook.h"
#include "window/clear_frame.h"
#include "window/neighbourhood_lanes.h"

namespace vorn::laplacian {

namespace {

// 4 p is exact (a power of two), so the product rounds nothing; only the
// order of the four additions and of the subtraction is fixed.
struct LaplacianOp {
    template <class V>
    static VORN_INLINE void apply(const neighbourhood::Taps<V>& t, V& value) {
        V s = t.at(0, -1) + t.at(-1, 0);
        s = s + t.at(1, 0);
        s = s + t.at(0, 1);
        value = s - 4.0 * t.at(0, 0);
    }
};

void lanes_portable(const double* img, int64_t x, int64_t y, double* res, vorn::WorkHook* watch) {
    neighbourhood::interior<LaplacianOp, lanes::d2>(img, x, y, res, watch);
}

VORN_TARGET_AVX2 void lanes_avx2(const double* img, int64_t x, int64_t y, double* res,
                                 vorn::WorkHook* watch) {
    neighbourhood::interior<LaplacianOp, lanes::d4>(img, x, y, res, watch);
}

// Columns 1 .. x - 2, rows 1 .. y - 2 of res; nothing else is written.
void interior_only(const double* img, int64_t x, int64_t y, double* res, vorn::Isa isa, vorn::WorkHook* watch) {
    if (x <= 2) {
        // No interior pass reads the image, so a NaN is looked for here.
        if (vorn::wants_nan_check(watch)) {
            watch->nan_found |= vorn::any_nan(img, static_cast<int64_t>(x) * y);
        }
        return;
    }
    on_isa(isa, [&] { lanes_portable(img, x, y, res, watch); },
           [&] { lanes_avx2(img, x, y, res, watch); });
}

void apply(const double* img, int x, int y, double* res, vorn::Isa isa, vorn::WorkHook* watch) {
    // (y, x): the frame of the column-by-column layout.
    clearFrame(res, y, x);
    interior_only(img, x, y, res, isa, watch);
}

}  // namespace


void reference(const double* img, int x, int y, double* res) {
    clearFrame(res, y, x);
    if (x <= 2) return;
    const int64_t rows = y;
    for (int64_t c = 1; c <= x - 2; ++c) {
        for (int64_t r = 1; r <= rows - 2; ++r) {
            auto p = [&](int dc, int dr) { return img[(c + dc) * rows + (r + dr)]; };
            res[c * rows + r] = p(0, -1) + p(-1, 0) + p(1, 0) + p(0, 1) - 4.0 * p(0, 0);
        }
    }
}

bool run(const double* img, int x, int y, double* res, vorn::Isa isa) {
    if (!vorn::isa_available(isa)) return false;
    apply(img, x, y, res, isa, nullptr);
    return true;
}

void filter(const double* img, int x, int y, double* res, vorn::WorkHook* watch) {
    apply(img, x, y, res, vorn::best_isa(), watch);
}

void interior(const double* img, int64_t x, int64_t y, double* res, vorn::WorkHook* watch) {
    interior_only(img, x, y, res, vorn::best_isa(), watch);
}

}  // namespace vorn::laplacian
