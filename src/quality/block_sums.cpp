// The window sums of the quality map (block_sums.h), each formed from its
// window's own values.
#include "core/exact_fp.h"
#include "quality/block_sums.h"

#include <algorithm>
#include <cmath>

#include "core/lanes.h"

namespace vorn {
namespace quality {

namespace {

using lanes::load;
using lanes::store;

// Rounds the row count up to a multiple of 8 and then makes the number of eights odd, so a power
// of two never comes out. 100 rows give 104 (13 eights, kept); 256 rows are 32 eights and become
// 264.
std::size_t padded_rows(int rows) {
    std::size_t ld = (static_cast<std::size_t>(rows) + 7) / 8 * 8;
    if ((ld / 8) % 2 == 0) ld += 8;
    return ld;
}

// Rows [0, end) of the terms of one column pair plus `from` (none if null)
// to `to`, lane by lane; returns the rows done.
template <class V>
VORN_INLINE int add_terms_lanes(const double* ca, const double* cb, double shift_a, double shift_b, int rows,
                                const double* from, double* to, std::size_t ld) {
    constexpr int per = lanes::count<V, double>();
    const V zero = V{} + 0.0;
    int r = 0;
    for (; r + per <= rows; r += per) {
        const V pa = load<V>(ca + r), pb = load<V>(cb + r);
        // Finite values, and only they, give 0 when subtracted from themselves.
        const auto ok = (pa - pa == zero) & (pb - pb == zero);
        // A pixel not finite in either image gives zero in both x and y, so all five of its terms
        // add nothing and the two images stay paired.
        const V x = ok ? pa - shift_a : zero;
        const V y = ok ? pb - shift_b : zero;
        const V terms[kSums] = {x, y, x * x, y * y, x * y};
        for (int q = 0; q < kSums; ++q) {
            double* t = to + q * ld + r;
            // Each element is loaded before its own slot is stored, so `from` and `to` may be the
            // same plane, as when a prefix grows in place.
            store(t, from ? load<V>(from + q * ld + r) + terms[q] : terms[q]);
        }
    }
    return r;
}

VORN_TARGET_AVX2 int add_terms_avx2(const double* ca, const double* cb, double shift_a, double shift_b, int rows,
                                    const double* from, double* to, std::size_t ld) {
    return add_terms_lanes<lanes::d4>(ca, cb, shift_a, shift_b, rows, from, to, ld);
}

void add_terms(const double* ca, const double* cb, double shift_a, double shift_b, int rows, const double* from,
               double* to, std::size_t ld, Isa isa) {
    int r = on_isa(isa, [&] { return add_terms_lanes<lanes::d2>(ca, cb, shift_a, shift_b, rows, from, to, ld); },
                   [&] { return add_terms_avx2(ca, cb, shift_a, shift_b, rows, from, to, ld); });
    // The rows that fill no whole lane group, with the same test, terms and operand order as the
    // lanes.
    for (; r < rows; ++r) {
        const bool ok = std::isfinite(ca[r]) && std::isfinite(cb[r]);
        const double x = ok ? ca[r] - shift_a : 0.0;
        const double y = ok ? cb[r] - shift_b : 0.0;
        const double terms[kSums] = {x, y, x * x, y * y, x * y};
        for (int q = 0; q < kSums; ++q) to[q * ld + r] = from ? from[q * ld + r] + terms[q] : terms[q];
    }
}

template <class V>
VORN_INLINE std::size_t add_planes_lanes(const double* a, const double* b, double* out, std::size_t n) {
    constexpr std::size_t per = lanes::count<V, double>();
    std::size_t i = 0;
    for (; i + per <= n; i += per) store(out + i, load<V>(a + i) + load<V>(b + i));
    return i;
}

VORN_TARGET_AVX2 std::size_t add_planes_avx2(const double* a, const double* b, double* out, std::size_t n) {
    return add_planes_lanes<lanes::d4>(a, b, out, n);
}

// out = a + b over n values.
void add_planes(const double* a, const double* b, double* out, std::size_t n, Isa isa) {
    std::size_t i = on_isa(isa, [&] { return add_planes_lanes<lanes::d2>(a, b, out, n); },
                           [&] { return add_planes_avx2(a, b, out, n); });
    for (; i < n; ++i) out[i] = a[i] + b[i];
}

}  // namespace

// Members are initialised in the order they are declared, so `kept_`, `ld_` and `plane_` must stay
// declared before the two buffers whose sizes they give.
ColumnBlocks::ColumnBlocks(const double* a, const double* b, double shift_a, double shift_b, int rows, int B,
                           int positions, Isa isa)
    : a_(a), b_(b), shift_a_(shift_a), shift_b_(shift_b), rows_(rows), B_(B), kept_(std::min(B, positions)),
      isa_(isa), ld_(padded_rows(rows)), plane_(kSums * ld_),
      suffix_(pooled_array<double>(static_cast<std::size_t>(kept_) * plane_, true)),
      prefix_(pooled_array<double>(plane_, true)) {}

void ColumnBlocks::add_column(int c, const double* from, double* to) const {
    // Widened before multiplying, so that the offset of a late column does not overflow an int.
    const std::int64_t at = static_cast<std::int64_t>(c) * rows_;
    add_terms(a_ + at, b_ + at, shift_a_, shift_b_, rows_, from, to, ld_, isa_);
}

// With B = 4, c0 = 5 gives k = 1 and j = 1: the suffix covers columns 5 to 7 and the prefix column
// 8. The next call, c0 = 6, adds column 9 to that same prefix, so skipping or repeating a window
// column would leave wrong sums. The returned pointers lead into buffers that later calls
// overwrite.
void ColumnBlocks::at(int c0, const double*& suffix, const double*& prefix) {
    const int k = c0 / B_, j = c0 % B_;
    if (j == 0) {
        // Suffixes that start no window run through the prefix's plane,
        // free until this block's second window column.
        const double* from = nullptr;
        // Goes from the block's last column to its first, each suffix being its own column added
        // to the suffix on its right. With B = 8 and 3 positions, columns 7 to 3 build up in the
        // prefix plane, and column 2 reads from there into the first kept slot it fills.
        for (int i = B_ - 1; i >= 0; --i) {
            const int c = k * B_ + i;
            double* to = i < kept_ ? &suffix_[i * plane_] : prefix_.get();
            add_column(c, from, to);
            from = to;
        }
        suffix = &suffix_[0];
        prefix = nullptr;
        return;
    }
    const int c = (k + 1) * B_ + j - 1;
    // At j = 1 the null source starts the prefix afresh, overwriting what the suffix pass or the
    // previous block left there.
    add_column(c, j == 1 ? nullptr : prefix_.get(), prefix_.get());
    suffix = &suffix_[j * plane_];
    prefix = prefix_.get();
}

RowBlocks::RowBlocks(int rows, int B, std::size_t ld, Isa isa)
    : rows_(rows), B_(B), ld_(ld), isa_(isa), suffix_(pooled_array<double>(kSums * ld, true)),
      prefix_(pooled_array<double>(kSums * ld, true)) {}

template <class RowSum>
void RowBlocks::windows_of(double* const* out, RowSum row_sum) {
    const std::size_t ld = ld_;
    double* const suffix = suffix_.get();
    double* const prefix = prefix_.get();
    for (int start = 0; start < rows_; start += B_) {
        // The last block may be short: 10 rows with B = 4 end in rows 8 and 9. No window starts
        // there, so only its prefixes are used.
        const int end = std::min(start + B_, rows_);
        // The ten running sums stay in registers, not in the arrays
        // they are written to.
        double s[kSums], p[kSums];
        for (std::size_t q = 0; q < kSums; ++q) {
            s[q] = suffix[q * ld + end - 1] = row_sum(q * ld + end - 1);
            p[q] = prefix[q * ld + start] = row_sum(q * ld + start);
        }
        for (int d = 1; d < end - start; ++d) {
            const std::size_t down = static_cast<std::size_t>(end - 1 - d), up = static_cast<std::size_t>(start + d);
            for (std::size_t q = 0; q < kSums; ++q) {
                s[q] = row_sum(q * ld + down) + s[q];
                p[q] = p[q] + row_sum(q * ld + up);
                suffix[q * ld + down] = s[q];
                prefix[q * ld + up] = p[q];
            }
        }
    }
    // Needs B_ no greater than rows_ + 1, since a negative count would wrap to a huge unsigned
    // one.
    const std::size_t positions = static_cast<std::size_t>(rows_ - B_ + 1);
    for (std::size_t q = 0; q < kSums; ++q) {
        const double* s = suffix + q * ld;
        // Positions at the start of a block take the suffix alone.
        add_planes(s, prefix + q * ld + B_ - 1, out[q], positions, isa_);
        // With B = 4, position 2 adds the suffix of rows 2 to 3 and the prefix of rows 4 to 5. At
        // position 4 both cover rows 4 to 7, so the sum just written counts them twice and is
        // replaced here.
        for (std::size_t r0 = 0; r0 < positions; r0 += B_) out[q][r0] = s[r0];
    }
}

void RowBlocks::windows(const double* column_suffix, const double* column_prefix, double* const* out) {
    // Chosen once per window column, so that the loops over rows carry no test for a missing
    // prefix.
    if (column_prefix) {
        windows_of(out, [column_suffix, column_prefix](std::size_t i) { return column_suffix[i] + column_prefix[i]; });
    } else {
        windows_of(out, [column_suffix](std::size_t i) { return column_suffix[i]; });
    }
}

}  // namespace quality
}  // namespace vorn
