// Running sums over the window: per image row, sums over the B columns of the
// current window column, slid one column at a time; down each window column
// the same sums are slid one row at a time. Values are taken relative to the
// image's mean, which keeps the sums of squares small where the images have
// a large offset. Equality and finiteness are counted in integers, so that a
// flat window and a window with a missing value are found exactly.
#include "core/exact_fp.h"
#include "quality/quality_map.h"

#include <cmath>
#include <cstddef>
#include <vector>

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

double finite_mean(const double* v, i64 n) {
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

// Per image row r: sums over the columns of the current window column.
struct RowSums {
    explicit RowSums(int rows)
        : a(rows), b(rows), aa(rows), bb(rows), ab(rows), bad(rows), down_a(rows),
          down_b(rows), across_a(rows), across_b(rows) {}
    std::vector<double> a, b, aa, bb, ab;
    // Non-finite pixels; pixels unequal to the one below (pairs r, r + 1
    // within a column) and to the one on the right (pairs c, c + 1).
    std::vector<int> bad, down_a, down_b, across_a, across_b;
};

class Images {
public:
    Images(const double* a, const double* b, int rows, int columns)
        : a_(a), b_(b), rows_(rows), shift_a_(finite_mean(a, i64(rows) * columns)),
          shift_b_(finite_mean(b, i64(rows) * columns)) {}

    double shift_a() const { return shift_a_; }
    double shift_b() const { return shift_b_; }

    // Adds (sign 1) or removes (sign -1) image column c.
    void column(RowSums& s, int c, int sign) const {
        const double* ca = a_ + i64(c) * rows_;
        const double* cb = b_ + i64(c) * rows_;
        const double w = sign;
        for (int r = 0; r < rows_; ++r) {
            const bool ok = std::isfinite(ca[r]) && std::isfinite(cb[r]);
            const double x = ok ? ca[r] - shift_a_ : 0.0;
            const double y = ok ? cb[r] - shift_b_ : 0.0;
            s.a[r] += w * x;
            s.b[r] += w * y;
            s.aa[r] += w * (x * x);
            s.bb[r] += w * (y * y);
            s.ab[r] += w * (x * y);
            s.bad[r] += sign * !ok;
            if (r + 1 < rows_) {
                s.down_a[r] += sign * (ca[r] != ca[r + 1]);
                s.down_b[r] += sign * (cb[r] != cb[r + 1]);
            }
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

    double a(int r, int c) const { return a_[i64(c) * rows_ + r]; }
    double b(int r, int c) const { return b_[i64(c) * rows_ + r]; }

private:
    const double* a_;
    const double* b_;
    int rows_;
    double shift_a_, shift_b_;
};

// Sums over the B rows of one window, slid down a window column.
struct WindowSums {
    double a = 0, b = 0, aa = 0, bb = 0, ab = 0;
    int bad = 0, unequal_a = 0, unequal_b = 0;

    void add(const RowSums& s, int r, int sign) {
        const double w = sign;
        a += w * s.a[r];
        b += w * s.b[r];
        aa += w * s.aa[r];
        bb += w * s.bb[r];
        ab += w * s.ab[r];
        bad += sign * s.bad[r];
        unequal_a += sign * s.across_a[r];
        unequal_b += sign * s.across_b[r];
    }
    // Vertical pairs (r, r + 1) of the window's rows.
    void add_down(const RowSums& s, int r, int sign) {
        unequal_a += sign * s.down_a[r];
        unequal_b += sign * s.down_b[r];
    }
};

}  // namespace

Summary local_indices(const double* a, const double* b, int rows, int columns, int B,
                      double* map, double left_out, const WorkHook& hook) {
    Summary summary;
    if (B < 2 || B > rows || B > columns) return summary;
    const int positions_down = rows - B + 1, positions_across = columns - B + 1;
    const double n = static_cast<double>(B) * B;
    const Images images(a, b, rows, columns);
    RowSums s(rows);
    for (int c = 0; c < B; ++c) images.column(s, c, 1);
    for (int c = 0; c + 1 < B; ++c) images.pairs(s, c, 1);

    for (int c0 = 0; c0 < positions_across; ++c0) {
        hook();
        if (c0 > 0) {
            images.column(s, c0 - 1, -1);
            images.column(s, c0 + B - 1, 1);
            images.pairs(s, c0 - 1, -1);
            images.pairs(s, c0 + B - 2, 1);
        }
        WindowSums w;
        for (int r = 0; r < B; ++r) w.add(s, r, 1);
        for (int r = 0; r + 1 < B; ++r) w.add_down(s, r, 1);
        double column_sum = 0.0;
        double* out = map ? map + i64(c0) * positions_down : nullptr;
        for (int r0 = 0; r0 < positions_down; ++r0) {
            if (r0 > 0) {
                w.add(s, r0 - 1, -1);
                w.add(s, r0 + B - 1, 1);
                w.add_down(s, r0 - 1, -1);
                w.add_down(s, r0 + B - 2, 1);
            }
            if (w.bad > 0) {
                if (out) out[r0] = left_out;
                continue;
            }
            // A flat window has its own value as its mean, exactly, and no spread.
            const bool flat_a = w.unequal_a == 0, flat_b = w.unequal_b == 0;
            const double ma = flat_a ? images.a(r0, c0) : images.shift_a() + w.a / n;
            const double mb = flat_b ? images.b(r0, c0) : images.shift_b() + w.b / n;
            const double va = flat_a ? 0.0 : std::fmax(w.aa - w.a * w.a / n, 0.0);
            const double vb = flat_b ? 0.0 : std::fmax(w.bb - w.b * w.b / n, 0.0);
            const double cab = flat_a || flat_b ? 0.0 : w.ab - w.a * w.b / n;
            const double q = local_index(ma, mb, va, vb, cab);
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
