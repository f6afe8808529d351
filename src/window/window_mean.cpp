// Window mean: the one-by-one order for the small windows, separable block
// sums for the large ones.
#include "core/exact_fp.h"
#include "window/window_mean.h"

#include "core/scratch.h"

#include <cmath>
#include <limits>
#include <memory>

#include "window/border.h"
#include "core/lanes.h"
#include "window/window_passes.h"

namespace vorn {

namespace {

// Averages size x size windows over a padded, column-major band whose columns are rows + 2h cells
// high. window_mean checks the extents, then picks a route: size 3 without na_rm goes to mean3,
// size 1 and size 3 with na_rm to the one-by-one reference, and larger sizes to block_sum_mean.
// The two small routes add a window's cells in the same fixed order, so sum3 and ordered_mean must
// change together. The block sums add in another order and may differ in the last bits.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The addition handed to window_passes as its fold, generic so that one definition serves single
// doubles and lanes.
struct SumFold {
    template <class V>
    static VORN_INLINE V on(const V& a, const V& b) {
        return a + b;
    }
    static void fold_lines(const double* a, const double* b, double* out, std::int64_t n) {
        window_passes::lines<SumFold>(a, b, out, n);
    }
};

// The window of result pixel (i, j), its cells added one by one in order.
double ordered_mean(const double* padded, std::int64_t padded_rows, std::int64_t i, std::int64_t j,
                    const WindowOptions& o) {
    const std::int64_t size = o.size, h = (size - 1) / 2;
    double sum = 0.0;
    std::int64_t count = 0;
    auto add = [&](std::int64_t di, std::int64_t dj) {
        // di and dj count from the window's top left corner, which the halo puts at padded (i, j):
        // for size 3, result pixel (0, 0) has its centre at padded (1, 1).
        const double v = padded[(j + dj) * padded_rows + i + di];
        if (o.na_rm && std::isnan(v)) return;
        sum += v;
        ++count;
    };
    for (std::int64_t di = 0; di < size; ++di) {
        for (std::int64_t dj = 0; dj < size; ++dj) {
            // The centre is passed over even when it belongs to the window, since it has to be
            // added last.
            if (di != h || dj != h) add(di, dj);
        }
    }
    if (o.centre) add(h, h);
    return count == 0 ? kNaN : sum / static_cast<double>(count);
}

// Size 3 without na_rm, down whole columns: each pixel's own sum in the
// fixed order, two rows at a time in lanes, so no bit changes.
template <bool centre, class V>
VORN_INLINE V sum3(const double* l, const double* m, const double* r, std::int64_t i) {
    auto at = [i](const double* col, std::int64_t di) { return lanes::load<V>(col + i + di); };
    // Starting from zero turns a leading -0.0 into +0.0, as the 0.0 start in ordered_mean does.
    V s = V{} + at(l, 0);
    s = s + at(m, 0);
    s = s + at(r, 0);
    s = s + at(l, 1);
    s = s + at(r, 1);
    s = s + at(l, 2);
    s = s + at(m, 2);
    s = s + at(r, 2);
    if constexpr (centre) {
        return (s + at(m, 1)) / 9.0;
    } else {
        return s / 8.0;
    }
}

template <bool centre>
void mean3(const double* padded, std::int64_t rows, std::int64_t cols, double* result, const WorkHook& tick) {
    window_passes::columns3(padded, rows, cols, result, tick,
                            [rows](const double* l, const double* m, const double* r, double* out) {
                                std::int64_t i = 0;
                                // With 5 rows, lanes take rows 0-1 and 2-3 and the scalar loop row
                                // 4. The lanes read no further than cell i + 3, at most rows + 1,
                                // the last of a padded column.
                                for (; i + 2 <= rows; i += 2) lanes::store(out + i, sum3<centre, lanes::d2>(l, m, r, i));
                                for (; i < rows; ++i) out[i] = sum3<centre, double>(l, m, r, i);
                            });
}

void block_sum_mean(const double* padded, std::int64_t rows, std::int64_t cols,
                    const WindowOptions& o, double* result, const WorkHook& tick) {
    const std::int64_t n = rows * cols;
    if (!o.na_rm) {
        window_passes::fold_windows<SumFold>(padded, rows, cols, o.size, o.centre, result, tick);
        // For size 5 this is 25, or 24 without the centre. The product is taken in double, so a
        // huge size cannot overflow an integer.
        const double cells = static_cast<double>(o.size) * static_cast<double>(o.size) - (o.centre ? 0.0 : 1.0);
        // result holds the raw sums until here; adding 0.0 makes a sum of -0.0 positive.
        for (std::int64_t k = 0; k < n; ++k) result[k] = (0.0 + result[k]) / cells;
        return;
    }
    // NaN as 0 in the sums and as 0 in a count of the values present; the
    // counts are sums of small integers, exact in double.
    const std::size_t total = padded_size(rows, cols, (o.size - 1) / 2);
    PooledDoubles values = window_passes::scratch(static_cast<std::int64_t>(total));
    const PooledDoubles present = window_passes::scratch(static_cast<std::int64_t>(total));
    for (std::size_t k = 0; k < total; ++k) {
        const bool missing = std::isnan(padded[k]);
        // Infinities are not missing: they stay in the sum and count as present.
        values[k] = missing ? 0.0 : padded[k];
        present[k] = missing ? 0.0 : 1.0;
    }
    window_passes::fold_windows<SumFold>(values.get(), rows, cols, o.size, o.centre, result, tick);
    // The sums are in result by now, so this scratch is given up before the counts ask for theirs.
    values.reset();
    const PooledDoubles counts = window_passes::scratch(n);
    window_passes::fold_windows<SumFold>(present.get(), rows, cols, o.size, o.centre, counts.get(), tick);
    for (std::int64_t k = 0; k < n; ++k) {
        // A 5 x 5 window with 3 NaN divides by 22; a count of 0 has no mean.
        result[k] = counts[k] == 0.0 ? kNaN : (0.0 + result[k]) / counts[k];
    }
}

}  // namespace

void window_mean(const double* padded, std::int64_t rows, std::int64_t cols,
                 const WindowOptions& options, double* result, const WorkHook& tick) {
    // Called for its checks alone, before anything is written; the size it returns is dropped.
    padded_size(rows, cols, window_halo(options.size));
    if (options.size == 3 && !options.na_rm) {
        if (options.centre) {
            mean3<true>(padded, rows, cols, result, tick);
        } else {
            mean3<false>(padded, rows, cols, result, tick);
        }
    } else if (options.size <= 3) {
        // This route takes no hook, so tick is not called on it.
        window_mean_reference(padded, rows, cols, options, result);
    } else {
        block_sum_mean(padded, rows, cols, options, result, tick);
    }
}

void window_mean_reference(const double* padded, std::int64_t rows, std::int64_t cols,
                           const WindowOptions& options, double* result) {
    const std::int64_t h = window_halo(options.size);
    padded_size(rows, cols, h);
    for (std::int64_t j = 0; j < cols; ++j) {
        for (std::int64_t i = 0; i < rows; ++i) {
            // The stride is the padded column height on the input side but plain rows in result.
            result[j * rows + i] = ordered_mean(padded, rows + 2 * h, i, j, options);
        }
    }
}

}  // namespace vorn
