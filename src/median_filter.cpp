// The sorted-window filter, and the in-place clipping that shares its module.
//
// median() gives, for every pixel, the value that the module's quicksort puts
// at position (w * w + 1) / 2 of the pixel's window. When the image holds
// no NaN and no -0.0, equal values are identical bit patterns and the sorted
// window is the same whatever sorts it, so any exact selection gives that
// value: a selection network then orders each window (the values or small
// integer keys of them), several neighbouring rows at once in SIMD lanes.
// Otherwise the quicksort itself decides where -0.0, +0.0 and NaN land, and
// every window goes through it.
#include "core/exact_fp.h"
#include "median_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "core/console.h"
#include "median_filter_paths.h"
#include "core/isa.h"
#include "core/lanes.h"
#include "unit_range.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VORN_AVX2_DISPATCH 1
#else
#define VORN_AVX2_DISPATCH 0
#endif

// Clips values above 1 to 1, and, only when the selector is below zero,
// values below 0 to 0. A selector of -0.0 or NaN is not below zero; NaN
// elements are never rewritten since they compare false. As in stretch(),
// the count is the contract's 32-bit product, and <= 0 does nothing.
extern "C" void normalize(double* img, int* first, int* second, float* clip_negative) {
    const int n = vorn::contract_count(*first, *second);
    if (n <= 0) return;
    vorn::clip_values(img, img, n, *clip_negative < 0.0f);
}

// ---------------------------------------------------------------------------
// The sorted-window filter.

namespace median_paths {

Allocator allocate = std::calloc;

// Found by search and proven on all 512 inputs of zeros and ones (which
// proves it for every input): 32 min/max operations instead of the 50 of a
// full sort of nine.
const PartialComparator kNineNetwork[20] = {
    {0, 2, true, true},  {1, 3, true, true},  {4, 5, true, true},  {7, 8, true, true},
    {0, 4, true, true},  {2, 5, true, true},  {6, 8, true, true},  {2, 6, true, true},
    {4, 7, true, true},  {5, 8, true, false}, {4, 0, false, true}, {5, 6, true, true},
    {2, 0, false, true}, {5, 7, true, true},  {6, 7, true, true},  {1, 0, false, true},
    {3, 6, true, false}, {3, 5, false, true}, {7, 0, true, false}, {7, 5, false, true},
};

}  // namespace median_paths

