// The frequency-domain masks of the filters, built column by column without
// the Filter class's whole-matrix steps: the same values to the bit as the
// mask entry points (getLowPass and the others), laid out about the centre of
// a centred spectrum, smoothed with the 5x5 kernel, with the two-cell zero
// frame.
//
// A column is drawn from the disc predicates and smoothed from a window of
// five raw columns, so a mask costs O(rows) working storage (from the one
// hook of core/scratch.h) and one write per cell;
// the frequency filters use it to write their half-spectrum mask directly
// (fft_filter.h), without the full mask ever existing.
#ifndef VORN_FFT_MASKS_H
#define VORN_FFT_MASKS_H

#include <cstdint>
#include <vector>

#include "core/scratch.h"

namespace vorn {

// Cells are (column i, row j), 0-based; the centre is (ceil(cols / 2),
// ceil(rows / 2)); disc(a, b, r) is 1 where (i - a)^2 + (j - b)^2 < r^2.
struct MaskShape {
    enum class Kind {
        lowpass,          // disc(centre, radius)
        highpass,         // 1 - disc(centre, radius)
        bandpass,         // disc(centre, outer_radius) - disc(centre, inner_radius), unclamped
        vertical_pair,    // discs offset rows above and below the centre, as a union
        horizontal_pair,  // discs offset columns left and right of the centre, as a union
        diagonal_quad     // discs offset rows and columns away on both diagonals, as a union
    };
    Kind kind = Kind::lowpass;
    int radius = 0;  // all kinds but bandpass
    int inner_radius = 0;
    int outer_radius = 0;
    int offset = 0;  // the pairs and the quad
};

// Produces the smoothed mask one column at a time. Columns may be asked for
// in any order; consecutive ones (either way) reuse the raw columns already
// drawn, so a sweep costs one raw column per step.
class MaskColumns {
public:
    MaskColumns(const MaskShape& shape, int rows, int cols);

    // Smoothed column q (0 <= q < cols), rows values, valid until the next call.
    const double* column(int q);

private:
    struct Disc {
        std::int64_t column, row;
    };
    const double* raw(std::int64_t i);
    double raw_value(double limit, const double* di, std::int64_t j) const;

    MaskShape shape_;
    int rows_, cols_;
    std::vector<Disc> discs_;
    Pooled<double> raw_[5];
    std::int64_t raw_index_[5];
    Pooled<double> smoothed_;
};

// The whole centred mask, rows x cols column-major, into `out`.
void centred_mask(const MaskShape& shape, int rows, int cols, double* out);

}  // namespace vorn

#endif
