// Window minimum and maximum: blocks of prefix and suffix extrema down the
// columns, then across them.
#include "core/exact_fp.h"
#include "window/window_extrema.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "window/border.h"
#include "core/lanes.h"
#include "core/scratch.h"
#include "window/window_passes.h"

namespace vorn {

namespace {

// Finds the extreme value of each pixel's window by folding cells two at a time with one operator,
// MaxFold or MinFold. window_extremum checks its arguments, turns na_rm into a template argument
// and calls dispatch, which folds 3 x 3 windows directly through extremum3 and hands the operator
// to window_passes::fold_windows for the other windows that hold a cell. window_extremum_reference
// walks the cells with its own comparison and uses none of the folds.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The integer type as wide as V, so that a memcpy moves the bits unchanged and the sign bit can be
// combined in each lane.
template <class V>
struct BitsOf;
template <>
struct BitsOf<double> {
    using type = std::uint64_t;
};
template <>
struct BitsOf<lanes::d2> {
    using type = lanes::i64x2;
};

// Equal values other than zeros have equal bits; for the two zeros the AND
// of the sign bits is the maximum's and the OR the minimum's.
template <class V>
VORN_INLINE V and_bits(const V& a, const V& b) {
    typename BitsOf<V>::type x, y;
    std::memcpy(&x, &a, sizeof a);
    std::memcpy(&y, &b, sizeof b);
    x &= y;
    V r;
    std::memcpy(&r, &x, sizeof r);
    return r;
}

template <class V>
VORN_INLINE V or_bits(const V& a, const V& b) {
    typename BitsOf<V>::type x, y;
    std::memcpy(&x, &a, sizeof a);
    std::memcpy(&y, &b, sizeof b);
    x |= y;
    V r;
    std::memcpy(&r, &x, sizeof r);
    return r;
}

// A NaN operand leaves every comparison false, so the first select already
// gives b where either is NaN; the last select either keeps a NaN a
// (spreading) or takes a over a NaN b (skipping).
template <bool skip_nan, class V>
VORN_INLINE V settle_nan(const V& a, const V& b, const V& r) {
    // With 2 and NaN, skipping gives 2 in either order: r is b = 2 if a is the NaN, and a is taken
    // if b is. Spreading gives the NaN in either order. Two NaNs give a in both modes.
    if constexpr (skip_nan) {
        return b != b ? a : r;
    } else {
        return a != a ? a : r;
    }
}

template <bool skip_nan>
struct MaxFold {
    template <class V>
    static VORN_INLINE V on(const V& a, const V& b) {
        V r = a > b ? a : b;
        // For a = +0.0 and b = -0.0 the select above yields -0.0, since neither is greater; the
        // AND clears the sign and gives +0.0.
        r = a == b ? and_bits(a, b) : r;
        return settle_nan<skip_nan>(a, b, r);
    }
    static void fold_lines(const double* a, const double* b, double* out, std::int64_t n) {
        window_passes::lines<MaxFold>(a, b, out, n);
    }
};

template <bool skip_nan>
struct MinFold {
    template <class V>
    static VORN_INLINE V on(const V& a, const V& b) {
        V r = a < b ? a : b;
        // The mirror case: a = -0.0 and b = +0.0 select b, and the OR sets the sign again.
        r = a == b ? or_bits(a, b) : r;
        return settle_nan<skip_nan>(a, b, r);
    }
    static void fold_lines(const double* a, const double* b, double* out, std::int64_t n) {
        window_passes::lines<MinFold>(a, b, out, n);
    }
};

// Size 3 separably: each padded column's folds of three cells down it,
// computed once and kept for the three windows that read them, and each
// window's middle column folded without its centre, which comes last. The
// window's cells are then folded in the order l0 l1 l2 m0 m2 r0 r1 r2 m1 (the
// column's cells from the top). The order of non-NaN values is total, so any
// order gives the same extremum, and a fold keeps its first operand's NaN
// (or, skipping NaN, the first where all are NaN): what a window gives
// depends only on the order of its cells, which is the one above.
template <class F, class V>
VORN_INLINE V fold_down3(const double* c, std::int64_t i) {
    return F::on(F::on(lanes::load<V>(c + i), lanes::load<V>(c + i + 1)), lanes::load<V>(c + i + 2));
}

template <class F, class V, bool centre>
VORN_INLINE V fold3(const double* full_l, const double* m, const double* full_r, std::int64_t i) {
    V x = F::on(F::on(lanes::load<V>(full_l + i), F::on(lanes::load<V>(m + i), lanes::load<V>(m + i + 2))),
                lanes::load<V>(full_r + i));
    if constexpr (centre) x = F::on(x, lanes::load<V>(m + i + 1));
    return x;
}

template <class F>
void down3(const double* c, std::int64_t rows, double* full) {
    std::int64_t i = 0;
    for (; i + 2 <= rows; i += 2) lanes::store(full + i, fold_down3<F, lanes::d2>(c, i));
    for (; i < rows; ++i) full[i] = fold_down3<F, double>(c, i);
}

template <class F, bool centre>
void extremum3(const double* padded, std::int64_t rows, std::int64_t cols, double* result, const WorkHook& tick) {
    if (rows == 0 || cols == 0) return;
    const std::int64_t padded_rows = rows + 2;
    // The folds down padded columns j, j + 1 and j + 2, in turn.
    const PooledDoubles folds = pooled_doubles(static_cast<std::size_t>(3 * rows));
    auto full = [&](std::int64_t k) { return folds.get() + (k % 3) * rows; };
    auto column = [&](std::int64_t k) { return padded + k * padded_rows; };
    down3<F>(column(0), rows, full(0));
    down3<F>(column(1), rows, full(1));
    for (std::int64_t j = 0; j < cols; ++j) {
        down3<F>(column(j + 2), rows, full(j + 2));
        const double* l = full(j);
        const double* m = column(j + 1);
        const double* r = full(j + 2);
        double* out = result + j * rows;
        std::int64_t i = 0;
        for (; i + 2 <= rows; i += 2) lanes::store(out + i, fold3<F, lanes::d2, centre>(l, m, r, i));
        for (; i < rows; ++i) out[i] = fold3<F, double, centre>(l, m, r, i);
        tick();
    }
}

template <class F>
void extremum3(const double* padded, std::int64_t rows, std::int64_t cols, bool centre, double* result,
               const WorkHook& tick) {
    if (centre) {
        extremum3<F, true>(padded, rows, cols, result, tick);
    } else {
        extremum3<F, false>(padded, rows, cols, result, tick);
    }
}

template <bool skip_nan>
void dispatch(Extremum which, const double* padded, std::int64_t rows, std::int64_t cols,
              const WindowOptions& o, double* result, const WorkHook& tick) {
    // A window of no cell has no extremum.
    if (o.size == 1 && !o.centre) {
        std::fill(result, result + rows * cols, kNaN);
    } else if (o.size == 3) {
        if (which == Extremum::maximum) {
            extremum3<MaxFold<skip_nan>>(padded, rows, cols, o.centre, result, tick);
        } else {
            extremum3<MinFold<skip_nan>>(padded, rows, cols, o.centre, result, tick);
        }
    } else if (which == Extremum::maximum) {
        window_passes::fold_windows<MaxFold<skip_nan>>(padded, rows, cols, o.size, o.centre, result, tick);
    } else {
        window_passes::fold_windows<MinFold<skip_nan>>(padded, rows, cols, o.size, o.centre, result, tick);
    }
}

}  // namespace

void window_extremum(Extremum which, const double* padded, std::int64_t rows, std::int64_t cols,
                     const WindowOptions& options, double* result, const WorkHook& tick) {
    // Called for its checks alone, before anything is written to result; dispatch relies on them.
    padded_size(rows, cols, window_halo(options.size));
    if (options.na_rm) {
        dispatch<true>(which, padded, rows, cols, options, result, tick);
    } else {
        dispatch<false>(which, padded, rows, cols, options, result, tick);
    }
}

void window_extremum_reference(Extremum which, const double* padded, std::int64_t rows,
                               std::int64_t cols, const WindowOptions& options, double* result) {
    const std::int64_t h = window_halo(options.size);
    padded_size(rows, cols, h);
    const std::int64_t size = options.size, padded_rows = rows + 2 * h;
    const bool max = which == Extremum::maximum;
    // A tie matters only between zeros: a maximum lets +0.0 replace -0.0, a minimum the reverse.
    // Other equal values have the same bits, so replacing them changes nothing.
    auto better = [max](double v, double best) {
        if (v == best) return std::signbit(v) != max;
        return max ? v > best : v < best;
    };
    for (std::int64_t j = 0; j < cols; ++j) {
        for (std::int64_t i = 0; i < rows; ++i) {
            // The 0.0 is never compared, because found is still false at the first number. nan
            // starts as the quiet NaN for a window without cells.
            double best = 0.0, nan = kNaN;
            bool found = false, saw_nan = false;
            for (std::int64_t dj = 0; dj < size; ++dj) {
                for (std::int64_t di = 0; di < size; ++di) {
                    if (!options.centre && di == h && dj == h) continue;
                    // The window of result pixel (i, j) starts at padded (i, j), the halo
                    // cancelling the shift to its corner. With size 5 and 10 rows, pixel (0, 0)
                    // has its centre at 2 * 14 + 2 = 30.
                    const double v = padded[(j + dj) * padded_rows + i + di];
                    if (std::isnan(v)) {
                        if (!saw_nan) nan = v;
                        saw_nan = true;
                    } else if (!found || better(v, best)) {
                        best = v;
                        found = true;
                    }
                }
            }
            // For cells 3, NaN, 1 the maximum is 3 with na_rm and the NaN without. If no number
            // was found, the first NaN met is returned, or the quiet one if there was none.
            result[j * rows + i] = (saw_nan && !options.na_rm) || !found ? nan : best;
        }
    }
}

}  // namespace vorn
