#include "core/exact_fp.h"

#include "window/window_median.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/scratch.h"
#include "core/threads.h"
#include "median/median.h"
#include "median/reference.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

bool is_negative_zero(double v) { return v == 0.0 && std::signbit(v); }

// -0.0 before +0.0, so that which zero a window gives depends on its values
// only, not on how they were sorted. No NaN reaches it.
bool before(double a, double b) { return a < b || (a == 0.0 && b == 0.0 && std::signbit(a) && !std::signbit(b)); }

// stats::median's mean of the two middle values, by the steps of R's mean():
// the sum in extended precision (which cannot overflow), then one correction.
double middle_mean(double a, double b) {
    long double s = (static_cast<long double>(a) + static_cast<long double>(b)) / 2;
    if (std::isfinite(static_cast<double>(s))) s += ((a - s) + (b - s)) / 2;
    return static_cast<double>(s);
}

// The windows of `src` (src_rows x src_cols) that hold a value the fast
// routes are not given (`special`), filtered again: result pixel (i, j) has
// its window's top left corner at src (i + offset - h, j + offset - h), and
// lies at result[j * stride + i]. In the frame mode (offset 0) only pixels
// with a full window are computed.
template <class Special>
void median_special_windows(const double* src, std::int64_t src_rows, std::int64_t src_cols, std::int64_t offset,
                            std::int64_t rows, std::int64_t cols, std::int64_t h, bool upper, bool na_rm,
                            Special special, double* result, std::int64_t stride, const WorkHook& tick) {
    // Counts of every rectangle through a summed-area table: table(r, c)
    // counts the special values above row r and left of column c.
    const std::int64_t table_rows = src_rows + 1;
    const Pooled<std::int32_t> table =
        pooled_array<std::int32_t>(static_cast<std::size_t>(table_rows * (src_cols + 1)), true);
    for (std::int64_t c = 0; c < src_cols; ++c) {
        std::int32_t in_column = 0;
        for (std::int64_t r = 0; r < src_rows; ++r) {
            in_column += special(src[c * src_rows + r]) ? 1 : 0;
            table[(c + 1) * table_rows + r + 1] = table[c * table_rows + r + 1] + in_column;
        }
    }
    const std::int64_t w = 2 * h + 1;
    const PooledDoubles present = pooled_doubles(static_cast<std::size_t>(w * w));
    const std::int64_t first = offset == 0 ? h : 0;
    for (std::int64_t j = first; j < cols - first; ++j) {
        for (std::int64_t i = first; i < rows - first; ++i) {
            const std::int64_t r0 = i + offset - h, c0 = j + offset - h;
            const std::int64_t specials = table[(c0 + w) * table_rows + r0 + w] - table[c0 * table_rows + r0 + w] -
                                          table[(c0 + w) * table_rows + r0] + table[c0 * table_rows + r0];
            if (specials == 0) continue;
            // Gathered row by row, as the median entry point gathers its windows.
            double first_nan = 0.0;
            bool seen_nan = false;
            int m = 0;
            for (std::int64_t dr = 0; dr < w && (na_rm || !seen_nan); ++dr) {
                for (std::int64_t dc = 0; dc < w; ++dc) {
                    const double v = src[(c0 + dc) * src_rows + r0 + dr];
                    if (!std::isnan(v)) {
                        present[m++] = v;
                    } else if (!seen_nan) {
                        first_nan = v;
                        seen_nan = true;
                        if (!na_rm) break;
                    }
                }
            }
            double& out = result[j * stride + i];
            if ((seen_nan && !na_rm) || m == 0) {
                out = first_nan;
            } else if (upper) {
                vorn::median::sort_range(present.get(), 0, m - 1);
                out = present[std::min((m + 1) / 2, m - 1)];
            } else {
                double* middle = present.get() + (m - 1) / 2;
                std::nth_element(present.get(), middle, present.get() + m, before);
                if (m % 2 == 1) {
                    out = *middle;
                } else {
                    out = middle_mean(*middle, *std::min_element(middle + 1, present.get() + m, before));
                }
            }
        }
        tick();
    }
}

void median_core(const double* img, std::int64_t x, std::int64_t y, int w, std::int64_t k, double* res,
                 WorkHook& watch) {
    switch (vorn::median::filter(img, static_cast<int>(x), static_cast<int>(y), w, k, res, &watch)) {
        case vorn::median::Status::done: return;
        case vorn::median::Status::bad_window: throw std::invalid_argument("the window size must be odd and at least 3");
        case vorn::median::Status::out_of_memory: throw std::bad_alloc();
        default: throw std::runtime_error("the median filter refused the image");
    }
}

