// Padding of a band for the border modes: the rows of each column that lie
// inside the band copied with memcpy, only the halo cells mapped one by one.
#include "core/exact_fp.h"

#include "window/border.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vorn {

namespace {

// The band index that index k (any integer) of a padded line of a band of
// n >= 1 cells reads.
std::int64_t replicated(std::int64_t k, std::int64_t n) { return std::clamp<std::int64_t>(k, 0, n - 1); }

// Mirror images about both edges repeat with period 2n: ... c b a | a b c | c b a | a b c ...
std::int64_t reflected(std::int64_t k, std::int64_t n) {
    std::int64_t m = k % (2 * n);
    if (m < 0) m += 2 * n;
    return m < n ? m : 2 * n - 1 - m;
}

}  // namespace

std::int64_t window_halo(std::int64_t size) {
    if (size < 1 || size % 2 == 0) {
        throw std::invalid_argument("the window size must be an odd number of at least 1");
    }
    return (size - 1) / 2;
}

std::size_t padded_size(std::int64_t rows, std::int64_t cols, std::int64_t h) {
    if (rows < 0 || cols < 0 || h < 0) {
        throw std::invalid_argument("band extents and halo must not be negative");
    }
    // Checked in double first: the extents themselves may be near INT64_MAX.
    const double limit = static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
    const double padded_rows = static_cast<double>(rows) + 2.0 * static_cast<double>(h);
    const double padded_cols = static_cast<double>(cols) + 2.0 * static_cast<double>(h);
    if (padded_rows * padded_cols >= limit) {
        throw std::length_error("the padded image is too large for memory");
    }
    return static_cast<std::size_t>(rows + 2 * h) * static_cast<std::size_t>(cols + 2 * h);
}

void pad_band(const double* band, std::int64_t rows, std::int64_t cols, std::int64_t h,
              Border mode, double value, double* padded) {
    const std::size_t total = padded_size(rows, cols, h);
    const bool mirrors = mode == Border::replicate || mode == Border::reflect;
    const double fill = mode == Border::na
                            ? (std::isnan(value) ? value : std::numeric_limits<double>::quiet_NaN())
                            : (mirrors ? std::numeric_limits<double>::quiet_NaN() : value);
    if (rows == 0 || cols == 0) {
        std::fill(padded, padded + total, fill);
        return;
    }
    pad_region(band, rows, cols, mode, value, -h, -h, rows + 2 * h, cols + 2 * h, padded);
}

void pad_region(const double* band, std::int64_t rows, std::int64_t cols, Border mode, double value,
                std::int64_t r0, std::int64_t c0, std::int64_t nr, std::int64_t nc, double* out) {
    if (rows <= 0 || cols <= 0 || nr < 0 || nc < 0) {
        throw std::invalid_argument("a region is padded from a band of at least one pixel");
    }
    const bool mirrors = mode == Border::replicate || mode == Border::reflect;
    const double fill = mode == Border::na ? (std::isnan(value) ? value : std::numeric_limits<double>::quiet_NaN())
                                           : value;
    auto source = [&](std::int64_t k, std::int64_t n) {
        return mode == Border::reflect ? reflected(k, n) : replicated(k, n);
    };
    // The rows of the region that lie inside the band are copied whole.
    const std::int64_t inside_first = std::clamp<std::int64_t>(-r0, 0, nr);
    const std::int64_t inside_end = std::clamp<std::int64_t>(rows - r0, inside_first, nr);
    for (std::int64_t q = 0; q < nc; ++q) {
        double* to = out + q * nr;
        const std::int64_t j = c0 + q;
        if (!mirrors && (j < 0 || j >= cols)) {
            std::fill(to, to + nr, fill);
            continue;
        }
        const double* in = band + (mirrors ? source(j, cols) : j) * rows;
        auto outside = [&](std::int64_t p) { to[p] = mirrors ? in[source(r0 + p, rows)] : fill; };
        for (std::int64_t p = 0; p < inside_first; ++p) outside(p);
        std::memcpy(to + inside_first, in + r0 + inside_first,
                    static_cast<std::size_t>(inside_end - inside_first) * sizeof(double));
        for (std::int64_t p = inside_end; p < nr; ++p) outside(p);
    }
}

void fill_frame(double* result, std::int64_t rows, std::int64_t cols, std::int64_t h,
                double value) {
    if (rows < 0 || cols < 0 || h < 0) {
        throw std::invalid_argument("band extents and frame width must not be negative");
    }
    const std::int64_t edge = std::min(h, rows);
    for (std::int64_t j = 0; j < cols; ++j) {
        double* col = result + j * rows;
        if (j < h || j >= cols - h) {
            std::fill(col, col + rows, value);
        } else {
            std::fill(col, col + edge, value);
            std::fill(col + std::max(rows - h, edge), col + rows, value);
        }
    }
}

}  // namespace vorn
