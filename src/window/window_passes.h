// The separable passes of the large-window kernels: a fold of L consecutive
// cells, for every position, in about three folds per cell whatever L is.
//
// Each line is cut into blocks of L cells. The window that starts at p is,
// unless p starts a block, the tail of p's block (a suffix fold) and the head
// of the next block up to p + L - 1 (a prefix fold). Both folds cover only
// cells of the window, so the method serves non-idempotent folds such as a
// sum as well as min and max: a NaN or an infinity reaches exactly the
// windows that hold it, and a sum's partial sums never subtract.
//
// Op provides
//   template <class V> static V on(const V& a, const V& b);  // for double and lanes::d2
//   static void fold_lines(const double* a, const double* b, double* out, std::int64_t n);
// where fold_lines folds element by element (out may be a or b); lines()
// below builds it from on().
#ifndef VORN_WINDOW_PASSES_H
#define VORN_WINDOW_PASSES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/scratch.h"
#include "core/huge_pages.h"
#include "core/lanes.h"
#include "window/window_kernel.h"

namespace vorn {
namespace window_passes {

// Scratch that a pass overwrites before reading it: left uninitialised,
// since zero-filling would cost one more pass over memory, and advised onto
// huge pages, since each call's is fresh and faulting it in page by page
// would cost about as much as the pass.
inline PooledDoubles scratch(std::int64_t n) {
    PooledDoubles block = pooled_doubles(static_cast<std::size_t>(n));
    advise_huge_pages(block.get(), static_cast<std::size_t>(n) * sizeof(double));
    return block;
}

// Cell k of each of a lane type's neighbouring columns (`stride` apart): a
// serial fold down a column runs in two columns at once.
template <class V>
VORN_INLINE V cells_at(const double* x, std::int64_t stride, std::int64_t k);
template <>
VORN_INLINE double cells_at<double>(const double* x, std::int64_t, std::int64_t k) {
    return x[k];
}
template <>
VORN_INLINE lanes::d2 cells_at<lanes::d2>(const double* x, std::int64_t stride, std::int64_t k) {
    return lanes::d2{x[k], x[stride + k]};
}
VORN_INLINE void put_cells(double* y, std::int64_t, std::int64_t k, double v) { y[k] = v; }
VORN_INLINE void put_cells(double* y, std::int64_t stride, std::int64_t k, const lanes::d2& v) {
    y[k] = v[0];
    y[stride + k] = v[1];
}

template <class Op, class V>
VORN_INLINE void down_columns(const double* x, std::int64_t x_stride, std::int64_t out_len, std::int64_t L,
                              double* y, std::int64_t y_stride, V* suffix) {
    const std::int64_t n = out_len + L - 1;
    // Suffix folds of the blocks that hold a window start.
    for (std::int64_t b = 0; b < out_len; b += L) {
        const std::int64_t last = std::min(b + L, n) - 1;
        V s = cells_at<V>(x, x_stride, last);
        if (last < out_len) suffix[last] = s;
        for (std::int64_t k = last - 1; k >= b; --k) {
            s = Op::on(cells_at<V>(x, x_stride, k), s);
            if (k < out_len) suffix[k] = s;
        }
    }
    // Prefix folds, closing each window as its last cell arrives; the window
    // that ends at k starts at p = k - L + 1, a block start when (k + 1) % L is 0.
    V prefix{};
    std::int64_t in_block = 0;
    for (std::int64_t k = 0; k < n; ++k) {
        const V v = cells_at<V>(x, x_stride, k);
        prefix = in_block == 0 ? v : Op::on(prefix, v);
        if (++in_block == L) in_block = 0;
        const std::int64_t p = k - L + 1;
        if (p < 0) continue;
        put_cells(y, y_stride, p, in_block == 0 ? suffix[p] : Op::on(suffix[p], prefix));
    }
}

// Down every column (the contiguous direction): for c < ncols and
// p < out_len, out[c * out_stride + p] folds in[c * in_stride + p .. + L - 1].
// Reads out_len + L - 1 cells of each input column.
template <class Op>
void down(const double* in, std::int64_t in_stride, std::int64_t ncols, std::int64_t out_len,
          std::int64_t L, double* out, std::int64_t out_stride, const WorkHook& tick) {
    if (out_len <= 0) return;
    // Every suffix read is written first.
    const Pooled<lanes::d2> pairs = pooled_array<lanes::d2>(static_cast<std::size_t>(out_len));
    std::int64_t c = 0;
    for (; c + 2 <= ncols; c += 2) {
        down_columns<Op>(in + c * in_stride, in_stride, out_len, L, out + c * out_stride, out_stride, pairs.get());
        tick();
    }
    if (c < ncols) {
        const PooledDoubles single = pooled_doubles(static_cast<std::size_t>(out_len));
        down_columns<Op>(in + c * in_stride, in_stride, out_len, L, out + c * out_stride, out_stride, single.get());
    }
    tick();
}

// Across the columns: for j < out_cols and r < nrows,
// out[j * out_stride + r] folds in[(j .. j + L - 1) * in_stride + r].
// Whole columns are folded at once, so the work is element-wise over
// contiguous lines. Reads out_cols + L - 1 input columns.
template <class Op>
void across(const double* in, std::int64_t in_stride, std::int64_t nrows, std::int64_t out_cols,
            std::int64_t L, double* out, std::int64_t out_stride, const WorkHook& tick) {
    if (out_cols <= 0 || nrows <= 0) return;
    const std::int64_t n = out_cols + L - 1;
    auto col_in = [&](std::int64_t k) { return in + k * in_stride; };
    auto col_out = [&](std::int64_t k) { return out + k * out_stride; };
    const std::size_t line = static_cast<std::size_t>(nrows) * sizeof(double);
    const PooledDoubles run = scratch(nrows);
    // Suffix folds into the result columns; past out_cols they live in `run`.
    for (std::int64_t b = 0; b < out_cols; b += L) {
        const std::int64_t last = std::min(b + L, n) - 1;
        const double* s = col_in(last);
        for (std::int64_t k = last; k >= b; --k) {
            double* dest = k < out_cols ? col_out(k) : run.get();
            if (k == last) {
                std::memcpy(dest, s, line);
            } else {
                Op::fold_lines(col_in(k), s, dest, nrows);
            }
            s = dest;
        }
        tick();
    }
    // Prefix folds, finishing every window that does not start a block.
    const double* prefix = nullptr;
    std::int64_t in_block = 0;
    for (std::int64_t k = 0; k < n; ++k) {
        if (in_block == 0) {
            prefix = col_in(k);
        } else {
            Op::fold_lines(prefix, col_in(k), run.get(), nrows);
            prefix = run.get();
        }
        if (++in_block == L) in_block = 0;
        const std::int64_t p = k - L + 1;
        if (p >= 0 && p % L != 0) Op::fold_lines(col_out(p), prefix, col_out(p), nrows);
    }
    tick();
}

// out[i] = F::on(a[i], b[i]), two lanes at a time.
template <class F>
void lines(const double* a, const double* b, double* out, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        lanes::store(out + i, F::on(lanes::load<lanes::d2>(a + i), lanes::load<lanes::d2>(b + i)));
    }
    for (; i < n; ++i) out[i] = F::on(a[i], b[i]);
}

// The columns of a size 3 kernel: `column(l, m, r, out)` gets the three
// padded columns around result column j and that column of the result.
template <class Column>
void columns3(const double* padded, std::int64_t rows, std::int64_t cols, double* result, const WorkHook& tick,
              Column&& column) {
    const std::int64_t padded_rows = rows + 2;
    for (std::int64_t j = 0; j < cols; ++j) {
        const double* l = padded + j * padded_rows;
        column(l, l + padded_rows, l + 2 * padded_rows, result + j * rows);
        tick();
    }
}

// Every size x size window of a band padded with a halo of h = (size - 1) / 2
// (see pad_band), folded into result (rows x cols). Without the centre, size
// must be at least 3: the window is then the band of h rows above the pixel
// and the band below (both size wide), and the h cells left and right of it,
// four disjoint parts that a sum may add as well.
template <class F>
void fold_windows(const double* padded, std::int64_t rows, std::int64_t cols, std::int64_t size,
                  bool centre, double* result, const WorkHook& tick) {
    const std::int64_t h = (size - 1) / 2;
    const std::int64_t padded_rows = rows + 2 * h, padded_cols = cols + 2 * h;
    if (rows == 0 || cols == 0) return;
    if (centre) {
        const PooledDoubles columns = scratch(rows * padded_cols);
        down<F>(padded, padded_rows, padded_cols, rows, size, columns.get(), rows, tick);
        across<F>(columns.get(), rows, rows, cols, size, result, rows, tick);
        return;
    }
    // bands[p] covers padded rows p .. p + h - 1: above is p = i, below p = i + h + 1.
    const std::int64_t band_rows = rows + h + 1;
    PooledDoubles bands = scratch(band_rows * padded_cols);
    down<F>(padded, padded_rows, padded_cols, band_rows, h, bands.get(), band_rows, tick);
    const PooledDoubles wide = scratch(band_rows * cols);
    across<F>(bands.get(), band_rows, band_rows, cols, size, wide.get(), band_rows, tick);
    bands.reset();
    // sides[q] covers padded columns q .. q + h - 1 of the centre row: left is
    // q = j, right q = j + h + 1.
    const PooledDoubles sides = scratch(rows * (cols + h + 1));
    across<F>(padded + h, padded_rows, rows, cols + h + 1, h, sides.get(), rows, tick);
    for (std::int64_t j = 0; j < cols; ++j) {
        double* out = result + j * rows;
        const double* above = wide.get() + j * band_rows;
        F::fold_lines(above, above + h + 1, out, rows);
        F::fold_lines(out, sides.get() + j * rows, out, rows);
        F::fold_lines(out, sides.get() + (j + h + 1) * rows, out, rows);
    }
}

}  // namespace window_passes
}  // namespace vorn

#endif