namespace {

namespace lanes = vorn::lanes;
using vorn::Isa;
using median_paths::Comparator;
using median_paths::Route;
using median_paths::Status;

bool valid_window(int w) { return w >= 3 && w % 2 == 1; }

// The module's quicksort on 64-bit bounds. The two parts left and right of
// the pivot are sorted independently of each other, so the order in which
// they are handled cannot change the result: recursing into the smaller one
// and looping on the larger keeps the stack depth logarithmic where the
// plain left-first recursion could go as deep as the window is long.
void sort_range(double* v, int64_t left, int64_t right) {
    while (left < right) {
        std::swap(v[left], v[(left + right) / 2]);
        const double pivot = v[left];
        int64_t last = left;
        for (int64_t k = left + 1; k <= right; ++k) {
            if (v[k] < pivot) {
                ++last;
                std::swap(v[last], v[k]);
            }
        }
        std::swap(v[left], v[last]);
        if (last - left < right - last) {
            sort_range(v, left, last - 1);
            left = last + 1;
        } else {
            sort_range(v, last + 1, right);
            right = last - 1;
        }
    }
}

bool is_border(int64_t c, int64_t r, int64_t x, int64_t y, int64_t h) {
    return c < h || r < h || c + h >= x || r + h >= y;
}

// The reference filter's working storage, released however the filter ends
// (a watch's tick may throw).
struct ColumnCopy {
    double** columns = nullptr;
    int64_t made = 0;
    double* window = nullptr;
    ColumnCopy() = default;
    ColumnCopy(const ColumnCopy&) = delete;
    ColumnCopy& operator=(const ColumnCopy&) = delete;
    ~ColumnCopy() {
        std::free(window);
        for (int64_t c = 0; c < made; ++c) std::free(columns[c]);
        std::free(columns);
    }
};

// The definition of the result: a column copy of the input (so that the
// result may be the input buffer), then every window gathered row by row
// into one buffer and sorted by the module's quicksort.
Status reference_filter(const double* img, int64_t x, int64_t y, int w, double* res,
                        vorn::WorkHook* watch) {
    const int64_t h = (w - 1) / 2;
    ColumnCopy copy;
    copy.columns = static_cast<double**>(median_paths::allocate(x, sizeof(double*)));
    if (copy.columns == nullptr) return Status::out_of_memory;
    for (; copy.made < x; ++copy.made) {
        copy.columns[copy.made] = static_cast<double*>(median_paths::allocate(y, sizeof(double)));
        if (copy.columns[copy.made] == nullptr) return Status::out_of_memory;
    }
    double** columns = copy.columns;
    const int64_t side = 2 * h + 1;
    const int64_t n = side * side;
    double* window = copy.window = static_cast<double*>(median_paths::allocate(n, sizeof(double)));
    if (window == nullptr) return Status::out_of_memory;
    for (int64_t c = 0; c < x; ++c) {
        for (int64_t r = 0; r < y; ++r) columns[c][r] = img[c * y + r];
    }
    const int64_t position = (n + 1) / 2;
    for (int64_t c = 0; c < x; ++c) {
        for (int64_t r = 0; r < y; ++r) {
            if (is_border(c, r, x, y, h)) {
                res[c * y + r] = 1.0;
                continue;
            }
            vorn::tick(watch);
            for (int64_t dr = -h; dr <= h; ++dr) {
                for (int64_t dc = -h; dc <= h; ++dc) {
                    window[(dr + h) * side + (dc + h)] = columns[c + dc][r + dr];
                }
            }
            sort_range(window, 0, n - 1);
            res[c * y + r] = window[position];
        }
    }
    return Status::done;
}

// -- Selection networks ------------------------------------------------------

// Parberry's pairwise sorting network on `wires` (a power of two) inputs,
// comparator by comparator, smaller index first.
template <class Sink>
constexpr void pairwise_network(int64_t wires, Sink& add) {
    int64_t a = 1;
    for (; a < wires; a *= 2) {
        int64_t c = 0;
        for (int64_t b = a; b < wires;) {
            add(b - a, b);
            ++b;
            c = (c + 1) % a;
            if (c == 0) b += a;
        }
    }
    a /= 4;
    for (int64_t e = 1; a > 0; a /= 2, e = 2 * e + 1) {
        for (int64_t d = e; d > 0; d /= 2) {
            int64_t c = 0;
            for (int64_t b = (d + 1) * a; b < wires;) {
                add(b - d * a, b);
                ++b;
                c = (c + 1) % a;
                if (c == 0) b += a;
            }
        }
    }
}

constexpr int64_t padded_wires(int n) {
    int64_t wires = 1;
    while (wires < n) wires *= 2;
    return wires;
}

// Inputs beyond n are taken as +Inf: a comparator that touches one never
// moves anything (the larger index holds the larger value), so dropping
// them sorts n inputs.
struct CountSink {
    int64_t n, count;
    constexpr void operator()(int64_t, int64_t hi) {
        if (hi < n) ++count;
    }
};
struct StoreSink {
    int64_t n;
    Comparator* out;
    int64_t count;
    constexpr void operator()(int64_t lo, int64_t hi) {
        if (hi < n) out[count++] = Comparator{static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
    }
};

// Cuts the sorting network net[0 .. count) down to the comparators that the
// value on wire k depends on, walking backwards from the end; `live` holds
// a false for each wire. Kept comparators are packed towards the end (never
// past the one being read), then moved to the front. Returns their number.
constexpr int64_t keep_for_wire(Comparator* net, int64_t count, int k, bool* live) {
    live[k] = true;
    int64_t first = count;
    for (int64_t i = count - 1; i >= 0; --i) {
        const Comparator cmp = net[i];
        if (live[cmp.lo] || live[cmp.hi]) {
            live[cmp.lo] = live[cmp.hi] = true;
            net[--first] = cmp;
        }
    }
    for (int64_t i = first; i < count; ++i) net[i - first] = net[i];
    return count - first;
}

// The 5 x 5 and 7 x 7 networks, built while compiling so that their kernels
// can be unrolled with the wires in registers.
const int kFixedCapacity = 544;  // the pairwise network on 64 wires
struct FixedNetwork {
    Comparator c[kFixedCapacity];
    int count;
};

constexpr FixedNetwork fixed_network(int n, int k) {
    FixedNetwork net{};
    StoreSink sink{n, net.c, 0};
    pairwise_network(padded_wires(n), sink);
    bool live[64] = {};
    net.count = static_cast<int>(keep_for_wire(net.c, sink.count, k, live));
    return net;
}

constexpr FixedNetwork kTwentyFive = fixed_network(25, 13);
constexpr FixedNetwork kFortyNine = fixed_network(49, 25);

// Bytes of one wire in the widest lane blocks: two 32-byte vectors.
const int64_t kWireBytes = 64;

// -- Lanes -------------------------------------------------------------------

// The vector of lanes of one instruction set for each element type K of a
// route: the values themselves or their 8- or 16-bit keys.
struct Avx2Set {
    typedef lanes::d4 D;
    typedef lanes::i64x4 I;
    template <class K>
    using V = typename std::conditional<
        std::is_same<K, double>::value, lanes::d4,
        typename std::conditional<sizeof(K) == 1, lanes::u8x32, lanes::u16x16>::type>::type;
};
struct PortableSet {
    typedef lanes::d2 D;
    typedef lanes::i64x2 I;
    template <class K>
    using V = typename std::conditional<
        std::is_same<K, double>::value, lanes::d2,
        typename std::conditional<sizeof(K) == 1, lanes::u8x16, lanes::u16x8>::type>::type;
};

// One call's work for the interior kernels.
struct Job {
    const void* src;  // the values, their copy, or their keys; column by column
    void* out;        // the result, or the keys of the result
    int64_t x, y;
    int64_t h;
    const Comparator* net;
    int64_t comparators;
    int64_t k;    // sorted position taken, (w * w + 1) / 2
    void* wires;  // n wires, aligned for the widest vectors
    vorn::WorkHook* watch;  // ticked once a column, and once a block from 9 x 9
};

// The window of the pixels at rows r0 .. of column c, wire by wire: wire
// (dc + h) * side + (dr + h) holds B vectors of neighbouring rows.
template <class V, int B, class K>
VORN_INLINE void gather(const K* src, int64_t y, int64_t c, int64_t r0, int64_t h, V* wires) {
    constexpr int per = lanes::count<V, K>();
    const int64_t side = 2 * h + 1;
    V* wire = wires;
    for (int64_t cc = c - h; cc <= c + h; ++cc) {
        const K* p = src + cc * y + (r0 - h);
        for (int64_t dr = 0; dr < side; ++dr, wire += B) {
#pragma GCC unroll 2
            for (int b = 0; b < B; ++b) wire[b] = lanes::load<V>(p + dr + b * per);
        }
    }
}

template <class V, int B>
VORN_INLINE void run_network(V* wires, const Comparator* net, int64_t comparators) {
    for (int64_t i = 0; i < comparators; ++i) {
        V* a = wires + static_cast<int64_t>(net[i].lo) * B;
        V* b = wires + static_cast<int64_t>(net[i].hi) * B;
#pragma GCC unroll 2
        for (int j = 0; j < B; ++j) {
            const V p = a[j], q = b[j];
            lanes::vmin(a[j], p, q);
            lanes::vmax(b[j], p, q);
        }
    }
}

// The 3 x 3 window kept in registers: gathering and network are unrolled,
// so the wires become registers and the one-sided compare-exchanges single
// instructions.
template <class V, int B, class K>
VORN_INLINE void select_nine(const K* src, int64_t y, int64_t c, int64_t r0, V* out) {
    constexpr int per = lanes::count<V, K>();
    V v[9 * B];
#pragma GCC unroll 3
    for (int dc = 0; dc < 3; ++dc) {
        const K* p = src + (c + dc - 1) * y + (r0 - 1);
#pragma GCC unroll 3
        for (int dr = 0; dr < 3; ++dr) {
#pragma GCC unroll 2
            for (int b = 0; b < B; ++b) v[(dc * 3 + dr) * B + b] = lanes::load<V>(p + dr + b * per);
        }
    }
#pragma GCC unroll 20
    for (int i = 0; i < 20; ++i) {
        const median_paths::PartialComparator& op = median_paths::kNineNetwork[i];
#pragma GCC unroll 2
        for (int j = 0; j < B; ++j) {
            const V p = v[op.lo * B + j], q = v[op.hi * B + j];
            if (op.keep_min) lanes::vmin(v[op.lo * B + j], p, q);
            if (op.keep_max) lanes::vmax(v[op.hi * B + j], p, q);
        }
    }
#pragma GCC unroll 2
    for (int j = 0; j < B; ++j) out[j] = v[median_paths::kNineOutput * B + j];
}

// A 5 x 5 or 7 x 7 window through its network built at compile time, fully
// unrolled: most compare-exchanges then work on registers, not memory.
template <class V, int B, class K, int W>
VORN_INLINE void select_fixed(const K* src, int64_t y, int64_t c, int64_t r0,
                              const FixedNetwork& net, V* out) {
    constexpr int per = lanes::count<V, K>();
    constexpr int h = (W - 1) / 2;
    constexpr int k = (W * W + 1) / 2;
    V v[W * W * B];
#pragma GCC unroll 7
    for (int dc = 0; dc < W; ++dc) {
        const K* p = src + (c + dc - h) * y + (r0 - h);
#pragma GCC unroll 7
        for (int dr = 0; dr < W; ++dr) {
#pragma GCC unroll 2
            for (int b = 0; b < B; ++b) v[(dc * W + dr) * B + b] = lanes::load<V>(p + dr + b * per);
        }
    }
#pragma GCC unroll 544
    for (int i = 0; i < net.count; ++i) {
#pragma GCC unroll 2
        for (int j = 0; j < B; ++j) {
            const V a = v[net.c[i].lo * B + j], b = v[net.c[i].hi * B + j];
            lanes::vmin(v[net.c[i].lo * B + j], a, b);
            lanes::vmax(v[net.c[i].hi * B + j], a, b);
        }
    }
#pragma GCC unroll 2
    for (int j = 0; j < B; ++j) out[j] = v[k * B + j];
}

// Which blocks take the unrolled 5 x 5 and 7 x 7 kernels: full vectors, one
// per wire (two would spill more than they gain), values or 8-bit keys (the
// 16-bit keys' images are rarer; their networks run from memory).
template <class V, int B, class K>
constexpr bool unrolled() {
    return B == 1 && lanes::count<V, K>() > 1 && sizeof(K) != 2;
}

// The selected value (or key) of the windows of rows r0 .. of column c.
template <class V, int B, class K>
VORN_INLINE void select_block(const Job& job, int64_t c, int64_t r0, V* out) {
    const K* src = static_cast<const K*>(job.src);
    if (job.h == 1) {
        select_nine<V, B, K>(src, job.y, c, r0, out);
    } else if (job.h == 2 && unrolled<V, B, K>()) {
        select_fixed<V, B, K, 5>(src, job.y, c, r0, kTwentyFive, out);
    } else if (job.h == 3 && unrolled<V, B, K>()) {
        select_fixed<V, B, K, 7>(src, job.y, c, r0, kFortyNine, out);
    } else {
        V* wires = static_cast<V*>(job.wires);
        gather<V, B, K>(src, job.y, c, r0, job.h, wires);
        run_network<V, B>(wires, job.net, job.comparators);
        for (int j = 0; j < B; ++j) out[j] = wires[job.k * B + j];
    }
}

template <class V, int B, class K>
VORN_INLINE void filter_block(const Job& job, int64_t c, int64_t r0) {
    constexpr int per = lanes::count<V, K>();
    V out[B];
    select_block<V, B, K>(job, c, r0, out);
    K* dst = static_cast<K*>(job.out) + c * job.y + r0;
#pragma GCC unroll 2
    for (int j = 0; j < B; ++j) lanes::store(dst + j * per, out[j]);
}

// The interior rows of column c in blocks of B vectors; a last partial block
// is moved up to end at the last interior row (recomputing a few pixels).
template <class V, int B, class K>
VORN_INLINE void filter_rows(const Job& job, int64_t c) {
    constexpr int64_t width = lanes::count<V, K>() * B;
    const int64_t end = job.y - job.h;
    // Below 9 x 9 a whole column is a short piece of work.
    const bool tick_blocks = job.h > 3;
    int64_t r = job.h;
    for (; r + width <= end; r += width) {
        if (tick_blocks) vorn::tick(job.watch);
        filter_block<V, B, K>(job, c, r);
    }
    if (r < end) filter_block<V, B, K>(job, c, end - width);
}

template <class Set, class K>
VORN_INLINE void filter_interior(const Job& job) {
    typedef typename Set::template V<K> V;
    constexpr int64_t per = lanes::count<V, K>();
    const int64_t height = job.y - 2 * job.h;
    const bool one_vector = (job.h == 2 || job.h == 3) && unrolled<V, 1, K>();
    for (int64_t c = job.h; c < job.x - job.h; ++c) {
        vorn::tick(job.watch);
        if (height >= 2 * per && !one_vector) {
            filter_rows<V, 2, K>(job, c);
        } else if (height >= per) {
            filter_rows<V, 1, K>(job, c);
        } else {
            filter_rows<K, 1, K>(job, c);
        }
    }
}

template <class Set>
VORN_INLINE void interior(const Job& job, Route route) {
    switch (route) {
        case Route::doubles: filter_interior<Set, double>(job); break;
        case Route::keys8: filter_interior<Set, uint8_t>(job); break;
        case Route::keys16: filter_interior<Set, uint16_t>(job); break;
        default: break;
    }
}

// -- The survey of the values --------------------------------------------------

struct Survey {
    bool exotic;    // some NaN or -0.0
    bool integral;  // all whole numbers (meaningful for |values| < 2^51)
    double lo, hi;
};

const double kRoundingShift = 6755399441055744.0;  // 1.5 * 2^52
const int64_t kNegativeZeroBits = std::numeric_limits<int64_t>::min();

void survey_one(double a, Survey& s) {
    int64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    s.exotic = s.exotic || a != a || bits == kNegativeZeroBits;
    // Adding and removing 1.5 * 2^52 rounds to a whole number below 2^51.
    s.integral = s.integral && ((a + kRoundingShift) - kRoundingShift) == a;
    s.lo = a < s.lo ? a : s.lo;
    s.hi = s.hi < a ? a : s.hi;
}

Survey no_values() {
    const double inf = std::numeric_limits<double>::infinity();
    return Survey{false, true, inf, -inf};
}

template <class D, class I>
VORN_INLINE Survey survey_values(const double* v, int64_t n) {
    constexpr int per = lanes::count<D, double>();
    const double inf = std::numeric_limits<double>::infinity();
    D lo = D{} + inf, hi = D{} - inf;
    I exotic = I{}, fraction = I{};
    int64_t i = 0;
    for (; i + per <= n; i += per) {
        const D a = lanes::load<D>(v + i);
        const I bits = lanes::load<I>(&a);
        exotic |= (a != a) | (bits == kNegativeZeroBits);
        fraction |= ((a + kRoundingShift) - kRoundingShift) != a;
        lo = a < lo ? a : lo;
        hi = hi < a ? a : hi;
    }
    Survey s = no_values();
    for (int j = 0; j < per; ++j) {
        s.exotic = s.exotic || exotic[j] != 0;
        s.integral = s.integral && fraction[j] == 0;
        s.lo = std::min(s.lo, lo[j]);
        s.hi = std::max(s.hi, hi[j]);
    }
    for (; i < n; ++i) survey_one(v[i], s);
    return s;
}

// -- Keys ----------------------------------------------------------------------
//
// For whole numbers within 65536 of the smallest, the key is value - lo:
// exact both ways, and the order of the keys is the order of the values.

template <class K>
void keys_portable(const double* v, int64_t n, double lo, K* keys) {
    for (int64_t i = 0; i < n; ++i) keys[i] = static_cast<K>(v[i] - lo);
}

template <class K>
void values_portable(const K* keys, double lo, int64_t x, int64_t y, int64_t h, double* res) {
    for (int64_t c = h; c < x - h; ++c) {
        for (int64_t r = h; r < y - h; ++r) res[c * y + r] = static_cast<double>(keys[c * y + r]) + lo;
    }
}

#if VORN_AVX2_DISPATCH
VORN_TARGET_AVX2 __m128i keys_of_four(const double* v, __m256d lo) {
    return _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_loadu_pd(v), lo));
}

