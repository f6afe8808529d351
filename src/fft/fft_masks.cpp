#include "core/exact_fp.h"
#include "fft/fft_masks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorn {

namespace {

// As the Filter class computes them: the centre ceil(n / 2) in double, the
// squares of offsets in double (exact wherever they fit 53 bits), the
// strict comparison against the radius squared.
std::int64_t mask_centre(int n) { return static_cast<std::int64_t>(std::ceil(n * 0.5)); }

inline double squared(std::int64_t d) {
    const double v = static_cast<double>(d);
    return v * v;
}

const double kSmooth5Factor = 1.0 / 232.0;

}  // namespace

MaskColumns::MaskColumns(const MaskShape& shape, int rows, int cols)
    : shape_(shape), rows_(rows), cols_(cols), smoothed_(pooled_array<double>(static_cast<std::size_t>(rows), true)) {
    const std::int64_t cx = mask_centre(cols), cy = mask_centre(rows);
    const std::int64_t d = shape.offset;
    switch (shape.kind) {
    case MaskShape::Kind::lowpass:
    case MaskShape::Kind::highpass:
    case MaskShape::Kind::bandpass:
        discs_ = {{cx, cy}};
        break;
    case MaskShape::Kind::vertical_pair:
        discs_ = {{cx, cy - d}, {cx, cy + d}};
        break;
    case MaskShape::Kind::horizontal_pair:
        discs_ = {{cx - d, cy}, {cx + d, cy}};
        break;
    case MaskShape::Kind::diagonal_quad:
        discs_ = {{cx - d, cy - d}, {cx - d, cy + d}, {cx + d, cy - d}, {cx + d, cy + d}};
        break;
    }
    for (int k = 0; k < 5; ++k) {
        raw_[k] = pooled_array<double>(static_cast<std::size_t>(rows), true);
        raw_index_[k] = -1;
    }
}

// One cell of the raw mask, from the squared column offsets `di` of the
// discs. The disc values are 0 or 1 and their sums small integers, exact in
// any order; the bandpass combines its two discs outer minus inner.
inline double MaskColumns::raw_value(double limit, const double* di, std::int64_t j) const {
    const auto in = [&](std::size_t k, double lim) {
        return lim > di[k] + squared(j - discs_[k].row) ? 1.0 : 0.0;
    };
    switch (shape_.kind) {
    case MaskShape::Kind::lowpass:
        return in(0, limit);
    case MaskShape::Kind::highpass:
        return 1.0 - in(0, limit);
    case MaskShape::Kind::bandpass:
        return in(0, squared(shape_.outer_radius)) - in(0, squared(shape_.inner_radius));
    default: {
        double sum = 0.0;
        for (std::size_t k = 0; k < discs_.size(); ++k) sum += in(k, limit);
        return std::min(1.0, sum);
    }
    }
}

const double* MaskColumns::raw(std::int64_t i) {
    const int slot = static_cast<int>(i % 5);
    double* col = raw_[slot].get();
    if (raw_index_[slot] == i) return col;
    double di[4];
    for (std::size_t k = 0; k < discs_.size(); ++k) di[k] = squared(i - discs_[k].column);
    const double limit = squared(shape_.radius);
    for (int j = 0; j < rows_; ++j) col[static_cast<std::size_t>(j)] = raw_value(limit, di, j);
    raw_index_[slot] = i;
    return col;
}

const double* MaskColumns::column(int q) {
    double* out = smoothed_.get();
    if (rows_ < 5 || cols_ < 5 || q < 2 || q > cols_ - 3) {
        std::fill(out, out + rows_, 0.0);
        return out;
    }
    const double *a = raw(q - 2), *b = raw(q - 1), *c = raw(q), *d = raw(q + 1), *e = raw(q + 2);
    out[0] = out[1] = out[rows_ - 2] = out[rows_ - 1] = 0.0;
    // The 5x5 kernel's groups in the Filter class's order; the raw values
    // being small integers, every partial sum is exact and the one rounding
    // is the final product, so the bits agree with it whatever the order.
    for (int j = 2; j < rows_ - 2; ++j) {
        const double corners = a[j - 2] + a[j + 2] + e[j - 2] + e[j + 2];
        const double fours = a[j - 1] + a[j + 1] + b[j - 2] + b[j + 2] + d[j - 2] + d[j + 2] +
                             e[j - 1] + e[j + 1];
        const double sixteens = b[j - 1] + b[j + 1] + d[j - 1] + d[j + 1];
        const double twentyfours = b[j] + c[j - 1] + c[j + 1] + d[j];
        const double sum = corners + 4.0 * fours + 16.0 * sixteens + 24.0 * twentyfours;
        out[j] = (sum + 36.0 * c[j]) * kSmooth5Factor;
    }
    return out;
}

void centred_mask(const MaskShape& shape, int rows, int cols, double* out) {
    if (rows <= 0 || cols <= 0) return;
    MaskColumns columns(shape, rows, cols);
    for (int q = 0; q < cols; ++q) {
        std::memcpy(out + static_cast<std::size_t>(q) * rows, columns.column(q),
                    sizeof(double) * static_cast<std::size_t>(rows));
    }
}

}  // namespace vorn
