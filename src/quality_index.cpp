// The universal quality index, averaged over all window positions: the
// entry point, the window statistics it names and the reference that
// defines its result. The lanes that compute it are quality/index_lanes.cpp.
#include "core/exact_fp.h"
#include "quality_index.h"

#include <cstddef>
#include <cstdint>

#include "core/console.h"
#include "core/scratch.h"
#include "quality/index_counts.h"

using vorn::quality::window_count;
using vorn::quality::window_count_less_one;

// Reordering these additions can change the last bits of the mean, and through it the statistics
// that subtract it.
double mean_window(double** win, int B) {
    double sum = 0.0;
    for (int g = 0; g < B; ++g) {
        for (int k = 0; k < B; ++k) sum += win[g][k];
    }
    return sum / window_count(B);
}

// Takes two passes: avg has to come from mean_window() on the same window first.
double var(double** win, int B, double avg) {
    double sum = 0.0;
    for (int g = 0; g < B; ++g) {
        for (int k = 0; k < B; ++k) {
            const double d = win[g][k] - avg;
            sum += d * d;
        }
    }
    return sum / window_count_less_one(B);
}

// The products keep their sign, so windows that vary in opposite directions give a negative
// result. The divisor is that of var(), so mathematically it cancels in calcQ().
double sdxy(double** wa, double** wb, int B, double ma, double mb) {
    double sum = 0.0;
    for (int g = 0; g < B; ++g) {
        for (int k = 0; k < B; ++k) sum += (wa[g][k] - ma) * (wb[g][k] - mb);
    }
    return sum / window_count_less_one(B);
}

// With ma = 2, mb = 4 and va = vb = cab = 1 this is 32 / (2 * 20) = 0.8. The grouping fixes the
// rounding, so keep it. Unlike local_index(), it has no branch for a zero denominator: 0 / 0 gives
// NaN.
double calcQ(double ma, double mb, double va, double vb, double cab) {
    return ((4.0 * cab) * ma) * mb / ((va + vb) * (ma * ma + mb * mb));
}

namespace vorn::quality {

void reference(double* a, double* b, int* x, int* y, int* B, double* res, Allocator allocate) {
    const int X = *x, Y = *y, W = *B;
    // Has to precede the size arithmetic: a negative difference cast to size_t would become a huge
    // count.
    if (!has_positions(X, Y, W)) {
        *res = kNaN;
        return;
    }
    // X = 8 and W = 3 give 5 starts, 0 to 4.
    const int columns = X - W;
    const int rows = Y - W;
    const size_t positions = static_cast<size_t>(rows) * static_cast<size_t>(columns);

    Scratch scratch(allocate);
    double* list = scratch.take<double>(static_cast<std::int64_t>(positions));
    double** wa = nullptr;
    double** wb = nullptr;
    double** ia = nullptr;
    double** ib = nullptr;
    // The chain stops at the first null, so no later buffer is requested after a failure.
    const bool ok = list != nullptr && (wa = scratch.take_rows(W, W)) != nullptr &&
                    (wb = scratch.take_rows(W, W)) != nullptr &&
                    (ia = scratch.take_rows(Y, X)) != nullptr &&
                    (ib = scratch.take_rows(Y, X)) != nullptr;
    if (ok) {
        for (int r = 0; r < Y; ++r) {
            for (int c = 0; c < X; ++c) {
                // Widened before multiplying, so a large image does not overflow int.
                const size_t at = static_cast<size_t>(r) * X + c;
                ia[r][c] = a[at];
                ib[r][c] = b[at];
            }
        }
        for (int r0 = 0; r0 < rows; ++r0) {
            for (int c0 = 0; c0 < columns; ++c0) {
                for (int g = 0; g < W; ++g) {
                    for (int k = 0; k < W; ++k) {
                        wa[g][k] = ia[r0 + g][c0 + k];
                        wb[g][k] = ib[r0 + g][c0 + k];
                    }
                }
                const double ma = mean_window(wa, W);
                const double mb = mean_window(wb, W);
                const double va = var(wa, W, ma);
                const double vb = var(wb, W, mb);
                const double cab = sdxy(wa, wb, W, ma, mb);
                // Stored by row of positions; the sum below follows this order, on which its
                // rounding depends.
                list[static_cast<size_t>(r0) * columns + c0] = calcQ(ma, mb, va, vb, cab);
            }
        }
        double sum = 0.0;
        for (size_t i = 0; i < positions; ++i) sum += list[i];
        *res = settled(sum / position_count(X, Y, W));
    } else {
        Rcerr << "in qualityIndex::quality()" << std::endl;
    }
}

}  // namespace vorn::quality

// Runs the lanes rather than reference(), with the default hook.
extern "C" void quality(double* a, double* b, int* x, int* y, int* B, double* res) {
    *res = vorn::quality_index(a, b, *x, *y, *B);
}