template <class K>
VORN_TARGET_AVX2 void keys_avx2(const double* v, int64_t n, double lo, K* keys) {
    const __m256d base = _mm256_set1_pd(lo);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_packus_epi32(keys_of_four(v + i, base), keys_of_four(v + i + 4, base));
        const __m128i b = _mm_packus_epi32(keys_of_four(v + i + 8, base), keys_of_four(v + i + 12, base));
        if (sizeof(K) == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), _mm_packus_epi16(a, b));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i + 8), b);
        }
    }
    for (; i < n; ++i) keys[i] = static_cast<K>(v[i] - lo);
}

template <class K>
VORN_TARGET_AVX2 void values_avx2(const K* keys, double lo, int64_t x, int64_t y, int64_t h,
                                  double* res) {
    const __m256d base = _mm256_set1_pd(lo);
    for (int64_t c = h; c < x - h; ++c) {
        const K* from = keys + c * y;
        double* to = res + c * y;
        int64_t r = h;
        for (; r + 8 <= y - h; r += 8) {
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
#endif

// -- Coarse keys -----------------------------------------------------------
//
// For 32 neighbouring rows of a column at a time, the values of the region
// their windows cover get keys min(255, floor((v - lo) * 256 / (hi - lo))),
// lo and hi the region's smallest and largest value. The key is a
// non-decreasing function of the value, so the network's k-th smallest key
// is the key of the k-th smallest value; a smaller key belongs to a smaller
// value than any value with the selected key, a larger key to a larger one.
// With L window values under the selected key, the result is the (k - L)-th
// smallest of the values that have it: usually the only one. Scaling to the
// region rather than the image keeps that so in smooth images too, whose
// windows span a small part of the image's range.

// Rows filtered at once: one byte lane each, in one or two vectors.
const int kCoarseLanes = 32;

#if VORN_AVX2_DISPATCH
struct CoarseScratch {
    uint8_t* keys;   // the region's keys, column by column, B * 32 + 2h rows each
    double* found;   // per lane, the window values that have the selected key
};

VORN_TARGET_AVX2 void add_lanes(const __m256i& counts, uint16_t* totals) {
    alignas(32) uint8_t of[kCoarseLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(of), counts);
    for (int j = 0; j < kCoarseLanes; ++j) totals[j] += of[j];
}

// The value of each of 32 lanes (rows r0 + j) from the selected keys: the
// region's keys at `keys` (rows from r0 - h, `span` per column).
VORN_TARGET_AVX2 void resolve_lanes(const Job& job, const double* values, int64_t c, int64_t r0,
                                    const uint8_t* keys, int64_t span, __m256i key, double* found,
                                    double* out) {
    const int64_t y = job.y, h = job.h, side = 2 * h + 1, n = side * side;
    // Per lane: how many window values have at most the selected key, how
    // many exactly it, and where (the last) one of those lies: its position
    // dc * side + dr in one byte while the window has at most 256 values,
    // else column and row apart. Byte counters are added up every 255
    // positions, before they could wrap.
    const bool one_byte = n <= 256;
    alignas(32) uint16_t at_most[kCoarseLanes] = {}, equal[kCoarseLanes] = {};
    __m256i le = _mm256_setzero_si256(), same = _mm256_setzero_si256();
    __m256i where = _mm256_setzero_si256(), where_r = _mm256_setzero_si256();
    int64_t pending = 0;
    for (int64_t dc = 0; dc < side; ++dc) {
        for (int64_t dr = 0; dr < side; ++dr) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + dc * span + dr));
            const __m256i is = _mm256_cmpeq_epi8(q, key);
            le = _mm256_sub_epi8(le, _mm256_cmpeq_epi8(_mm256_min_epu8(q, key), q));
            same = _mm256_sub_epi8(same, is);
            if (one_byte) {
                where = _mm256_blendv_epi8(where, _mm256_set1_epi8(static_cast<char>(dc * side + dr)), is);
            } else {
                where = _mm256_blendv_epi8(where, _mm256_set1_epi8(static_cast<char>(dc)), is);
                where_r = _mm256_blendv_epi8(where_r, _mm256_set1_epi8(static_cast<char>(dr)), is);
            }
            if (++pending == 255) {
                add_lanes(le, at_most);
                add_lanes(same, equal);
                le = same = _mm256_setzero_si256();
                pending = 0;
            }
        }
    }
    add_lanes(le, at_most);
    add_lanes(same, equal);
    alignas(32) uint8_t where_of[kCoarseLanes], row_of[kCoarseLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(where_of), where);
    _mm256_store_si256(reinterpret_cast<__m256i*>(row_of), where_r);

    uint32_t shared = 0;  // lanes with several values under the selected key
    for (int j = 0; j < kCoarseLanes; ++j) {
        if (equal[j] == 1) {
            const int64_t dc = one_byte ? where_of[j] / side : where_of[j];
            const int64_t dr = one_byte ? where_of[j] % side : row_of[j];
            out[j] = values[(c - h + dc) * y + (r0 - h + j + dr)];
        } else {
            shared |= uint32_t{1} << j;
        }
    }
    if (shared == 0) return;

    // Those lanes collect their candidates and select among them.
    alignas(32) uint16_t count[kCoarseLanes] = {};
    for (int64_t dc = 0; dc < side; ++dc) {
        const double* column = values + (c - h + dc) * y + (r0 - h);
        for (int64_t dr = 0; dr < side; ++dr) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + dc * span + dr));
            uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(q, key))) & shared;
            for (; m != 0; m &= m - 1) {
                const int j = __builtin_ctz(m);
                found[j * n + count[j]++] = column[dr + j];
            }
        }
    }
    for (uint32_t m = shared; m != 0; m &= m - 1) {
        const int j = __builtin_ctz(m);
        double* mine = found + j * n;
        const int64_t t = job.k - (at_most[j] - equal[j]);
        if (count[j] <= 8) {
            // A few candidates (the common case): insertion sort.
            for (int64_t a = 1; a < count[j]; ++a) {
                const double v = mine[a];
                int64_t b = a;
                for (; b > 0 && v < mine[b - 1]; --b) mine[b] = mine[b - 1];
                mine[b] = v;
            }
        } else {
            std::nth_element(mine, mine + t, mine + count[j]);
        }
        out[j] = mine[t];
    }
}

