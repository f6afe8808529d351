// The contrast stretch, the unit-range clipping and the level conversions,
// one pass each.
#include "core/exact_fp.h"
#include "intensity/unit_range.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

int contract_count(int first, int second) {
    // Unsigned arithmetic wraps by definition; the conversion back is the
    // two's complement reinterpretation on every compiler we build with.
    return static_cast<int>(static_cast<std::uint32_t>(first) * static_cast<std::uint32_t>(second));
}

namespace {

// minpd(a, b) is a < b ? a : b and maxpd(a, b) is a > b ? a : b, lane by
// lane: with the bound first they are the strict comparisons exactly, NaN
// and -0.0 included, without a branch per element. Rewriting a value with
// itself changes nothing, so in-place use is fine.

bool stretch_chunk(const double* in, double* out, std::int64_t n, double sl, double scale,
                   double tl) {
    std::int64_t i = 0;
    bool nan = false;
#if defined(__SSE2__)
    const __m128d vsl = _mm_set1_pd(sl), vscale = _mm_set1_pd(scale), vtl = _mm_set1_pd(tl);
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    __m128d seen = _mm_setzero_pd();
    for (; n - i >= 2; i += 2) {
        const __m128d x = _mm_loadu_pd(in + i);
        seen = _mm_or_pd(seen, _mm_cmpunord_pd(x, x));
        const __m128d v = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(x, vsl), vscale), vtl);
        _mm_storeu_pd(out + i, _mm_max_pd(zero, _mm_min_pd(one, v)));
    }
    nan = _mm_movemask_pd(seen) != 0;
#endif
    for (; i < n; ++i) {
        const double x = in[i];
        nan |= x != x;
        const double v = (x - sl) * scale + tl;
        out[i] = v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v);
    }
    return nan;
}

bool clip_chunk(const double* in, double* out, std::int64_t n, bool clip_below) {
    std::int64_t i = 0;
    bool nan = false;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    __m128d seen = _mm_setzero_pd();
    if (clip_below) {
        for (; n - i >= 2; i += 2) {
            const __m128d x = _mm_loadu_pd(in + i);
            seen = _mm_or_pd(seen, _mm_cmpunord_pd(x, x));
            _mm_storeu_pd(out + i, _mm_max_pd(zero, _mm_min_pd(one, x)));
        }
    } else {
        for (; n - i >= 2; i += 2) {
            const __m128d x = _mm_loadu_pd(in + i);
            seen = _mm_or_pd(seen, _mm_cmpunord_pd(x, x));
            _mm_storeu_pd(out + i, _mm_min_pd(one, x));
        }
    }
    nan = _mm_movemask_pd(seen) != 0;
#endif
    for (; i < n; ++i) {
        double v = in[i];
        nan |= v != v;
        if (v > 1.0) v = 1.0;
        if (clip_below && v < 0.0) v = 0.0;
        out[i] = v;
    }
    return nan;
}

// What R's round() gives of a NaN: R's NA (its bits as R makes it) for
// one whose low word is 1954, as R tells NA (whatever the sign and quiet
// bits), and R's NaN, the positive quiet NaN, for any other.
double r_round_nan(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint64_t out_bits = (bits & 0xFFFFFFFFu) == 1954u ? 0x7FF00000000007A2u : 0x7FF8000000000000u;
    double out;
    std::memcpy(&out, &out_bits, sizeof out);
    return out;
}

// round(pmin(pmax(x, 0), 1) * 255) as R evaluates it. pmax() and pmin()
// take the bound only where it is greater (smaller), which maxpd and minpd
// with the bound first are, so -0.0 and NaN pass them. Plus 2^52, a product
// p in (0, 255] lies where doubles are the whole numbers, so the sum is
// rounded to the nearest of them, halves to even, and taking 2^52 away
// again is exact: R's rint(p) in lanes. R's round() gives a zero back as
// it is, -0.0 too. A NaN goes through the arithmetic with its low word, by
// which R tells NA, and is made what round() makes of it afterwards (`in`
// may be `out`). Returns whether some value was NaN.
bool levels_chunk(const double* in, double* out, std::int64_t n) {
    const double two52 = 4503599627370496.0;
    std::int64_t i = 0;
    bool nan = false;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), scale = _mm_set1_pd(255.0);
    const __m128d big = _mm_set1_pd(two52);
    __m128d seen = _mm_setzero_pd();
    for (; n - i >= 2; i += 2) {
        const __m128d x = _mm_loadu_pd(in + i);
        seen = _mm_or_pd(seen, _mm_cmpunord_pd(x, x));
        const __m128d p = _mm_mul_pd(_mm_min_pd(one, _mm_max_pd(zero, x)), scale);
        const __m128d r = _mm_sub_pd(_mm_add_pd(p, big), big);
        const __m128d is_zero = _mm_cmpeq_pd(p, zero);
        _mm_storeu_pd(out + i, _mm_or_pd(_mm_and_pd(is_zero, p), _mm_andnot_pd(is_zero, r)));
    }
    nan = _mm_movemask_pd(seen) != 0;
#endif
    for (; i < n; ++i) {
        const double v = in[i];
        nan |= v != v;
        const double low = 0.0 > v ? 0.0 : v;
        const double p = (1.0 < low ? 1.0 : low) * 255.0;
        const double r = (p + two52) - two52;
        out[i] = p == 0.0 ? p : r;
    }
    if (nan) {
        for (i = 0; i < n; ++i) {
            if (out[i] != out[i]) out[i] = r_round_nan(out[i]);
        }
    }
    return nan;
}

// Runs `chunk(start, length)` over 0..n in pieces, calling the hook between
// them; returns whether any piece saw NaN.
template <class Chunk>
bool in_chunks(std::int64_t n, const WorkHook& hook, Chunk&& chunk) {
    bool nan = false;
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        if (start > 0) hook();
        nan |= chunk(start, std::min(kWorkChunk, n - start));
    }
    return nan;
}


}  // namespace

bool stretch_values(const double* in, double* out, std::int64_t n, double target_low,
                    double target_high, double source_low, double source_high,
                    const WorkHook& hook) {
    const double scale = (target_high - target_low) / (source_high - source_low);
    return in_chunks(n, hook, [&](std::int64_t start, std::int64_t length) {
        return stretch_chunk(in + start, out + start, length, source_low, scale, target_low);
    });
}

bool clip_values(const double* in, double* out, std::int64_t n, bool clip_below,
                 const WorkHook& hook) {
    return in_chunks(n, hook, [&](std::int64_t start, std::int64_t length) {
        return clip_chunk(in + start, out + start, length, clip_below);
    });
}

void unit_to_levels(const double* in, double* out, std::int64_t n, const WorkHook& hook) {
    in_chunks(n, hook, [&](std::int64_t start, std::int64_t length) {
        return levels_chunk(in + start, out + start, length);
    });
}

void levels_to_unit(const double* in, double* out, std::int64_t n, const WorkHook& hook) {
    in_chunks(n, hook, [&](std::int64_t start, std::int64_t length) {
        for (std::int64_t i = start; i < start + length; ++i) out[i] = in[i] / 255.0;
        return false;
    });
}

}  // namespace vorn
