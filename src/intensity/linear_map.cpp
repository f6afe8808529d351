#include "core/exact_fp.h"
#include "intensity/linear_map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vorn {

namespace {

// (x - from_low) / (from_high - from_low) * (to_high - to_low) + to_low where
// the direct formula overflows: the source side scaled by a power of two
// that brings its largest magnitude near 1, the target side from halves.
// Values so far outside the source range that their image overflows still
// become infinite.
double wide_map(double x, double from_low, double from_high, double to_low, double to_high) {
    if (to_high == to_low) return to_low;
    const double from_width_sign = from_high > from_low ? 1.0 : -1.0;
    const double to_sign = to_high > to_low ? 1.0 : -1.0;
    if (std::isinf(x)) return std::copysign(HUGE_VAL, x * from_width_sign * to_sign);
    const double largest = std::max(std::fabs(x), std::max(std::fabs(from_low), std::fabs(from_high)));
    const int e = std::ilogb(largest);
    const double a = std::ldexp(x, -e) - std::ldexp(from_low, -e);
    const double w = std::ldexp(from_high, -e) - std::ldexp(from_low, -e);
    const double r = w != 0.0 ? a / w : std::copysign(HUGE_VAL, a * from_width_sign);
    const double half_low = to_low / 2;
    return 2.0 * (half_low + r * (to_high / 2 - half_low));
}

}  // namespace

void linear_map(const double* in, double* out, std::int64_t n, double from_low, double from_high,
                double to_low, double to_high, double clip_low, double clip_high,
                const WorkHook& hook) {
    const double scale = (to_high - to_low) / (from_high - from_low);
    // The direct formula wherever the widths and the scale are finite and
    // the scale did not underflow; its results stand unless a finite value
    // comes out infinite or NaN (its distance from from_low overflowed).
    const bool direct = std::isfinite(from_high - from_low) && std::isfinite(to_high - to_low) &&
                        std::isfinite(scale) && (scale == 0.0 ? to_high == to_low : std::fabs(scale) >= DBL_MIN);
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        if (start > 0) hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        for (std::int64_t i = start; i < end; ++i) {
            const double x = in[i];
            double v = (x - from_low) * scale + to_low;
            if (!direct || (v - v != 0.0 && x - x == 0.0)) {
                if (x == x) v = wide_map(x, from_low, from_high, to_low, to_high);
            }
            // NaN fails both tests and stays NaN (R's NA stays NA), with the
            // bits the arithmetic gives it, as in the native stretch.
            out[i] = v > clip_high ? clip_high : (v < clip_low ? clip_low : v);
        }
    }
}

namespace {

// Zeros compare equal: the first one of `v` stands for the extreme, as in
// R's own scan, which keeps the first of equal values.
double first_zero(const double* v, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        if (v[i] == 0.0) return v[i];
    }
    return 0.0;
}

}  // namespace

void finite_range(const double* v, std::int64_t n, FiniteRange& range, const WorkHook& hook) {
    // Lanes of their own, merged at the end: the compiler keeps them in vector
    // registers. Infinite values and NaN fail the test and are passed over.
    constexpr int kLanes = 8;
    double low[kLanes], high[kLanes];
    std::fill(low, low + kLanes, HUGE_VAL);
    std::fill(high, high + kLanes, -HUGE_VAL);
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        if (start > 0) hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        std::int64_t i = start;
        for (; i + kLanes <= end; i += kLanes) {
            for (int k = 0; k < kLanes; ++k) {
                const double x = v[i + k];
                const bool finite = x - x == 0.0;
                low[k] = finite && x < low[k] ? x : low[k];
                high[k] = finite && x > high[k] ? x : high[k];
            }
        }
        for (; i < end; ++i) {
            const double x = v[i];
            if (x - x != 0.0) continue;
            if (x < low[0]) low[0] = x;
            if (x > high[0]) high[0] = x;
        }
    }
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int k = 0; k < kLanes; ++k) {
        lo = std::min(lo, low[k]);
        hi = std::max(hi, high[k]);
    }
    if (lo == 0.0) lo = first_zero(v, n);
    if (hi == 0.0) hi = first_zero(v, n);
    if (lo < range.low) range.low = lo;
    if (hi > range.high) range.high = hi;
}

}  // namespace vorn