// The B * 32 pixels at rows r0 .. of column c.
template <int B>
VORN_TARGET_AVX2 void coarse_block(const Job& job, const double* values, int64_t c, int64_t r0,
                                   const CoarseScratch& scratch, double* res) {
    const int64_t y = job.y, h = job.h, side = 2 * h + 1;
    const int64_t span = B * kCoarseLanes + 2 * h;  // region rows
    double* out = res + c * y + r0;

    // The region's range.
    const double inf = std::numeric_limits<double>::infinity();
    __m256d low = _mm256_set1_pd(inf), high = _mm256_set1_pd(-inf);
    double lo = inf, hi = -inf;
    for (int64_t dc = 0; dc < side; ++dc) {
        const double* column = values + (c - h + dc) * y + (r0 - h);
        int64_t i = 0;
        for (; i + 4 <= span; i += 4) {
            const __m256d v = _mm256_loadu_pd(column + i);
            low = _mm256_min_pd(v, low);
            high = _mm256_max_pd(v, high);
        }
        for (; i < span; ++i) {
            lo = std::min(lo, column[i]);
            hi = std::max(hi, column[i]);
        }
    }
    alignas(32) double lows[4], highs[4];
    _mm256_store_pd(lows, low);
    _mm256_store_pd(highs, high);
    for (int j = 0; j < 4; ++j) {
        lo = std::min(lo, lows[j]);
        hi = std::max(hi, highs[j]);
    }
    // One value throughout (one bit pattern: no -0.0 here): every pixel has it.
    if (lo == hi) {
        for (int j = 0; j < B * kCoarseLanes; ++j) out[j] = lo;
        return;
    }
    const double scale = 256.0 / (hi - lo);
    const bool scalable = std::isfinite(hi - lo) && std::isfinite(scale);

    // The region's keys; a range that cannot be scaled gets key 0 throughout,
    // which is still non-decreasing (every value is then a candidate).
    const __m256d base = _mm256_set1_pd(lo), factor = _mm256_set1_pd(scalable ? scale : 0.0);
    for (int64_t dc = 0; dc < side; ++dc) {
        const double* column = values + (c - h + dc) * y + (r0 - h);
        uint8_t* keys = scratch.keys + dc * span;
        int64_t i = 0;
        for (; i + 16 <= span; i += 16) {
            __m128i whole[4];
            for (int j = 0; j < 4; ++j) {
                const __m256d t = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(column + i + 4 * j), base), factor);
                whole[j] = _mm256_cvttpd_epi32(t);  // t is in [0, 257): truncation is floor
            }
            // The packs saturate at 65535 and 255.
            const __m128i first = _mm_packus_epi32(whole[0], whole[1]);
            const __m128i second = _mm_packus_epi32(whole[2], whole[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), _mm_packus_epi16(first, second));
        }
        for (; i < span; ++i) {
            const double t = scalable ? (column[i] - lo) * scale : 0.0;
            keys[i] = t >= 255.0 ? 255 : static_cast<uint8_t>(t);
        }
    }

    // The network over the keys: the region is a small image of `side`
    // columns in which the block's pixels are rows h .. of column h.
    Job region = job;
    region.src = scratch.keys;
    region.y = span;
    lanes::u8x32 selected[B];
    select_block<lanes::u8x32, B, uint8_t>(region, h, h, selected);
    for (int b = 0; b < B; ++b) {
        __m256i key;
        std::memcpy(&key, &selected[b], sizeof key);
        resolve_lanes(job, values, c, r0 + b * kCoarseLanes, scratch.keys + b * kCoarseLanes, span,
                      key, scratch.found, out + b * kCoarseLanes);
    }
}

