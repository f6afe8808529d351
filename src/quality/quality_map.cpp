// Window sums in blocks: along the columns and then down the rows, the sum
// over a window is the sum of a suffix of one block of `B` and a prefix of the
// next, each summed from its own values. No value is ever subtracted, so a
// window's sums hold rounding from its own values only, not the residue of
// every value a running sum once passed (which, where a band's spread is
// large and a window's small, outweighed the window's own variance). Values
// are taken relative to the image's mean, which keeps the sums of squares
// small where the images have a large offset; a window whose mean lies far
// from it, against its own spread, is summed again about its own mean (see
// kFarShift), so that every index agrees with a window-by-window computation
// to rounding. Equality and finiteness are counted in integers, slid
// exactly, so that a flat window and a window with a missing value are found
// exactly.
//
// The integer counts of the rows are updated several rows at a time, and the
// indices of a window column are computed in lanes once its sums are all
// formed; each lane does the scalar arithmetic in the scalar order, so every
// instruction set gives the same bits. The division is the bulk of the work
// per window, and in lanes it stops being a chain of scalar divisions.
#include "core/exact_fp.h"
#include "quality/quality_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/isa.h"
#include "core/lanes.h"

namespace vorn {
namespace quality {

double local_index(double ma, double mb, double va, double vb, double cab) {
    const double d1 = va + vb;
    const double d2 = ma * ma + mb * mb;
    if (d2 == 0.0) return 1.0;
    const double luminance = 2.0 * ma * mb / d2;
    if (d1 == 0.0) return luminance;
    // 2 cab / (va + vb) lies in [-1, 1]; rounding in nearly flat windows may
    // push it out.
    double structure = 2.0 * cab / d1;
    if (structure > 1.0) structure = 1.0;
    if (structure < -1.0) structure = -1.0;
    return structure * luminance;
}

namespace {

using i64 = std::int64_t;
using lanes::load;
using lanes::store;

// The mean of the finite values, their sum taken in index order.
double finite_mean_in_order(const double* v, i64 n) {
    double sum = 0.0;
    i64 k = 0;
    for (i64 i = 0; i < n; ++i) {
        if (std::isfinite(v[i])) {
            sum += v[i];
            ++k;
        }
    }
    return k > 0 ? sum / static_cast<double>(k) : 0.0;
}

// Sums of whole numbers whose magnitudes add up to less than 2^51 are exact
// in any order: every partial sum is such a number, and doubles hold each
// exactly. Level data is of that kind, and then the sum is taken in lanes,
// with the same bits as in index order; other data goes in index order.
template <class V>
VORN_INLINE bool whole_sum_lanes(const double* v, i64 n, double& sum, i64& count) {
    typedef decltype(V{} < V{}) M;
    constexpr int per = lanes::count<V, double>();
    // x + 1.5 * 2^52 rounds x to a whole number where |x| < 2^51.
    const double shift = 6755399441055744.0, limit = 2251799813685248.0;
    const V zero = V{} + 0.0;
    V total = zero, magnitude = zero;
    M finite_count = M{} & 0, fraction = M{} & 0;
    i64 i = 0;
    for (; i + per <= n; i += per) {
        const V x = load<V>(v + i);
        const M finite = x - x == zero;
        const V y = finite ? x : zero;
        const V size = y < zero ? -y : y;
        fraction |= ((y + shift) - shift) != y;
        total += y;
        magnitude += size;
        finite_count -= finite;
    }
    bool whole = true;
    double s = 0.0, m = 0.0;
    i64 k = 0;
    for (int j = 0; j < per; ++j) {
        whole = whole && fraction[j] == 0;
        s += total[j];
        m += magnitude[j];
        k += finite_count[j];
    }
    for (; i < n; ++i) {
        const double x = v[i];
        if (!std::isfinite(x)) continue;
        whole = whole && ((x + shift) - shift) == x;
        s += x;
        m += x < 0 ? -x : x;
        ++k;
    }
    // m is rounded; its bound keeps the true magnitude below 2^51 still,
    // which also keeps the rounding test above valid.
    if (!(whole && m < limit * 0.5)) return false;
    sum = s;
    count = k;
    return true;
}

VORN_TARGET_AVX2 bool whole_sum_avx2(const double* v, i64 n, double& sum, i64& count) {
    return whole_sum_lanes<lanes::d4>(v, n, sum, count);
}

double finite_mean(const double* v, i64 n, Isa isa) {
    double sum = 0.0;
    i64 k = 0;
    const bool whole = on_isa(isa, [&] { return whole_sum_lanes<lanes::d2>(v, n, sum, k); },
                              [&] { return whole_sum_avx2(v, n, sum, k); });
    if (!whole) return finite_mean_in_order(v, n);
    // The sum, exactly, and with it the in-order mean's bits (+0 for a sum of zeros).
    return k > 0 ? (sum + 0.0) / static_cast<double>(k) : 0.0;
}

// Per image row r: counts over the columns of the current window column.
struct RowSums {
    explicit RowSums(int rows)
        : bad(rows), down_a(rows), down_b(rows), across_a(rows), across_b(rows) {}
    // Non-finite pixels; pixels unequal to the one below (pairs r, r + 1
    // within a column) and to the one on the right (pairs c, c + 1).
    // 64-bit, as wide as the double lanes beside them.
    std::vector<i64> bad, down_a, down_b, across_a, across_b;
};

class Images {
public:
    Images(const double* a, const double* b, int rows, int columns, Isa isa)
        : a_(a), b_(b), rows_(rows), isa_(isa), shift_a_(finite_mean(a, i64(rows) * columns, isa)),
          shift_b_(finite_mean(b, i64(rows) * columns, isa)) {}

