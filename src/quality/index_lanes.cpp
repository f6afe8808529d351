// The universal quality index, averaged over all window positions, in lanes.
//
// Every statistic of every window is summed from scratch, row by row, in one
// fixed order; no running sums, since those would change the rounding. The
// speed comes from computing several neighbouring window positions at once,
// one per SIMD lane: lane l of a block handles position c0 + l, so the values
// that the lanes add at one step sit side by side in the image row and are
// read in place with one unaligned load, while each lane still adds its own
// window's values in exactly the reference order.
//
// The local indices are added up in storage order as they come, which gives
// the sum of the listed indices without listing them: the fast path needs no
// working storage at all.
#include "core/exact_fp.h"
#include "quality/index_lanes.h"

#include <cstddef>
#include <cstring>

#include "core/isa.h"
#include "core/lanes.h"
#include "quality/index_counts.h"

// The lane groups are a handful of registers, not arrays in memory.
#if defined(__clang__)
#define VORN_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define VORN_UNROLL _Pragma("GCC unroll 8")
#else
#define VORN_UNROLL
#endif

namespace vorn::quality {
namespace {

typedef vorn::lanes::d2 Pair;
typedef vorn::lanes::d4 Quad;

template <typename V>
VORN_INLINE void load(V& v, const double* from) {
    std::memcpy(&v, from, sizeof v);
}

// The local indices of G * lanes neighbouring window positions, the first of
// which has its top-left pixel at a[0] and b[0]; q receives them in position
// order. Each lane performs the reference's operations on its own window, in
// the reference's order, so its index is the reference's to the bit.
template <typename V, int G>
VORN_INLINE void window_indices(const double* a, const double* b, ptrdiff_t x, int B, double n,
                               double n1, double* q) {
    constexpr int L = sizeof(V) / sizeof(double);
    V sa[G], sb[G];
    VORN_UNROLL
    for (int j = 0; j < G; ++j) sa[j] = sb[j] = V{};
    for (int g = 0; g < B; ++g) {
        const double* ra = a + g * x;
        const double* rb = b + g * x;
        for (int k = 0; k < B; ++k) {
            VORN_UNROLL
            for (int j = 0; j < G; ++j) {
                V pa, pb;
                load(pa, ra + k + j * L);
                load(pb, rb + k + j * L);
                sa[j] = sa[j] + pa;
                sb[j] = sb[j] + pb;
            }
        }
    }
    V ma[G], mb[G], saa[G], sbb[G], sab[G];
    VORN_UNROLL
    for (int j = 0; j < G; ++j) {
        ma[j] = sa[j] / n;
        mb[j] = sb[j] / n;
        saa[j] = sbb[j] = sab[j] = V{};
    }
    for (int g = 0; g < B; ++g) {
        const double* ra = a + g * x;
        const double* rb = b + g * x;
        for (int k = 0; k < B; ++k) {
            VORN_UNROLL
            for (int j = 0; j < G; ++j) {
                V pa, pb;
                load(pa, ra + k + j * L);
                load(pb, rb + k + j * L);
                const V da = pa - ma[j];
                const V db = pb - mb[j];
                saa[j] = saa[j] + da * da;
                sbb[j] = sbb[j] + db * db;
                sab[j] = sab[j] + da * db;
            }
        }
    }
    VORN_UNROLL
    for (int j = 0; j < G; ++j) {
        const V va = saa[j] / n1;
        const V vb = sbb[j] / n1;
        const V cab = sab[j] / n1;
        const V local = ((4.0 * cab) * ma[j]) * mb[j] / ((va + vb) * (ma[j] * ma[j] + mb[j] * mb[j]));
        std::memcpy(q + j * L, &local, sizeof local);
    }
}

// The sum of all local indices in storage order (r0 outer, c0 inner): blocks
// of G * lanes positions, then the rest of the row in single groups of lanes
// and finally one position at a time, all with the same arithmetic.
template <typename V, int G>
VORN_INLINE double sum_of_indices(const double* a, const double* b, int x, int y, int B,
                                  const vorn::WorkHook& hook) {
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
    constexpr int step = G * lanes;
    const int columns = x - B;
    const int rows = y - B;
    const double n = window_count(B);
    const double n1 = window_count_less_one(B);
    double sum = 0.0;
    double q[step];
    for (int r0 = 0; r0 < rows; ++r0) {
        hook();
        const double* ra = a + static_cast<ptrdiff_t>(r0) * x;
        const double* rb = b + static_cast<ptrdiff_t>(r0) * x;
        int c0 = 0;
        for (; columns - c0 >= step; c0 += step) {
            window_indices<V, G>(ra + c0, rb + c0, x, B, n, n1, q);
            for (int l = 0; l < step; ++l) sum += q[l];
        }
        for (; columns - c0 >= lanes; c0 += lanes) {
            window_indices<V, 1>(ra + c0, rb + c0, x, B, n, n1, q);
            for (int l = 0; l < lanes; ++l) sum += q[l];
        }
        for (; c0 < columns; ++c0) {
            window_indices<double, 1>(ra + c0, rb + c0, x, B, n, n1, q);
            sum += q[0];
        }
    }
    return sum;
}

// Three groups of lanes in flight: each sum is a chain of dependent
// additions, and independent groups hide their latency (measured best for
// both widths; more groups run out of registers).
double sum_baseline(const double* a, const double* b, int x, int y, int B,
                    const vorn::WorkHook& hook) {
    return sum_of_indices<Pair, 3>(a, b, x, y, B, hook);
}

VORN_TARGET_AVX2 double sum_avx2(const double* a, const double* b, int x, int y, int B,
                                 const vorn::WorkHook& hook) {
    return sum_of_indices<Quad, 3>(a, b, x, y, B, hook);
}

}  // namespace

// A path the processor lacks falls back to the portable lanes, which give
// the same bits.
void vectorised(Isa isa, const double* a, const double* b, const int* x, const int* y,
                const int* B, double* res, const vorn::WorkHook& hook) {
    const int X = *x, Y = *y, W = *B;
    if (!has_positions(X, Y, W)) {
        *res = kNaN;
        return;
    }
    const Isa run = isa == Isa::avx2 && isa_available(isa) ? Isa::avx2 : Isa::portable;
    const double sum = on_isa(run, [&] { return sum_baseline(a, b, X, Y, W, hook); },
                              [&] { return sum_avx2(a, b, X, Y, W, hook); });
    *res = settled(sum / position_count(X, Y, W));
}

}  // namespace vorn::quality

double vorn::quality_index(const double* a, const double* b, int x, int y, int B,
                           const WorkHook& hook) {
    double res;
    vorn::quality::vectorised(vorn::best_isa(), a, b, &x, &y, &B, &res, hook);
    return res;
}