// Interior columns in blocks of B * 32 rows, the last moved up to end at
// the last interior row; the caller makes sure there are that many rows.
template <int B>
VORN_TARGET_AVX2 void coarse_columns(const Job& job, const double* values,
                                     const CoarseScratch& scratch, double* res) {
    const int64_t end = job.y - job.h, width = B * kCoarseLanes;
    for (int64_t c = job.h; c < job.x - job.h; ++c) {
        for (int64_t r0 = job.h;; r0 += width) {
            if (r0 + width > end) r0 = end - width;
            vorn::tick(job.watch);
            coarse_block<B>(job, values, c, r0, scratch, res);
            if (r0 + width == end) break;
        }
    }
}

// Two vectors per wire where the network runs from memory; one where it is
// unrolled (7 x 7) or the columns are short.
VORN_TARGET_AVX2 void coarse_interior_avx2(const Job& job, const double* values,
                                           const CoarseScratch& scratch, double* res) {
    if (job.h > 3 && job.y - 2 * job.h >= 2 * kCoarseLanes) {
        coarse_columns<2>(job, values, scratch, res);
    } else {
        coarse_columns<1>(job, values, scratch, res);
    }
}
#endif

// -- Instruction-set entry points --------------------------------------------

void interior_portable(const Job& job, Route route) { interior<PortableSet>(job, route); }
Survey survey_portable(const double* v, int64_t n) {
    return survey_values<PortableSet::D, PortableSet::I>(v, n);
}