    double shift_a() const { return shift_a_; }
    double shift_b() const { return shift_b_; }

    // Adds image column c.
    void column(RowSums& s, int c) const { slide(s, -1, c); }

    // Removes image column `gone` (none if negative) and adds column `added`:
    // per row the removal first, then the addition, as two passes would.
    void slide(RowSums& s, int gone, int added) const {
        const double* ga = gone >= 0 ? a_ + i64(gone) * rows_ : nullptr;
        const double* gb = gone >= 0 ? b_ + i64(gone) * rows_ : nullptr;
        const double* ca = a_ + i64(added) * rows_;
        const double* cb = b_ + i64(added) * rows_;
        int r = on_isa(isa_, [&] { return slide_lanes<lanes::d2, lanes::i64x2>(s, ga, gb, ca, cb); },
                       [&] { return slide_avx2(s, ga, gb, ca, cb); });
        for (; r < rows_; ++r) {
            if (ga) take(s, ga, gb, r, -1);
            take(s, ca, cb, r, 1);
        }
    }

    // Adds or removes the pairs of image columns c and c + 1.
    void pairs(RowSums& s, int c, int sign) const {
        const double* ca = a_ + i64(c) * rows_;
        const double* cb = b_ + i64(c) * rows_;
        for (int r = 0; r < rows_; ++r) {
            s.across_a[r] += sign * (ca[r] != ca[r + rows_]);
            s.across_b[r] += sign * (cb[r] != cb[r + rows_]);
        }
    }

    const double* column_a(int c) const { return a_ + i64(c) * rows_; }
    const double* column_b(int c) const { return b_ + i64(c) * rows_; }

private:
    // Rows [r, r + lanes) of one column pair, the arithmetic of take() lane by
    // lane; the rows below are read too, so r + lanes < rows.
    template <class V, class M, int sign>
    VORN_INLINE void take_lanes(RowSums& s, const double* ca, const double* cb, int r) const {
        const V pa = load<V>(ca + r), pb = load<V>(cb + r);
        const V zero = V{} + 0.0;
        // Finite values, and only they, give 0 when subtracted from themselves.
        const M ok = (pa - pa == zero) & (pb - pb == zero);
        // Masks are -1 where they hold.
        update<-sign>(s.bad.data() + r, ~ok);
        update<-sign>(s.down_a.data() + r, pa != load<V>(ca + r + 1));
        update<-sign>(s.down_b.data() + r, pb != load<V>(cb + r + 1));
    }

    template <int sign, class T, class V>
    static VORN_INLINE void update(T* sum, const V& v) {
        const V old = load<V>(sum);
        store(sum, sign > 0 ? old + v : old - v);
    }

public:
    // The rows slide() does lane by lane; it does the rest one by one.
    template <class V, class M>
    VORN_INLINE int slide_lanes(RowSums& s, const double* ga, const double* gb, const double* ca,
                                const double* cb) const {
        constexpr int per = lanes::count<V, double>();
        int r = 0;
        for (; r + per < rows_; r += per) {
            if (ga) take_lanes<V, M, -1>(s, ga, gb, r);
            take_lanes<V, M, 1>(s, ca, cb, r);
        }
        return r;
    }
    int slide_avx2(RowSums& s, const double* ga, const double* gb, const double* ca, const double* cb) const;

