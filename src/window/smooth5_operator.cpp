#include "core/exact_fp.h"
#include "window/smooth5_operator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/isa.h"
#include "core/lanes.h"

namespace vorn::smooth5 {

namespace {

const double kFactor = 1.0 / 232.0;

using vorn::lanes::load;

// `cell` is written, not returned: no 32-byte vector may be returned by value
// from code built for the baseline (see core/lanes.h). V is double or a
// vector of neighbouring rows; each lane computes exactly the scalar expression.
template <class V>
VORN_INLINE void cell_at(const double* a, const double* b, const double* c, const double* d,
                         const double* e, int j, V& cell) {
    const V corners = load<V>(a + j - 2) + load<V>(a + j + 2) + load<V>(e + j - 2) +
                      load<V>(e + j + 2);
    const V fours = load<V>(a + j - 1) + load<V>(a + j + 1) + load<V>(b + j - 2) +
                    load<V>(b + j + 2) + load<V>(d + j - 2) + load<V>(d + j + 2) +
                    load<V>(e + j - 1) + load<V>(e + j + 1);
    const V sixteens = load<V>(b + j - 1) + load<V>(b + j + 1) + load<V>(d + j - 1) +
                       load<V>(d + j + 1);
    const V twentyfours = load<V>(b + j) + load<V>(c + j - 1) + load<V>(c + j + 1) +
                          load<V>(d + j);
    const V sum = corners + 4.0 * fours + 16.0 * sixteens + 24.0 * twentyfours;
    cell = (sum + 36.0 * load<V>(c + j)) * kFactor;
}

#if defined(__GNUC__)
// Four neighbouring rows at once (GCC's and clang's vector extension; the
// compiler maps it onto whatever vector unit the target has).
typedef double Rows4 __attribute__((vector_size(4 * sizeof(double))));
typedef int64_t Mask4 __attribute__((vector_size(4 * sizeof(int64_t))));
#endif

// Compiled twice, for the baseline and for AVX2; AVX2 brings no FMA and
// vector lanes round like scalars, so both give the same bits.
VORN_INLINE void column_lanes(const double* a, const double* b, const double* c, const double* d,
                              const double* e, double* out, int rows) {
    const double* const columns[5] = {a, b, c, d, e};
    auto settle_nan = [&](int j) {
        if (out[j] != out[j]) {
            out[j] = nan_of([&](int di, int dj) { return columns[di + 2][j + dj]; });
        }
    };
    int j = 2;
#if defined(__GNUC__)
    // Two groups of rows per step: their sums are independent chains that
    // the processor overlaps.
    for (; j + 8 <= rows - 2; j += 8) {
        Rows4 v, w;
        cell_at(a, b, c, d, e, j, v);
        cell_at(a, b, c, d, e, j + 4, w);
        std::memcpy(out + j, &v, sizeof v);
        std::memcpy(out + j + 4, &w, sizeof w);
        const Mask4 nan = (v != v) | (w != w);
        if (nan[0] | nan[1] | nan[2] | nan[3]) {
            for (int k = j; k < j + 8; ++k) settle_nan(k);
        }
    }
    for (; j + 4 <= rows - 2; j += 4) {
        Rows4 v;
        cell_at(a, b, c, d, e, j, v);
        std::memcpy(out + j, &v, sizeof v);
        const Mask4 nan = v != v;
        if (nan[0] | nan[1] | nan[2] | nan[3]) {
            for (int k = j; k < j + 4; ++k) settle_nan(k);
        }
    }
#endif
    for (; j < rows - 2; ++j) {
        cell_at(a, b, c, d, e, j, out[j]);
        settle_nan(j);
    }
}

// Two neighbouring result columns at once from the six input columns around
// them: most loads serve both, and each cell is the expression above.
VORN_INLINE void pair_lanes(const double* const* in, double* out0, double* out1, int rows) {
    int j = 2;
#if defined(__GNUC__)
    for (; j + 4 <= rows - 2; j += 4) {
        Rows4 v, w;
        cell_at(in[0], in[1], in[2], in[3], in[4], j, v);
        cell_at(in[1], in[2], in[3], in[4], in[5], j, w);
        std::memcpy(out0 + j, &v, sizeof v);
        std::memcpy(out1 + j, &w, sizeof w);
        const Mask4 nan = (v != v) | (w != w);
        if (nan[0] | nan[1] | nan[2] | nan[3]) {
            for (int k = j; k < j + 4; ++k) {
                if (out0[k] != out0[k]) out0[k] = nan_of([&](int di, int dj) { return in[di + 2][k + dj]; });
                if (out1[k] != out1[k]) out1[k] = nan_of([&](int di, int dj) { return in[di + 3][k + dj]; });
            }
        }
    }
#endif
    // The rows left over, through the one-column loop shifted to them.
    const int s = j - 2;
    column_lanes(in[0] + s, in[1] + s, in[2] + s, in[3] + s, in[4] + s, out0 + s, rows - s);
    column_lanes(in[1] + s, in[2] + s, in[3] + s, in[4] + s, in[5] + s, out1 + s, rows - s);
}

VORN_TARGET_AVX2 void pair_avx2(const double* const* in, double* out0, double* out1, int rows) {
    pair_lanes(in, out0, out1, rows);
}

void column_portable(const double* a, const double* b, const double* c, const double* d,
                     const double* e, double* out, int rows) {
    column_lanes(a, b, c, d, e, out, rows);
}

VORN_TARGET_AVX2 void column_avx2(const double* a, const double* b, const double* c,
                                  const double* d, const double* e, double* out, int rows) {
    column_lanes(a, b, c, d, e, out, rows);
}

using Column = void (*)(const double*, const double*, const double*, const double*, const double*,
                        double*, int);

Column best_column() { return vorn::best_isa() == vorn::Isa::avx2 ? column_avx2 : column_portable; }

}  // namespace

void column(const double* a, const double* b, const double* c, const double* d, const double* e,
            double* out, int rows) {
    best_column()(a, b, c, d, e, out, rows);
}

void filter(const double* img, int x, int y, double* res, const WorkHook* hook) {
    if (x <= 0 || y <= 0) return;
    const std::int64_t rows = y;
    if (x < 5 || y < 5) {
        std::fill(res, res + rows * x, 0.0);
        return;
    }
    std::fill(res, res + 2 * rows, 0.0);
    std::fill(res + (x - 2) * rows, res + x * rows, 0.0);
    interior(img, x, y, res, hook);
    for (std::int64_t i = 2; i < x - 2; ++i) {
        double* out = res + i * rows;
        out[0] = out[1] = out[y - 2] = out[y - 1] = 0.0;
    }
}

void interior(const double* img, std::int64_t x, std::int64_t y, double* res, const WorkHook* hook) {
    if (x < 5 || y < 5) return;
    const std::int64_t rows = y;
    const int n = static_cast<int>(y);
    const Column run = best_column();
    std::int64_t i = 2;
    if (vorn::best_isa() == vorn::Isa::avx2) {
        for (; i + 1 < x - 2; i += 2) {
            const double* c = img + i * rows;
            const double* in[6] = {c - 2 * rows, c - rows, c, c + rows, c + 2 * rows, c + 3 * rows};
            double* out = res + i * rows;
            pair_avx2(in, out, out + rows, n);
            tick(hook);
            tick(hook);
        }
    }
    for (; i < x - 2; ++i) {
        const double* c = img + i * rows;
        double* out = res + i * rows;
        run(c - 2 * rows, c - rows, c, c + rows, c + 2 * rows, out, n);
        tick(hook);
    }
}

}  // namespace vorn::smooth5
