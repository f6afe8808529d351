// The quality map: per window position, its sums in blocks (block_sums.h)
// and the counts that find flat windows and windows with a missing value.
// Values are taken relative to the image's mean, which keeps the sums of
// squares small where the images have a large offset; a window whose mean
// lies far from it, against its own spread, is summed again about its own
// mean (see kFarShift), so that every index agrees with a window-by-window
// computation to rounding. Equality and finiteness are counted in integers,
// slid exactly, so that a flat window and a window with a missing value are
// found exactly.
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

#include "core/isa.h"
#include "core/lanes.h"
#include "core/scratch.h"
#include "quality/block_sums.h"

namespace vorn {
namespace quality {

namespace {

using i64 = std::int64_t;
using lanes::load;
using lanes::store;

// Working storage from the one hook, zero-filled; std::bad_alloc when it
// cannot be had.
template <class T>
Pooled<T> zeros(i64 n) {
    return pooled_array<T>(static_cast<std::size_t>(n), true);
}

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
        : bad(zeros<i64>(rows)), down_a(zeros<i64>(rows)), down_b(zeros<i64>(rows)), across_a(zeros<i64>(rows)),
          across_b(zeros<i64>(rows)) {}
    // Non-finite pixels; pixels unequal to the one below (pairs r, r + 1
    // within a column) and to the one on the right (pairs c, c + 1).
    // 64-bit, as wide as the double lanes beside them.
    Pooled<i64> bad, down_a, down_b, across_a, across_b;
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
        update<-sign>(s.bad.get() + r, ~ok);
        update<-sign>(s.down_a.get() + r, pa != load<V>(ca + r + 1));
        update<-sign>(s.down_b.get() + r, pb != load<V>(cb + r + 1));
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
            store(s.across_a.get() + r, load<M>(s.across_a.get() + r) - ua + va);
            store(s.across_b.get() + r, load<M>(s.across_b.get() + r) - ub + vb);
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

// The local index of a window pair from its means, its sums of squared
// deviations and its sum of products of deviations (any common divisor
// cancels), of one window or of lanes of them. A pair whose denominator is 0
// scores 1; where both variances are 0 and the means are not both 0 it
// scores the luminance term 2 ma mb / (ma^2 + mb^2). Computed as the product
// of that term and 2 cab / (va + vb), so that two identical windows score
// exactly 1. Every branch is computed and the taken one selected, so that
// each lane gets exactly the scalar result; the lanes that a branch does not
// take may divide by 0, and nothing traps.
// The result is written to `q`: a function that returns a vector of AVX lanes
// is given another ABI where AVX is not enabled, which the compiler warns of.
template <class V>
VORN_INLINE void index_of(const V& ma, const V& mb, const V& va, const V& vb, const V& cab, V& q) {
    const V zero = V{} + 0.0, one = zero + 1.0;
    const V d1 = va + vb;
    const V d2 = ma * ma + mb * mb;
    const V luminance = 2.0 * ma * mb / d2;
    // 2 cab / (va + vb) lies in [-1, 1]; rounding in nearly flat windows may
    // push it out.
    V structure = 2.0 * cab / d1;
    structure = structure > one ? one : structure;
    structure = structure < -one ? -one : structure;
    q = d2 == zero ? one : (d1 == zero ? luminance : structure * luminance);
}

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
    double q;
    index_of(mean_a, mean_b, va, vb, cab - da * db / n, q);
    return q;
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
        : a(zeros<double>(n)), b(zeros<double>(n)), aa(zeros<double>(n)), bb(zeros<double>(n)),
          ab(zeros<double>(n)), bad(zeros<double>(n)), flat_a(zeros<double>(n)), flat_b(zeros<double>(n)),
          q(zeros<double>(n)), far(zeros<double>(n)), ma(zeros<double>(n)), mb(zeros<double>(n)) {}
    Pooled<double> a, b, aa, bb, ab, bad, flat_a, flat_b, q;
    // Where a window is to be summed again about its own mean (1), and the
    // means from the sums about the shift.
    Pooled<double> far, ma, mb;
};

// The local index of positions [k, k + lanes), from their sums, and where
// each is to be summed again about its own mean.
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
    index_of(ma, mb, va, vb, cab, q);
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
    ColumnBlocks column_blocks(a, b, images.shift_a(), images.shift_b(), rows, B, positions_across, isa);
    RowBlocks row_blocks(rows, B, column_blocks.ld(), isa);
    double* const planes[kSums] = {sums.a.get(), sums.b.get(), sums.aa.get(), sums.bb.get(), sums.ab.get()};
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
