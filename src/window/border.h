// Border modes of the neighbourhood operators, and the padding that makes
// every pixel of a band an interior pixel: a kernel then runs over the padded
// buffer without a single edge test and writes a result of the band's size.
//
// Bands are column-major, as R's matrices: pixel (row i, column j) of a band
// of `rows` rows at j * rows + i. The padded buffer has a halo of h cells on
// every side: rows + 2h rows by cols + 2h columns, band pixel (i, j) at
// padded (i + h, j + h).
#ifndef VORN_BORDER_H
#define VORN_BORDER_H

#include <cstddef>
#include <cstdint>

namespace vorn {

enum class Border {
    replicate,  // the nearest edge pixel:          a a a | a b c | c c c
    reflect,    // mirrored about the edge, the edge pixel repeated:
                //                                  c b a | a b c | c b a
                // and reflected again for halos wider than the band
    constant,   // a given value
    na,         // NaN, so that windows reaching outside give NA unless NA is removed
    frame       // the result's own border set to a value (see fill_frame); the
                // kernels then see a constant padding, which the frame hides
};

// The halo of a size x size window, (size - 1) / 2. Throws
// std::invalid_argument unless size is odd and at least 1.
std::int64_t window_halo(std::int64_t size);

// The number of cells of a padded buffer, (rows + 2h) * (cols + 2h).
// Throws std::invalid_argument for negative extents or halo and
// std::length_error where the count does not fit memory's address range.
std::size_t padded_size(std::int64_t rows, std::int64_t cols, std::int64_t h);

// Writes `band` (rows x cols) into `padded` (padded_size(rows, cols, h)
// cells), with the halo filled as `mode` says. `value` is the constant of
// `constant` and `frame`; for `na` it is the NaN written (pass R's NA_real_
// to keep R's NA), and a quiet NaN where `value` is not a NaN. A band with
// no pixel has no edge to repeat: replicate and reflect then fill the whole
// buffer with NaN.
void pad_band(const double* band, std::int64_t rows, std::int64_t cols, std::int64_t h,
              Border mode, double value, double* padded);

// The cells [r0, r0 + nr) x [c0, c0 + nc) of the padded band, in band
// coordinates (from -h to rows + h - 1 and -h to cols + h - 1), into `out`
// (nr x nc, column-major): the values pad_band writes there, for a band of at
// least one pixel. The border of a large band is filtered through strips of it.
void pad_region(const double* band, std::int64_t rows, std::int64_t cols, Border mode, double value,
                std::int64_t r0, std::int64_t c0, std::int64_t nr, std::int64_t nc, double* out);

// The frame mode's result: every pixel of `result` (rows x cols) closer than
// h to an edge set to `value`, the rest left as the kernel wrote it. A band
// no more than 2h rows or columns wide is all frame.
void fill_frame(double* result, std::int64_t rows, std::int64_t cols, std::int64_t h,
                double value);

}  // namespace vorn

#endif
