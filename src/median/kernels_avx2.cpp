// The median's kernels for AVX2: the shared kernel source built for it, the
// conversions and the survey written with AVX2's intrinsics, and the coarse
// route (coarse_x86.h). Only called where vorn::best_isa() says AVX2; off
// x86 the same names run portable code and are never chosen.
#include "core/exact_fp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/isa.h"
#include "core/lanes.h"
#include "median/kernels.h"

#if VORN_X86
#include <immintrin.h>
#endif

VORN_AVX2_BEGIN

#if VORN_X86
// The conversions between values and keys, with AVX2's own instructions.
namespace vorn::median::avx2 {
namespace {

// Conversion truncates toward zero, which loses nothing when both the values and lo are whole:
// with lo = -3, the value 250 gives 253.
__m128i keys_of_four(const double* v, __m256d lo) {
    return _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_loadu_pd(v), lo));
}

// Works on blocks of 16, then a scalar tail. The caller must ensure that each v - lo fits K: the
// packs would clamp a larger difference, while the tail's cast would not. 128-bit packs keep the
// keys in input order, so no permutation is needed.
template <class K>
void keys_of(const double* v, std::int64_t n, double lo, K* keys) {
    const __m256d base = _mm256_set1_pd(lo);
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_packus_epi32(keys_of_four(v + i, base), keys_of_four(v + i + 4, base));
        const __m128i b = _mm_packus_epi32(keys_of_four(v + i + 8, base), keys_of_four(v + i + 12, base));
        // This second pack reads its 16-bit inputs as signed, which suits differences up to 255.
        // Two-byte keys skip it, since 40000 would be read as negative and become 0.
        if (sizeof(K) == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), _mm_packus_epi16(a, b));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i + 8), b);
        }
    }
    for (; i < n; ++i) keys[i] = static_cast<K>(v[i] - lo);
}

// Inverse of keys_of: widens each key and adds lo back, so 253 with lo = -3 gives 250. Columns and
// rows within h of an edge are left untouched in res.
template <class K>
void values_of(const K* keys, double lo, std::int64_t x, std::int64_t y, std::int64_t h,
               double* res) {
    const __m256d base = _mm256_set1_pd(lo);
    for (std::int64_t c = h; c < x - h; ++c) {
        const K* from = keys + c * y;
        double* to = res + c * y;
        std::int64_t r = h;
        for (; r + 8 <= y - h; r += 8) {
            // Eight keys are 8 or 16 bytes; the load width follows K so that it never reads past
            // the eight keys being converted.
            const __m128i raw = sizeof(K) == 1
                                    ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + r))
                                    : _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + r));
            const __m256i wide = sizeof(K) == 1 ? _mm256_cvtepu8_epi32(raw) : _mm256_cvtepu16_epi32(raw);
            _mm256_storeu_pd(to + r, _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)), base));
            _mm256_storeu_pd(to + r + 4,
                             _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)), base));
        }
        for (; r < y - h; ++r) to[r] = static_cast<double>(from[r]) + lo;
    }
}

}  // namespace
}  // namespace vorn::median::avx2
#else
#define keys_of keys_generic
#define values_of values_generic
#endif

#define VORN_MEDIAN_ISA avx2
#define VORN_MEDIAN_LANES Avx2Set
#include "median/kernel_source.h"

namespace vorn::median::avx2 {

#if VORN_X86
// Gathers flags and bounds in four lanes, folds them into one Survey, then finishes the last n %
// 16 values singly. The keys are written before the range is known, so they are usable only if the
// result is integral with lo >= 0 and hi <= 255.
Survey survey(const double* v, std::int64_t n, std::uint8_t* keys) {
    const double inf = std::numeric_limits<double>::infinity();
    const __m256d shift = _mm256_set1_pd(kRoundingShift);
    const __m256i negative_zero = _mm256_set1_epi64x(kNegativeZeroBits);
    __m256d lo = _mm256_set1_pd(inf), hi = _mm256_set1_pd(-inf);
    __m256d exotic = _mm256_setzero_pd(), fraction = _mm256_setzero_pd();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i whole[4];
        for (int j = 0; j < 4; ++j) {
            const __m256d a = _mm256_loadu_pd(v + i + 4 * j);
            const __m256i bits = _mm256_castpd_si256(a);
            exotic = _mm256_or_pd(exotic, _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
            // Compared as bits, because -0.0 and +0.0 are equal as doubles.
            exotic = _mm256_or_pd(exotic,
                                  _mm256_castsi256_pd(_mm256_cmpeq_epi64(bits, negative_zero)));
            const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(a, shift), shift);
            // The unordered comparison is also true for NaN, so a NaN clears integral.
            fraction = _mm256_or_pd(fraction, _mm256_cmp_pd(rounded, a, _CMP_NEQ_UQ));
            // The operand order matters: these instructions return the second operand when either
            // is NaN, so a NaN in a leaves the running bound intact.
            lo = _mm256_min_pd(a, lo);
            hi = _mm256_max_pd(a, hi);
            whole[j] = _mm256_cvttpd_epi32(a);
        }
        if (keys != nullptr) {
            const __m128i low = _mm_packus_epi32(whole[0], whole[1]);
            const __m128i high = _mm_packus_epi32(whole[2], whole[3]);
            // Out-of-range values still produce bytes here: 300 becomes 255 and -3 becomes 0.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), _mm_packus_epi16(low, high));
        }
    }
    alignas(32) double lows[4], highs[4], exotics[4], fractions[4];
    _mm256_store_pd(lows, lo);
    _mm256_store_pd(highs, hi);
    _mm256_store_pd(exotics, exotic);
    _mm256_store_pd(fractions, fraction);
    Survey s = no_values();
    for (int j = 0; j < 4; ++j) {
        std::int64_t e, f;
        // A set mask is all one bits, which is a NaN as a double, so the masks are tested as
        // integers. If n < 16, the lanes still hold their starting values and the merge changes
        // nothing.
        std::memcpy(&e, exotics + j, sizeof e);
        std::memcpy(&f, fractions + j, sizeof f);
        s.exotic = s.exotic || e != 0;
        s.integral = s.integral && f == 0;
        s.lo = std::min(s.lo, lows[j]);
        s.hi = std::max(s.hi, highs[j]);
    }
    for (; i < n; ++i) {
        survey_one(v[i], s);
        // The range test keeps the cast defined and rejects NaN; a skipped value leaves its key
        // byte unwritten.
        if (keys != nullptr && v[i] >= 0.0 && v[i] <= 255.0) keys[i] = static_cast<std::uint8_t>(v[i]);
    }
    return s;
}

#else
Survey survey(const double* v, std::int64_t n, std::uint8_t*) {
    return survey_values<Avx2Set::D, Avx2Set::I>(v, n);
}
#endif

}  // namespace vorn::median::avx2

#if VORN_X86
#include "median/coarse_x86.h"
#endif

VORN_AVX2_END