// The median kernels index their image with 32-bit ints: the band padded
// whole must fit them, as it did when it was padded whole (the same limit
// for every border mode and thread count).
void check_indexable(std::int64_t rows, std::int64_t cols) {
    if (static_cast<double>(rows) * static_cast<double>(cols) > INT_MAX) {
        throw std::length_error("the image padded for the window has more pixels than the filter can index (2^31 - 1)");
    }
}

// Whether v holds a NaN, or with MinusZero a -0.0: with SSE2 two values at a
// time and no early exit, so that a strip costs a fraction of its median (a
// NaN is unordered with itself; -0.0 equals 0 and has its sign bit set).
template <bool MinusZero>
bool any_special_in(const double* v, std::size_t n) {
    std::size_t i = 0;
    bool any = false;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    int found = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(v + i);
        found |= _mm_movemask_pd(_mm_cmpunord_pd(x, x));
        if (MinusZero) found |= _mm_movemask_pd(_mm_cmpeq_pd(x, zero)) & _mm_movemask_pd(x);
    }
    any = found != 0;
#endif
    for (; i < n; ++i) any |= std::isnan(v[i]) || (MinusZero && is_negative_zero(v[i]));
    return any;
}

const std::int64_t kMedianBlockPixels = std::int64_t(1) << 15;

// One block: result columns [c0, c0 + nc), every row.
class MedianBlocks {
public:
    MedianBlocks(const double* band, std::int64_t rows, std::int64_t cols, std::int64_t h, bool upper, bool na_rm,
                 Border mode, double value, double* result, const WorkHook& tick)
        : band_(band), rows_(rows), cols_(cols), h_(h), w_(static_cast<int>(2 * h + 1)), upper_(upper),
          na_rm_(na_rm), mode_(mode), value_(value), result_(result), tick_(tick),
          k_(upper ? vorn::median::upper_position(w_) : vorn::median::middle_position(w_)),
          width_(median_block_columns(rows, h)) {}

    std::int64_t count() const { return (cols_ + width_ - 1) / width_; }

    void run(std::int64_t block) const {
        const std::int64_t c0 = block * width_, nc = std::min(width_, cols_ - c0);
        if (mode_ == Border::frame) {
            framed(c0, nc);
        } else {
            padded(c0, nc);
        }
    }

private:
    // The fast routes take no NaN, and order -0.0 and +0.0 as the native
    // sort does: they get a copy with NaN (and, for the middle, -0.0) as
    // +0.0, and the windows that hold one are done again afterwards.
    bool special(double v) const { return std::isnan(v) || (!upper_ && is_negative_zero(v)); }

    bool any_special(const double* v, std::size_t n) const {
        return upper_ ? any_special_in<false>(v, n) : any_special_in<true>(v, n);
    }

    // The caller's ticks, on its own thread only: no other thread may call R.
    WorkHook watch() const {
        WorkHook watch;
        if (on_calling_thread()) {
            watch.call = tick_.call;
            watch.data = tick_.data;
        }
        return watch;
    }

    // src itself where it holds no special value, else a copy of it with
    // each one as +0.0 (in `clean`).
    const double* cleaned(const double* src, std::size_t n, PooledDoubles& clean) const {
        if (!any_special(src, n)) return src;
        clean = pooled_doubles(n);
        for (std::size_t i = 0; i < n; ++i) clean[i] = special(src[i]) ? 0.0 : src[i];
        return clean.get();
    }

    // Border modes but the frame. A block away from the band's left and
    // right edges reads the band's own columns where they lie for the rows
    // whose windows stay inside it, and strips of the padded band for its
    // top and bottom h rows; a block at an edge, or of a band under four
    // halos high, takes a strip of the padded band's full height.
    void padded(std::int64_t c0, std::int64_t nc) const {
        if (c0 >= h_ && c0 + nc + h_ <= cols_ && rows_ >= 4 * h_) {
            region(h_, rows_ - 2 * h_, c0, nc);
            region(0, h_, c0, nc);
            region(rows_ - h_, h_, c0, nc);
        } else {
            region(0, rows_, c0, nc);
        }
    }