    // Removes the pairs of columns `gone` and gone + 1 and adds those of
    // `added` and added + 1, lane by lane.
    template <class V, class M>
    VORN_INLINE int slide_pairs_lanes(RowSums& s, int gone, int added) const {
        constexpr int per = lanes::count<V, double>();
        const double *ga = a_ + i64(gone) * rows_, *gb = b_ + i64(gone) * rows_;
        const double *ca = a_ + i64(added) * rows_, *cb = b_ + i64(added) * rows_;
        int r = 0;
        for (; r + per <= rows_; r += per) {
            const M ua = load<V>(ca + r) != load<V>(ca + r + rows_), ub = load<V>(cb + r) != load<V>(cb + r + rows_);
            const M va = load<V>(ga + r) != load<V>(ga + r + rows_), vb = load<V>(gb + r) != load<V>(gb + r + rows_);
            store(s.across_a.data() + r, load<M>(s.across_a.data() + r) - ua + va);
            store(s.across_b.data() + r, load<M>(s.across_b.data() + r) - ub + vb);
        }
        return r;
    }
    int slide_pairs_avx2(RowSums& s, int gone, int added) const;

    void slide_pairs(RowSums& s, int gone, int added) const {
        int r = on_isa(isa_, [&] { return slide_pairs_lanes<lanes::d2, lanes::i64x2>(s, gone, added); },
                       [&] { return slide_pairs_avx2(s, gone, added); });
        const double *ga = a_ + i64(gone) * rows_, *gb = b_ + i64(gone) * rows_;
        const double *ca = a_ + i64(added) * rows_, *cb = b_ + i64(added) * rows_;
        for (; r < rows_; ++r) {
            s.across_a[r] += (ca[r] != ca[r + rows_]) - (ga[r] != ga[r + rows_]);
            s.across_b[r] += (cb[r] != cb[r + rows_]) - (gb[r] != gb[r + rows_]);
        }
    }

private:
    // The counts of row r of one column pair, added (sign 1) or removed (sign -1).
    VORN_INLINE void take(RowSums& s, const double* ca, const double* cb, int r, int sign) const {
        const bool ok = std::isfinite(ca[r]) && std::isfinite(cb[r]);
        s.bad[r] += sign * !ok;
        if (r + 1 < rows_) {
            s.down_a[r] += sign * (ca[r] != ca[r + 1]);
            s.down_b[r] += sign * (cb[r] != cb[r + 1]);
        }
    }

