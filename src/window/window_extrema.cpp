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

// Size 3 directly: the order is total, so folding the 8 or 9 cells in any
// order gives the passes' result, in a single sweep over memory.
template <class F, class V>
VORN_INLINE V fold3(const double* l, const double* m, const double* r, std::int64_t i, bool centre) {
    // Result row i is padded row i + 1 because of the halo of 1, so offsets 0 to 2 span the window
    // and m at offset 1 is the pixel itself.
    auto at = [i](const double* col, std::int64_t di) { return lanes::load<V>(col + i + di); };
    V x = F::on(F::on(at(l, 0), at(l, 1)), F::on(at(l, 2), at(m, 0)));
    V y = F::on(F::on(at(m, 2), at(r, 0)), F::on(at(r, 1), at(r, 2)));
    x = F::on(x, y);
    return centre ? F::on(x, at(m, 1)) : x;
}

template <class F>
void extremum3(const double* padded, std::int64_t rows, std::int64_t cols, bool centre, double* result,
               const WorkHook& tick) {
    window_passes::columns3(padded, rows, cols, result, tick,
                            [&](const double* l, const double* m, const double* r, double* out) {
                                std::int64_t i = 0;
                                // Five rows run as pairs at 0 and 2, then row 4 alone. The last
                                // pair reads up to padded row i + 3, at most rows + 1, which is
                                // the end of the padded column.
                                for (; i + 2 <= rows; i += 2) {
                                    lanes::store(out + i, fold3<F, lanes::d2>(l, m, r, i, centre));
                                }
                                for (; i < rows; ++i) out[i] = fold3<F, double>(l, m, r, i, centre);
                            });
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