    // Result rows [r0, r0 + nr) by columns [c0, c0 + nc), from the padded
    // cells h around them: the band's own columns where those are whole
    // columns of the band, else a strip of the padded band.
    void region(std::int64_t r0, std::int64_t nr, std::int64_t c0, std::int64_t nc) const {
        const std::int64_t pr = nr + 2 * h_, pc = nc + 2 * h_;
        const std::size_t n = static_cast<std::size_t>(pr * pc);
        const bool in_band = r0 == h_ && pr == rows_ && c0 >= h_ && c0 + nc + h_ <= cols_;
        PooledDoubles strip;
        const double* src = band_ + (c0 - h_) * rows_;
        if (!in_band) {
            strip = pooled_doubles(n);
            pad_region(band_, rows_, cols_, mode_, value_, r0 - h_, c0 - h_, pr, pc, strip.get());
            src = strip.get();
        }
        PooledDoubles clean;
        const double* in = cleaned(src, n, clean);
        const PooledDoubles out = pooled_doubles(n);
        WorkHook w = watch();
        median_core(in, pc, pr, w_, k_, out.get(), w);
        clean.reset();
        for (std::int64_t j = 0; j < nc; ++j) {
            std::memcpy(result_ + (c0 + j) * rows_ + r0, out.get() + (j + h_) * pr + h_,
                        static_cast<std::size_t>(nr) * sizeof(double));
        }
        if (in != src) {
            median_special_windows(src, pr, pc, h_, nr, nc, h_, upper_, na_rm_, [this](double v) { return special(v); },
                                   result_ + c0 * rows_ + r0, rows_, w);
        }
    }

    // The frame mode: the pixels with a whole window, from the band's
    // columns [s0, s1) read where they lie (or a cleaned copy of them), the
    // rest of the block's columns set to the mode's value.
    void framed(std::int64_t c0, std::int64_t nc) const {
        for (std::int64_t j = c0; j < c0 + nc; ++j) {
            double* col = result_ + j * rows_;
            if (j < h_ || j >= cols_ - h_ || rows_ <= 2 * h_) {
                std::fill(col, col + rows_, value_);
            } else {
                std::fill(col, col + h_, value_);
                std::fill(col + rows_ - h_, col + rows_, value_);
            }
        }
        const std::int64_t s0 = std::max<std::int64_t>(0, c0 - h_), s1 = std::min(cols_, c0 + nc + h_);
        const std::int64_t x = s1 - s0;
        if (x <= 2 * h_ || rows_ <= 2 * h_) return;
        const std::size_t n = static_cast<std::size_t>(x * rows_);
        const double* src = band_ + s0 * rows_;
        PooledDoubles clean;
        const double* in = cleaned(src, n, clean);
        const PooledDoubles out = pooled_doubles(n);
        WorkHook w = watch();
        median_core(in, x, rows_, w_, k_, out.get(), w);
        clean.reset();
        for (std::int64_t j = s0 + h_; j < s1 - h_; ++j) {
            std::memcpy(result_ + j * rows_ + h_, out.get() + (j - s0) * rows_ + h_,
                        static_cast<std::size_t>(rows_ - 2 * h_) * sizeof(double));
        }
        if (in != src) {
            median_special_windows(src, rows_, x, 0, rows_, x, h_, upper_, na_rm_,
                                   [this](double v) { return special(v); }, result_ + s0 * rows_, rows_, w);
        }
    }

    const double* band_;
    std::int64_t rows_, cols_, h_;
    int w_;
    bool upper_, na_rm_;
    Border mode_;
    double value_;
    double* result_;
    const WorkHook& tick_;
    std::int64_t k_, width_;
};

}  // namespace

std::int64_t median_block_columns(std::int64_t rows, std::int64_t h) {
    return std::max<std::int64_t>(kMedianBlockPixels / std::max<std::int64_t>(rows, 1), std::min(16 * h, 32 + 4 * h));
}

void window_median(const double* band, std::int64_t rows, std::int64_t cols, std::int64_t size, bool upper,
                   bool na_rm, Border mode, double value, double* result, const WorkHook& tick) {
    if (rows < 0 || cols < 0) throw std::invalid_argument("band extents must not be negative");
    if (size < 3 || size % 2 == 0 || size > INT_MAX) throw std::invalid_argument("the window size must be odd and at least 3");
    const std::int64_t h = (size - 1) / 2;
    if (rows == 0 || cols == 0) return;
    if (mode == Border::frame) {
        check_indexable(rows, cols);
    } else {
        check_indexable(rows + 2 * h, cols + 2 * h);
    }
    const MedianBlocks blocks(band, rows, cols, h, upper, na_rm, mode, value, result, tick);
    parallel_blocks(blocks.count(), [&](std::int64_t b) { blocks.run(b); }, tick);
}

}  // namespace vorn