    const double* a_;
    const double* b_;
    int rows_;
    Isa isa_;
    double shift_a_, shift_b_;
};

VORN_TARGET_AVX2 int Images::slide_avx2(RowSums& s, const double* ga, const double* gb, const double* ca,
                                        const double* cb) const {
    return slide_lanes<lanes::d4, lanes::i64x4>(s, ga, gb, ca, cb);
}

VORN_TARGET_AVX2 int Images::slide_pairs_avx2(RowSums& s, int gone, int added) const {
    return slide_pairs_lanes<lanes::d4, lanes::i64x4>(s, gone, added);
}

// The five sums of a window, of x = a - shift_a and y = b - shift_b over the
// pixels finite in both images: x, y, x^2, y^2 and x y, as five planes of a
// block of row sums. Planes are `ld` apart, padded so that they do not alias
// in the cache where the row count is a power of two.
constexpr int kSums = 5;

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
        const V x = ok ? pa - shift_a : zero;
        const V y = ok ? pb - shift_b : zero;
        const V terms[kSums] = {x, y, x * x, y * y, x * y};
        for (int q = 0; q < kSums; ++q) {
            double* t = to + q * ld + r;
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

// The row sums of window column c0 (over image columns c0 .. c0 + B - 1),
// as the suffix of block k = c0 / B from column c0 plus the prefix of block
// k + 1 up to column c0 + B - 1. Window columns are visited in order; each
// block's suffixes are formed when it is entered.
class ColumnBlocks {
public:
    // Only the suffixes that start a window are kept: at most `positions`
    // (the window columns) of a block's B, so a window nearly as wide as the
    // image takes little memory.
    ColumnBlocks(const Images& images, int rows, int B, int positions, Isa isa)
        : images_(images), rows_(rows), B_(B), kept_(std::min(B, positions)), isa_(isa), ld_(padded_rows(rows)),
          plane_(kSums * ld_), suffix_(static_cast<std::size_t>(kept_) * plane_), prefix_(plane_) {}

    std::size_t ld() const { return ld_; }

    // The row sums of window column c0 are suffix + prefix (prefix null for
    // none): kSums planes each, ld() apart.
    void at(int c0, const double*& suffix, const double*& prefix) {
        const int k = c0 / B_, j = c0 % B_;
        if (j == 0) {
            // Suffixes that start no window run through the prefix's plane,
            // free until this block's second window column.
            const double* from = nullptr;
            for (int i = B_ - 1; i >= 0; --i) {
                const int c = k * B_ + i;
                double* to = i < kept_ ? &suffix_[i * plane_] : prefix_.data();
                add_terms(images_.column_a(c), images_.column_b(c), images_.shift_a(), images_.shift_b(), rows_, from,
                          to, ld_, isa_);
                from = to;
            }
            suffix = &suffix_[0];
            prefix = nullptr;
            return;
        }
        const int c = (k + 1) * B_ + j - 1;
        add_terms(images_.column_a(c), images_.column_b(c), images_.shift_a(), images_.shift_b(), rows_,
                  j == 1 ? nullptr : prefix_.data(), prefix_.data(), ld_, isa_);
        suffix = &suffix_[j * plane_];
        prefix = prefix_.data();
    }

private:
    const Images& images_;
    int rows_, B_, kept_;
    Isa isa_;
    std::size_t ld_, plane_;
    std::vector<double> suffix_, prefix_;
};

// The window sums of every position down a window column from its row sums:
// the suffix of row block k = r0 / B from row r0 plus the prefix of block
// k + 1 up to row r0 + B - 1. The five planes go together, so that their
// chains of additions overlap.
class RowBlocks {
public:
    RowBlocks(int rows, int B, std::size_t ld, Isa isa)
        : rows_(rows), B_(B), ld_(ld), isa_(isa), suffix_(kSums * ld), prefix_(kSums * ld) {}

    // Writes the window sums of the rows - B + 1 positions from the planes
    // of row sums, column_suffix + column_prefix (ld apart), to the planes `out`.
    void windows(const double* column_suffix, const double* column_prefix, double* const* out) {
        if (column_prefix) {
            windows_of(out, [column_suffix, column_prefix](std::size_t i) { return column_suffix[i] + column_prefix[i]; });
        } else {
            windows_of(out, [column_suffix](std::size_t i) { return column_suffix[i]; });
        }
    }

private:
    template <class RowSum>
    void windows_of(double* const* out, RowSum row_sum) {
        const std::size_t ld = ld_;
        double* const suffix = suffix_.data();
        double* const prefix = prefix_.data();
        for (int start = 0; start < rows_; start += B_) {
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
        const std::size_t positions = static_cast<std::size_t>(rows_ - B_ + 1);
        for (std::size_t q = 0; q < kSums; ++q) {
            const double* s = suffix + q * ld;
            // Positions at the start of a block take the suffix alone.
            add_planes(s, prefix + q * ld + B_ - 1, out[q], positions, isa_);
            for (std::size_t r0 = 0; r0 < positions; r0 += B_) out[q][r0] = s[r0];
        }
    }

    int rows_, B_;
    std::size_t ld_;
    Isa isa_;
    std::vector<double> suffix_, prefix_;
};

// A window's mean lies far from the shift, against its own spread, when its
// sum of squares about the shift exceeds 2^12 times its sum of squared
// deviations. Below that the sums about the shift lose at most 12 bits to
// cancellation, and the index agrees with one computed about the window's own
// mean to about B * 2^-40; above it the window is summed again about its mean.
const double kFarShift = 4096.0;

// The local index of the window at (r0, c0) summed about its own mean, `ma`
// and `mb` estimated from the sums about the shift: two passes, as a window
// taken alone is computed.
double index_about_own_mean(const double* a, const double* b, int rows, int r0, int c0, int B, double ma,
                            double mb) {
    double sa = 0, sb = 0;
    for (int c = c0; c < c0 + B; ++c) {
        const double* ca = a + static_cast<i64>(c) * rows;
        const double* cb = b + static_cast<i64>(c) * rows;
        for (int r = r0; r < r0 + B; ++r) {
            sa += ca[r] - ma;
            sb += cb[r] - mb;
        }
    }
    const double n = static_cast<double>(B) * B;
    const double mean_a = ma + sa / n, mean_b = mb + sb / n;
    // The means are rounded to the values' own grid: their remainders, the
    // sums of the deviations, are taken out of the sums of squares, so that
    // a window of tiny spread on a large offset keeps its digits.
    double da = 0, db = 0, va = 0, vb = 0, cab = 0;
    for (int c = c0; c < c0 + B; ++c) {
        const double* ca = a + static_cast<i64>(c) * rows;
        const double* cb = b + static_cast<i64>(c) * rows;
        for (int r = r0; r < r0 + B; ++r) {
            const double x = ca[r] - mean_a, y = cb[r] - mean_b;
            da += x;
            db += y;
            va += x * x;
            vb += y * y;
            cab += x * y;
        }
    }
    va = std::max(va - da * da / n, 0.0);
    vb = std::max(vb - db * db / n, 0.0);
    return local_index(mean_a, mean_b, va, vb, cab - da * db / n);
}

// Counts over the B rows of one window, slid down a window column.
struct WindowSums {
    int bad = 0, unequal_a = 0, unequal_b = 0;

    void add(const RowSums& s, int r) {
        bad += s.bad[r];
        unequal_a += s.across_a[r];
        unequal_b += s.across_b[r];
    }
    void remove(const RowSums& s, int r) {
        bad -= s.bad[r];
        unequal_a -= s.across_a[r];
        unequal_b -= s.across_b[r];
    }
    // Vertical pairs (r, r + 1) of the window's rows.
    void add_down(const RowSums& s, int r, int sign) {
        unequal_a += sign * s.down_a[r];
        unequal_b += sign * s.down_b[r];
    }
};

// The window sums of every position down one window column, and the flags
// of its windows (1 where they hold; as doubles, so that they select lanes).
struct ColumnSums {
    explicit ColumnSums(int n)
        : a(n), b(n), aa(n), bb(n), ab(n), bad(n), flat_a(n), flat_b(n), q(n), far(n), ma(n), mb(n) {}
    std::vector<double> a, b, aa, bb, ab, bad, flat_a, flat_b, q;
    // Where a window is to be summed again about its own mean (1), and the
    // means from the sums about the shift.
    std::vector<double> far, ma, mb;
};

// The local index of positions [k, k + lanes), from their sums: the
// arithmetic of local_index() lane by lane, every branch computed and the
// taken one selected, so that each lane gets exactly the scalar result. The
// lanes that a branch does not take may divide by 0; nothing traps.
template <class V>
VORN_INLINE void indices_at(ColumnSums& c, const double* first_a, const double* first_b, double shift_a,
                            double shift_b, double n, std::size_t k, V& q) {
    typedef decltype(V{} < V{}) Mask;
    const V zero = V{} + 0.0, one = zero + 1.0;
    const Mask flat_a = load<V>(&c.flat_a[k]) != zero, flat_b = load<V>(&c.flat_b[k]) != zero;
    const V sa = load<V>(&c.a[k]), sb = load<V>(&c.b[k]);
    const V ma = flat_a ? load<V>(first_a + k) : shift_a + sa / n;
    const V mb = flat_b ? load<V>(first_b + k) : shift_b + sb / n;
    const V spread_a = load<V>(&c.aa[k]) - sa * sa / n;
    const V spread_b = load<V>(&c.bb[k]) - sb * sb / n;
    // fmax(x, 0): NaN and -0 give +0 as well.
    const V va = flat_a ? zero : (spread_a > zero ? spread_a : zero);
    const V vb = flat_b ? zero : (spread_b > zero ? spread_b : zero);
    const V cab = (flat_a || flat_b) ? zero : load<V>(&c.ab[k]) - sa * sb / n;
    const V magnitude = load<V>(&c.aa[k]) + load<V>(&c.bb[k]);
    const V far = (flat_a || flat_b) ? zero : (magnitude > kFarShift * (va + vb) ? one : zero);
    store(&c.far[k], far);
    store(&c.ma[k], ma);
    store(&c.mb[k], mb);
    const V d1 = va + vb;
    const V d2 = ma * ma + mb * mb;
    const V luminance = 2.0 * ma * mb / d2;
    V structure = 2.0 * cab / d1;
    structure = structure > one ? one : structure;
    structure = structure < -one ? -one : structure;
    q = d2 == zero ? one : (d1 == zero ? luminance : structure * luminance);
}

template <class V>
VORN_INLINE void column_indices(ColumnSums& c, const double* first_a, const double* first_b, double shift_a,
                                double shift_b, double n, std::size_t positions) {
    constexpr std::size_t per = lanes::count<V, double>();
    std::size_t k = 0;
    for (; k + per <= positions; k += per) {
        V q;
        indices_at(c, first_a, first_b, shift_a, shift_b, n, k, q);
        store(&c.q[k], q);
    }
    for (; k < positions; ++k) {
        double q;
        indices_at(c, first_a, first_b, shift_a, shift_b, n, k, q);
        c.q[k] = q;
    }
}

void column_indices_portable(ColumnSums& c, const double* first_a, const double* first_b, double shift_a,
                             double shift_b, double n, std::size_t positions) {
    column_indices<lanes::d2>(c, first_a, first_b, shift_a, shift_b, n, positions);
}

VORN_TARGET_AVX2 void column_indices_avx2(ColumnSums& c, const double* first_a, const double* first_b,
                                          double shift_a, double shift_b, double n, std::size_t positions) {
    column_indices<lanes::d4>(c, first_a, first_b, shift_a, shift_b, n, positions);
}

}  // namespace

Summary local_indices(const double* a, const double* b, int rows, int columns, int B,
                      double* map, double left_out, const WorkHook& hook, Isa isa) {
    Summary summary;
    if (B < 2 || B > rows || B > columns) return summary;
    const int positions_down = rows - B + 1, positions_across = columns - B + 1;
    const double n = static_cast<double>(B) * B;
    if (!isa_available(isa)) return summary;
    const Images images(a, b, rows, columns, isa);
    RowSums s(rows);
    for (int c = 0; c < B; ++c) images.column(s, c);
    for (int c = 0; c + 1 < B; ++c) images.pairs(s, c, 1);
    ColumnSums sums(positions_down);
    ColumnBlocks column_blocks(images, rows, B, positions_across, isa);
    RowBlocks row_blocks(rows, B, column_blocks.ld(), isa);
    double* const planes[kSums] = {sums.a.data(), sums.b.data(), sums.aa.data(), sums.bb.data(), sums.ab.data()};
    const auto indices = isa == Isa::avx2 ? column_indices_avx2 : column_indices_portable;

    for (int c0 = 0; c0 < positions_across; ++c0) {
        hook();
        if (c0 > 0) {
            images.slide(s, c0 - 1, c0 + B - 1);
            images.slide_pairs(s, c0 - 1, c0 + B - 2);
        }
        const double *column_suffix, *column_prefix;
        column_blocks.at(c0, column_suffix, column_prefix);
        row_blocks.windows(column_suffix, column_prefix, planes);
        WindowSums w;
        for (int r = 0; r < B; ++r) w.add(s, r);
        for (int r = 0; r + 1 < B; ++r) w.add_down(s, r, 1);
        for (int r0 = 0; r0 < positions_down; ++r0) {
            if (r0 > 0) {
                w.remove(s, r0 - 1);
                w.add(s, r0 + B - 1);
                w.add_down(s, r0 - 1, -1);
                w.add_down(s, r0 + B - 2, 1);
            }
            sums.bad[r0] = w.bad > 0;
            // A flat window has its own value as its mean, exactly, and no spread.
            sums.flat_a[r0] = w.unequal_a == 0;
            sums.flat_b[r0] = w.unequal_b == 0;
        }
        indices(sums, images.column_a(c0), images.column_b(c0), images.shift_a(), images.shift_b(), n,
                static_cast<std::size_t>(positions_down));
        for (int r0 = 0; r0 < positions_down; ++r0) {
            if (sums.far[r0] != 0.0 && sums.bad[r0] == 0.0) {
                sums.q[r0] = index_about_own_mean(a, b, rows, r0, c0, B, sums.ma[r0], sums.mb[r0]);
            }
        }
        double column_sum = 0.0;
        double* out = map ? map + i64(c0) * positions_down : nullptr;
        for (int r0 = 0; r0 < positions_down; ++r0) {
            if (sums.bad[r0] != 0.0) {
                if (out) out[r0] = left_out;
                continue;
            }
            const double q = sums.q[r0];
            if (out) out[r0] = q;
            column_sum += q;
            ++summary.windows;
        }
        summary.sum += column_sum;
    }
    return summary;
}

}  // namespace quality
}  // namespace vorn
