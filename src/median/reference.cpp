#include "core/exact_fp.h"
#include "median/reference.h"

#include <utility>

#include "core/scratch.h"

namespace vorn::median {

// The two parts left and right of the pivot are sorted independently of
// each other, so the order in which they are handled cannot change the
// result: recursing into the smaller one and looping on the larger keeps the
// stack depth logarithmic where the plain left-first recursion could go as
// deep as the window is long.
void sort_range(double* v, std::int64_t left, std::int64_t right) {
    while (left < right) {
        std::swap(v[left], v[(left + right) / 2]);
        const double pivot = v[left];
        std::int64_t last = left;
        for (std::int64_t k = left + 1; k <= right; ++k) {
            if (v[k] < pivot) {
                ++last;
                std::swap(v[last], v[k]);
            }
        }
        std::swap(v[left], v[last]);
        if (last - left < right - last) {
            sort_range(v, left, last - 1);
            left = last + 1;
        } else {
            sort_range(v, last + 1, right);
            right = last - 1;
        }
    }
}

namespace {

bool is_border(std::int64_t c, std::int64_t r, std::int64_t x, std::int64_t y, std::int64_t h) {
    return c < h || r < h || c + h >= x || r + h >= y;
}

}  // namespace

Status reference_filter(const double* img, std::int64_t x, std::int64_t y, int w, std::int64_t k,
                        double* res, WorkHook* watch) {
    const std::int64_t h = (w - 1) / 2;
    // Released however the filter ends (a watch's tick may throw).
    Scratch scratch;
    double** columns = scratch.take_rows(static_cast<int>(x), static_cast<int>(y));
    if (columns == nullptr) return Status::out_of_memory;
    const std::int64_t side = 2 * h + 1;
    const std::int64_t n = side * side;
    double* window = scratch.take<double>(n);
    if (window == nullptr) return Status::out_of_memory;
    for (std::int64_t c = 0; c < x; ++c) {
        for (std::int64_t r = 0; r < y; ++r) columns[c][r] = img[c * y + r];
    }
    for (std::int64_t c = 0; c < x; ++c) {
        for (std::int64_t r = 0; r < y; ++r) {
            if (is_border(c, r, x, y, h)) {
                res[c * y + r] = 1.0;
                continue;
            }
            tick(watch);
            for (std::int64_t dr = -h; dr <= h; ++dr) {
                for (std::int64_t dc = -h; dc <= h; ++dc) {
                    window[(dr + h) * side + (dc + h)] = columns[c + dc][r + dr];
                }
            }
            sort_range(window, 0, n - 1);
            res[c * y + r] = window[k];
        }
    }
    return Status::done;
}

}  // namespace vorn::median
