// The 3 x 3 window operators and the Sobel kernels: a plain reference loop
// per pixel, and lanes of neighbouring rows per instruction set.
#include "core/exact_fp.h"
#include "window/plain_operators.h"

#include <cstdint>

#include "core/isa.h"
#include "core/lanes.h"
#include "core/work_hook.h"
#include "window/clear_frame.h"
#include "window/neighbourhood_lanes.h"
#include "window/window_stats.h"

namespace vorn::plain_filters {

namespace {

// Each operator's value for one pixel, in its fixed order of evaluation; V
// is a double or a vector of neighbouring rows, each lane the same steps.
// Neighbourhood places 1..9: the row above left to right, the left and
// right neighbours, the row below left to right, the pixel itself.
struct MeanOp {
    template <class V>
    static VORN_INLINE void apply(const neighbourhood::Taps<V>& t, V& value) {
        V sum = V{} + 0.0;
        sum = sum + t.at(-1, -1);
        sum = sum + t.at(0, -1);
        sum = sum + t.at(1, -1);
        sum = sum + t.at(-1, 0);
        sum = sum + t.at(1, 0);
        sum = sum + t.at(-1, 1);
        sum = sum + t.at(0, 1);
        sum = sum + t.at(1, 1);
        sum = sum + t.at(0, 0);
        value = sum / 9.0;
    }
};

// Places 1 to 8 of the neighbourhood, in order, folded into a running value
// `m` that starts at `start`: the walk shared by the minimum and the maximum.
template <class Step, class V>
VORN_INLINE void over_neighbours(double start, const neighbourhood::Taps<V>& t, V& m) {
    m = V{} + start;
    Step::step(m, t.at(-1, -1));
    Step::step(m, t.at(0, -1));
    Step::step(m, t.at(1, -1));
    Step::step(m, t.at(-1, 0));
    Step::step(m, t.at(1, 0));
    Step::step(m, t.at(-1, 1));
    Step::step(m, t.at(0, 1));
    Step::step(m, t.at(1, 1));
}

// A neighbour replaces the running value only if strictly smaller (larger),
// so NaN never does: a < m ? a : m, which is one min instruction. The
// starts are those of min() and max().
template <bool smallest>
struct ExtremumOp {
    template <class V>
    static VORN_INLINE void step(V& m, const V& a) {
        if constexpr (smallest) {
            m = a < m ? a : m;
        } else {
            m = m < a ? a : m;
        }
    }
    template <class V>
    static VORN_INLINE void apply(const neighbourhood::Taps<V>& t, V& value) {
        over_neighbours<ExtremumOp>(smallest ? 1.7976931348623157e308 : 2.2250738585072014e-308, t,
                                    value);
    }
};
typedef ExtremumOp<true> MinOp;
typedef ExtremumOp<false> MaxOp;

// Left to right: -p(-1,-1) - 2p(0,-1) - p(1,-1) + p(-1,1) + 2p(0,1) + p(1,1),
// with 2p computed as p + p.
struct SobelVOp {
    template <class V>
    static VORN_INLINE void apply(const neighbourhood::Taps<V>& t, V& value) {
        V s = -t.at(-1, -1);
        s = s - (t.at(0, -1) + t.at(0, -1));
        s = s - t.at(1, -1);
        s = s + t.at(-1, 1);
        s = s + (t.at(0, 1) + t.at(0, 1));
        value = s + t.at(1, 1);
    }
};

// -p(-1,-1) - 2p(-1,0) - p(-1,1) + p(1,-1) + 2p(1,0) + p(1,1).
struct SobelHOp {
    template <class V>
    static VORN_INLINE void apply(const neighbourhood::Taps<V>& t, V& value) {
        V s = -t.at(-1, -1);
        s = s - (t.at(-1, 0) + t.at(-1, 0));
        s = s - t.at(-1, 1);
        s = s + t.at(1, -1);
        s = s + (t.at(1, 0) + t.at(1, 0));
        value = s + t.at(1, 1);
    }
};

template <class Op>
void lanes_portable(const double* img, int64_t x, int64_t y, double* res, vorn::WorkHook* watch) {
    neighbourhood::interior<Op, lanes::d2>(img, x, y, res, watch);
}

template <class Op>
VORN_TARGET_AVX2 void lanes_avx2(const double* img, int64_t x, int64_t y, double* res,
                                 vorn::WorkHook* watch) {
    neighbourhood::interior<Op, lanes::d4>(img, x, y, res, watch);
}

template <class Op>
void interior_of(const double* img, int64_t x, int64_t y, double* res, vorn::Isa isa,
                 vorn::WorkHook* watch) {
    on_isa(isa, [&] { lanes_portable<Op>(img, x, y, res, watch); },
           [&] { lanes_avx2<Op>(img, x, y, res, watch); });
}

// The operators' common frame: the one cleared for min, max and Sobel is
// the frame of their column-by-column layout, columns 0 and x - 1 and rows
// 0 and y - 1, which clearFrame gives when handed (y, x); the mean keeps the
// caller's frame.
bool clears_frame(Operator op) { return op != Operator::mean; }

// Columns 1 .. x - 2, rows 1 .. y - 2 of res; nothing else is written.
void interior_only(Operator op, const double* img, int64_t x, int64_t y, double* res, vorn::Isa isa,
                   vorn::WorkHook* watch) {
    if (x <= 2) {
        // No interior pass reads the image, so a NaN is looked for here.
        if (vorn::wants_nan_check(watch)) watch->nan_found |= vorn::any_nan(img, static_cast<int64_t>(x) * y);
        return;
    }
    switch (op) {
        case Operator::mean: interior_of<MeanOp>(img, x, y, res, isa, watch); break;
        case Operator::min: interior_of<MinOp>(img, x, y, res, isa, watch); break;
        case Operator::max: interior_of<MaxOp>(img, x, y, res, isa, watch); break;
        case Operator::sobel_v: interior_of<SobelVOp>(img, x, y, res, isa, watch); break;
        case Operator::sobel_h: interior_of<SobelHOp>(img, x, y, res, isa, watch); break;
    }
}

void apply(Operator op, const double* img, int x, int y, double* res, vorn::Isa isa,
           vorn::WorkHook* watch) {
    if (clears_frame(op)) clearFrame(res, y, x);
    interior_only(op, img, x, y, res, isa, watch);
}

}  // namespace


// The plain loops: neighbourhoods gathered in table order and handed to
// mean(), min() and max(); the kernels written out term by term.
void reference(Operator op, const double* img, int x, int y, double* res) {
    if (clears_frame(op)) clearFrame(res, y, x);
    if (x <= 2) return;
    const int64_t rows = y;
    for (int64_t c = 1; c <= x - 2; ++c) {
        for (int64_t r = 1; r <= rows - 2; ++r) {
            auto p = [&](int dc, int dr) { return img[(c + dc) * rows + (r + dr)]; };
            double places[9] = {p(-1, -1), p(0, -1), p(1, -1), p(-1, 0), p(1, 0),
                                p(-1, 1),  p(0, 1),  p(1, 1),  p(0, 0)};
            double v = 0.0;
            switch (op) {
                case Operator::mean: v = ::mean(places, 9); break;
                case Operator::min: v = ::min(places, 8); break;
                case Operator::max: v = ::max(places, 8); break;
                case Operator::sobel_v:
                    v = -p(-1, -1) - (p(0, -1) + p(0, -1)) - p(1, -1) + p(-1, 1) +
                        (p(0, 1) + p(0, 1)) + p(1, 1);
                    break;
                case Operator::sobel_h:
                    v = -p(-1, -1) - (p(-1, 0) + p(-1, 0)) - p(-1, 1) + p(1, -1) +
                        (p(1, 0) + p(1, 0)) + p(1, 1);
                    break;
            }
            res[c * rows + r] = v;
        }
    }
}

bool run(Operator op, const double* img, int x, int y, double* res, vorn::Isa isa) {
    if (!vorn::isa_available(isa)) return false;
    apply(op, img, x, y, res, isa, nullptr);
    return true;
}

void filter(Operator op, const double* img, int x, int y, double* res, vorn::WorkHook* watch) {
    apply(op, img, x, y, res, vorn::best_isa(), watch);
}

void interior(Operator op, const double* img, int64_t x, int64_t y, double* res, vorn::WorkHook* watch) {
    interior_only(op, img, x, y, res, vorn::best_isa(), watch);
}

}  // namespace vorn::plain_filters