#if VORN_AVX2_DISPATCH
VORN_TARGET_AVX2 void interior_avx2(const Job& job, Route route) { interior<Avx2Set>(job, route); }

// The survey, and on the way the keys of the most common images, whole
// numbers 0..255, whose keys are the values themselves (with lo = 0): one
// pass over the image instead of two. For other images those bytes are
// meaningless and go unused.
VORN_TARGET_AVX2 Survey survey_avx2(const double* v, int64_t n, uint8_t* keys) {
    const double inf = std::numeric_limits<double>::infinity();
    const __m256d shift = _mm256_set1_pd(kRoundingShift);
    const __m256i negative_zero = _mm256_set1_epi64x(kNegativeZeroBits);
    __m256d lo = _mm256_set1_pd(inf), hi = _mm256_set1_pd(-inf);
    __m256d exotic = _mm256_setzero_pd(), fraction = _mm256_setzero_pd();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i whole[4];
        for (int j = 0; j < 4; ++j) {
            const __m256d a = _mm256_loadu_pd(v + i + 4 * j);
            const __m256i bits = _mm256_castpd_si256(a);
            exotic = _mm256_or_pd(exotic, _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
            exotic = _mm256_or_pd(exotic,
                                  _mm256_castsi256_pd(_mm256_cmpeq_epi64(bits, negative_zero)));
            const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(a, shift), shift);
            fraction = _mm256_or_pd(fraction, _mm256_cmp_pd(rounded, a, _CMP_NEQ_UQ));
            lo = _mm256_min_pd(a, lo);
            hi = _mm256_max_pd(a, hi);
            whole[j] = _mm256_cvttpd_epi32(a);
        }
        if (keys != nullptr) {
            const __m128i low = _mm_packus_epi32(whole[0], whole[1]);
            const __m128i high = _mm_packus_epi32(whole[2], whole[3]);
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
        int64_t e, f;
        std::memcpy(&e, exotics + j, sizeof e);
        std::memcpy(&f, fractions + j, sizeof f);
        s.exotic = s.exotic || e != 0;
        s.integral = s.integral && f == 0;
        s.lo = std::min(s.lo, lows[j]);
        s.hi = std::max(s.hi, highs[j]);
    }
    for (; i < n; ++i) {
        survey_one(v[i], s);
        if (keys != nullptr && v[i] >= 0.0 && v[i] <= 255.0) keys[i] = static_cast<uint8_t>(v[i]);
    }
    return s;
}
#endif

// Surveys the values; with AVX2 and a `keys` buffer also writes the keys
// that the values have if they are whole numbers 0..255.
Survey survey(const double* v, int64_t n, Isa isa, uint8_t* keys) {
#if VORN_AVX2_DISPATCH
    if (isa == Isa::avx2) return survey_avx2(v, n, keys);
#endif
    (void)isa, (void)keys;
    return survey_portable(v, n);
}

bool keys_are_values(const Survey& s) { return s.integral && s.lo >= 0.0 && s.hi <= 255.0; }

void interior_of(const Job& job, Route route, Isa isa) {
#if VORN_AVX2_DISPATCH
    if (isa == Isa::avx2) return interior_avx2(job, route);
#endif
    (void)isa;
    interior_portable(job, route);
}

template <class K>
void make_keys(const double* v, int64_t n, double lo, K* keys, Isa isa) {
#if VORN_AVX2_DISPATCH
    if (isa == Isa::avx2) return keys_avx2(v, n, lo, keys);
#endif
    (void)isa;
    keys_portable(v, n, lo, keys);
}

template <class K>
void values_of_keys(const K* keys, double lo, int64_t x, int64_t y, int64_t h, double* res, Isa isa) {
#if VORN_AVX2_DISPATCH
    if (isa == Isa::avx2) return values_avx2(keys, lo, x, y, h, res);
#endif
    (void)isa;
    values_portable(keys, lo, x, y, h, res);
}

// -- Routes ------------------------------------------------------------------

// Zero-filled working blocks, all released when the holder goes.
class Storage {
public:
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
        for (int i = 0; i < used_; ++i) std::free(blocks_[i]);
    }
    void* take(int64_t count, size_t size) {
        if (used_ == kBlocks) return nullptr;
        if (count < 1) count = 1;
        void* p = median_paths::allocate(static_cast<size_t>(count), size);
        if (p != nullptr) blocks_[used_++] = p;
        return p;
    }
    void release(void* p) {
        for (int i = 0; i < used_; ++i) {
            if (blocks_[i] != p) continue;
            std::free(p);
            blocks_[i] = blocks_[--used_];
            return;
        }
    }

