// Window sums in blocks: along the columns and then down the rows, the sum
// over a window is the sum of a suffix of one block of `B` and a prefix of the
// next, each summed from its own values. No value is ever subtracted, so a
// window's sums hold rounding from its own values only, not the residue of
// every value a running sum once passed (which, where a band's spread is
// large and a window's small, outweighed the window's own variance).
//
// The five sums of a window are of x = a - shift_a and y = b - shift_b over
// the pixels finite in both images: x, y, x^2, y^2 and x y, as five planes of
// a block of row sums. Planes are `ld` apart, padded so that they do not
// alias in the cache where the row count is a power of two. The lanes of
// `isa` give the bits of the scalar order.
#ifndef VORN_QUALITY_BLOCK_SUMS_H
#define VORN_QUALITY_BLOCK_SUMS_H

#include <cstddef>
#include "core/isa.h"
#include "core/scratch.h"

namespace vorn {
namespace quality {

constexpr int kSums = 5;

// The row sums of window column c0 (over image columns c0 .. c0 + B - 1) of
// images a and b (`rows` rows, column-major), as the suffix of block
// k = c0 / B from column c0 plus the prefix of block k + 1 up to column
// c0 + B - 1. Window columns are visited in order; each block's suffixes are
// formed when it is entered.
class ColumnBlocks {
public:
    // Only the suffixes that start a window are kept: at most `positions`
    // (the window columns) of a block's B, so a window nearly as wide as the
    // image takes little memory.
    ColumnBlocks(const double* a, const double* b, double shift_a, double shift_b, int rows, int B, int positions,
                 Isa isa);

    std::size_t ld() const { return ld_; }

    // The row sums of window column c0 are suffix + prefix (prefix null for
    // none): kSums planes each, ld() apart.
    void at(int c0, const double*& suffix, const double*& prefix);

private:
    // The terms of image column c plus `from` (none if null) to `to`.
    void add_column(int c, const double* from, double* to) const;

    const double* a_;
    const double* b_;
    double shift_a_, shift_b_;
    int rows_, B_, kept_;
    Isa isa_;
    std::size_t ld_, plane_;
    Pooled<double> suffix_, prefix_;
};

// The window sums of every position down a window column from its row sums:
// the suffix of row block k = r0 / B from row r0 plus the prefix of block
// k + 1 up to row r0 + B - 1. The five planes go together, so that their
// chains of additions overlap.
class RowBlocks {
public:
    RowBlocks(int rows, int B, std::size_t ld, Isa isa);

    // Writes the window sums of the rows - B + 1 positions from the planes
    // of row sums, column_suffix + column_prefix (ld apart), to the planes `out`.
    void windows(const double* column_suffix, const double* column_prefix, double* const* out);

private:
    template <class RowSum>
    void windows_of(double* const* out, RowSum row_sum);

    int rows_, B_;
    std::size_t ld_;
    Isa isa_;
    Pooled<double> suffix_, prefix_;
};

}  // namespace quality
}  // namespace vorn

#endif