private:
    static const int kBlocks = 6;
    void* blocks_[kBlocks] = {};
    int used_ = 0;
};

// Whether the coarse keys can take the call: finite values (so that every
// region's range is finite), AVX2, and a column of at least 32 interior rows.
bool coarse_fits(const Survey& s, int64_t y, int w, Isa isa) {
    return isa == Isa::avx2 && w <= median_paths::kLargestNetworkWindow &&
           std::isfinite(s.lo) && std::isfinite(s.hi) && y - (w - 1) >= kCoarseLanes;
}

// Which route an image can take with this window; `reference` if only that.
Route fastest_route(const Survey& s, int64_t y, int w, Isa isa) {
    if (s.exotic) return Route::reference;
    if (w > median_paths::kLargestNetworkWindow) return Route::introselect;
    const bool narrow = s.integral && s.lo >= -2147483648.0 && s.hi <= 2147483647.0;
    // A constant image has the key 0 everywhere, exactly, whatever its value.
    const bool constant = s.lo == s.hi && std::isfinite(s.lo);
    if ((narrow && s.hi - s.lo <= 255.0) || constant) return Route::keys8;
    if (narrow && s.hi - s.lo <= 65535.0) return Route::keys16;
    if (w >= median_paths::kSmallestCoarseWindow && coarse_fits(s, y, w, isa)) return Route::coarse8;
    return Route::doubles;
}

bool overlaps(const double* a, const double* b, int64_t n) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(double);
    return pa < pb + bytes && pb < pa + bytes;
}

void fill_border(int64_t x, int64_t y, int64_t h, double* res) {
    for (int64_t c = 0; c < x; ++c) {
        double* col = res + c * y;
        if (c < h || c + h >= x) {
            for (int64_t r = 0; r < y; ++r) col[r] = 1.0;
            continue;
        }
        for (int64_t r = 0; r < h && r < y; ++r) col[r] = 1.0;
        for (int64_t r = std::max<int64_t>(y - h, h); r < y; ++r) col[r] = 1.0;
    }
}

// Per-pixel nth_element over the gathered window: for windows too large for
// a network. No NaN and no -0.0 here, so its k-th value is the quicksort's.
void introselect_interior(const double* src, int64_t x, int64_t y, int64_t h, double* window,
                          double* res, vorn::WorkHook* watch) {
    const int64_t side = 2 * h + 1, n = side * side, k = (n + 1) / 2;
    for (int64_t c = h; c < x - h; ++c) {
        for (int64_t r = h; r < y - h; ++r) {
            vorn::tick(watch);
            double* p = window;
            for (int64_t cc = c - h; cc <= c + h; ++cc) {
                p = std::copy(src + cc * y + r - h, src + cc * y + r + h + 1, p);
            }
            std::nth_element(window, window + k, window + n);
            res[c * y + r] = window[k];
        }
    }
}

// A fast route for an image that can take it (see fastest_route). `premade`
// holds the keys of an image of whole numbers 0..255 when the survey wrote
// them, with room for the result's keys after them.
Status fast_filter(const double* img, int64_t x, int64_t y, int w, double* res, Route route,
                   const Survey& s, Isa isa, Storage& storage, uint8_t* premade,
                   vorn::WorkHook* watch) {
    const int64_t h = (w - 1) / 2;
    const int64_t n = static_cast<int64_t>(w) * w;
    const int64_t pixels = x * y;
    const bool coarse = route == Route::coarse8;
    const bool keyed = route == Route::keys8 || route == Route::keys16;
    const size_t key_size = route == Route::keys16 ? 2 : 1;
    Job job{img, res, x, y, h, nullptr, 0, (n + 1) / 2, nullptr, watch};

    // Everything is allocated before anything is written, so that a failure
    // leaves the result as it was.
    bool ok = true;
    double* window = nullptr;
    if (route == Route::introselect) {
        window = static_cast<double*>(storage.take(n, sizeof(double)));
        ok = window != nullptr;
    } else {
        unsigned char* raw =
            static_cast<unsigned char*>(storage.take(n * kWireBytes + kWireBytes, 1));
        ok = raw != nullptr;
        if (ok) {
            // calloc aligns for doubles only; the wires hold 32-byte vectors.
            const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
            job.wires = raw + (kWireBytes - at % kWireBytes) % kWireBytes;
        }
        if (ok && w > 3) {
            Comparator* net = static_cast<Comparator*>(storage.take(
                median_paths::sorting_network_size(static_cast<int>(n)), sizeof(Comparator)));
            ok = net != nullptr;
            if (ok) {
                job.net = net;
                job.comparators = median_paths::selection_network(static_cast<int>(n),
                                                                  static_cast<int>(job.k), net);
                ok = job.comparators >= 0;
            }
        }
    }
    unsigned char* keys = premade;  // the image's keys, then the result's
    if (ok && keyed && keys == nullptr) {
        keys = static_cast<unsigned char*>(storage.take(2 * pixels, key_size));
        ok = keys != nullptr;
    }
    // The coarse keys of one block's region, and per lane its candidates.
    unsigned char* region_keys = nullptr;
    double* found = nullptr;
    if (ok && coarse) {
        region_keys = static_cast<unsigned char*>(storage.take((2 * h + 1) * (2 * kCoarseLanes + 2 * h), 1));
        found = static_cast<double*>(storage.take(kCoarseLanes * n, sizeof(double)));
        ok = region_keys != nullptr && found != nullptr;
    }
    // Routes that read values after writing results need them kept.
    double* copy = nullptr;
    if (ok && !keyed && overlaps(img, res, pixels)) {
        copy = static_cast<double*>(storage.take(pixels, sizeof(double)));
        ok = copy != nullptr;
    }
    if (!ok) return Status::out_of_memory;

    const double* values = img;
    if (copy != nullptr) {
        std::copy(img, img + pixels, copy);
        values = copy;
    }
    job.src = values;
    const double base = premade != nullptr ? 0.0 : s.lo;  // the value of key 0
    if (keyed) {
        job.src = keys;
        job.out = keys + pixels * key_size;
        if (premade != nullptr) {
            // written by the survey
        } else if (route == Route::keys8) {
            make_keys(img, pixels, base, keys, isa);
        } else {
            make_keys(img, pixels, base, reinterpret_cast<uint16_t*>(keys), isa);
        }
    }
    if (route == Route::introselect) {
        introselect_interior(values, x, y, h, window, res, watch);
    } else if (coarse) {
#if VORN_AVX2_DISPATCH
        coarse_interior_avx2(job, values, CoarseScratch{region_keys, found}, res);
#endif
    } else {
        interior_of(job, route, isa);
    }
    if (route == Route::keys8) {
        values_of_keys(static_cast<const uint8_t*>(job.out), base, x, y, h, res, isa);
    } else if (route == Route::keys16) {
        values_of_keys(static_cast<const uint16_t*>(job.out), base, x, y, h, res, isa);
    }
    fill_border(x, y, h, res);
    return Status::done;
}

bool has_interior(int64_t x, int64_t y, int w) {
    const int64_t h = (w - 1) / 2;
    return x > 2 * h && y > 2 * h;
}

// Whether `route` gives this call's result, given the fastest route.
bool route_fits(Route route, Route fastest, const Survey& s, int64_t y, int w, Isa isa) {
    if (fastest == Route::reference) return route == Route::reference;
    switch (route) {
        case Route::reference:
        case Route::introselect: return true;
        case Route::doubles: return w <= median_paths::kLargestNetworkWindow;
        case Route::keys16: return fastest == Route::keys16 || fastest == Route::keys8;
        case Route::keys8: return fastest == Route::keys8;
        case Route::coarse8: return coarse_fits(s, y, w, isa);
    }
    return false;
}

// The filter for a valid window and positive extents, through the fastest
// route or through `forced` if given (`refused` if it cannot take the call).
// A watch that asks for it gets `nan_found` for an image with NaN, before
// anything is written; the survey that picks the route tells whether to look.
Status filter_routes(const double* img, int64_t x, int64_t y, int w, double* res,
                     const Route* forced, Isa isa, vorn::WorkHook* watch) {
    const int64_t pixels = x * y;
    const bool find_nan = vorn::wants_nan_check(watch);
    if (forced != nullptr && *forced == Route::reference) {
        if (find_nan && vorn::any_nan(img, pixels)) return Status::nan_found;
        return reference_filter(img, x, y, w, res, watch);
    }
    // Without interior pixels no window is gathered and nothing allocated.
    if (!has_interior(x, y, w)) {
        if (find_nan && vorn::any_nan(img, pixels)) return Status::nan_found;
        fill_border(x, y, (w - 1) / 2, res);
        return Status::done;
    }
    Storage storage;
    // Room for keys written during the survey; without it the survey runs
    // alone (no report: the route may not need keys at all).
    uint8_t* early = nullptr;
    if (isa == Isa::avx2 && w <= median_paths::kLargestNetworkWindow) {
        early = static_cast<uint8_t*>(storage.take(2 * pixels, 1));
    }
    const Survey s = survey(img, pixels, isa, early);
    // Only NaN and -0.0 make an image exotic; the second look tells them apart.
    if (find_nan && s.exotic && vorn::any_nan(img, pixels)) return Status::nan_found;
    const Route fastest = fastest_route(s, y, w, isa);
    const Route route = forced != nullptr ? *forced : fastest;
    if (!route_fits(route, fastest, s, y, w, isa)) return Status::refused;
    uint8_t* premade = route == Route::keys8 && keys_are_values(s) ? early : nullptr;
    if (premade == nullptr && early != nullptr) storage.release(early);
    if (route == Route::reference) return reference_filter(img, x, y, w, res, watch);
    return fast_filter(img, x, y, w, res, route, s, isa, storage, premade, watch);
}

}  // namespace

namespace median_paths {

int64_t sorting_network_size(int n) {
    CountSink sink{n, 0};
    pairwise_network(padded_wires(n), sink);
    return sink.count;
}

int64_t selection_network(int n, int k, Comparator* out) {
    StoreSink sink{n, out, 0};
    pairwise_network(padded_wires(n), sink);
    bool* live = static_cast<bool*>(allocate(n, sizeof(bool)));
    if (live == nullptr) return -1;
    const int64_t kept = keep_for_wire(out, sink.count, k, live);
    std::free(live);
    return kept;
}

Route chosen_route(const double* img, int x, int y, int w) {
    if (!valid_window(w) || x <= 0 || y <= 0 || !has_interior(x, y, w)) return Route::reference;
    const int64_t pixels = static_cast<int64_t>(x) * y;
    const Isa isa = vorn::best_isa();
    return fastest_route(survey(img, pixels, isa, nullptr), y, w, isa);
}

bool run(const double* img, int x, int y, int w, double* res, Route route, Isa isa) {
    if (!valid_window(w) || !vorn::isa_available(isa)) return false;
    if (x <= 0 || y <= 0) return true;
    return filter_routes(img, x, y, w, res, &route, isa, nullptr) == Status::done;
}

Status filter(const double* img, int x, int y, int w, double* res, vorn::WorkHook* watch) {
    // An even or too small window has no centre pixel (and the selected
    // position would fall outside the window's values): nothing is filtered.
    if (!valid_window(w)) return Status::bad_window;
    if (x <= 0 || y <= 0) return Status::done;
    return filter_routes(img, x, y, w, res, nullptr, vorn::best_isa(), watch);
}

}  // namespace median_paths

extern "C" void quicksort(double* v, int left, int right) { sort_range(v, left, right); }

// Problems reach R only as a line on its error console; the result is then
// left as the caller passed it.
extern "C" void median(double* img, int* x, int* y, int* w, double* res) {
    switch (median_paths::filter(img, *x, *y, *w, res, nullptr)) {
        case Status::bad_window:
            Rcerr << "in medianFilter::median(): the window size must be odd and at least 3"
                  << std::endl;
            break;
        case Status::out_of_memory: Rcerr << "in medianFilter::median()" << std::endl; break;
        default: break;
    }
}
