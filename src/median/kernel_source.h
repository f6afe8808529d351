// The median's interior kernels as one source, included by one translation
// unit per instruction set (kernels_portable.cpp and kernels_avx2.cpp, whose
// coarse route runs the 8-bit network too). Everything here
// has internal linkage, so that each includer keeps its own build of it.
// Written with the vector types of core/lanes.h: each lane does exactly the
// arithmetic of one pixel, so every build gives the same bits.
//
// Include after every other header, and inside the includer's instruction-
// set region.
#ifndef VORN_MEDIAN_KERNEL_SOURCE_H
#define VORN_MEDIAN_KERNEL_SOURCE_H

namespace vorn::median {
namespace {

// The vector of lanes of one instruction set for each element type K of a
// route: the values themselves or their 8- or 16-bit keys.
template <class Doubles, class Int64s, class Bytes, class Shorts>
struct LaneSet {
    typedef Doubles D;
    typedef Int64s I;
    template <class K>
    using V = typename std::conditional<
        std::is_same<K, double>::value, Doubles,
        typename std::conditional<sizeof(K) == 1, Bytes, Shorts>::type>::type;
};
typedef LaneSet<lanes::d4, lanes::i64x4, lanes::u8x32, lanes::u16x16> Avx2Set;
typedef LaneSet<lanes::d2, lanes::i64x2, lanes::u8x16, lanes::u16x8> PortableSet;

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

// Which network selects the job's position k: one built while compiling
// for the native position (n + 1) / 2 or the middle one (n - 1) / 2 of the
// 3 x 3, 5 x 5 and 7 x 7 windows, or the job's own, built for its k. Fixed
// once a call, so that each kernel is compiled for its network.
enum class Pick { upper, middle, any };

inline Pick pick_of(const Job& job) {
    const int64_t side = 2 * job.h + 1, n = side * side;
    if (job.h > 3) return Pick::any;
    if (job.k == (n + 1) / 2) return Pick::upper;
    if (job.k == (n - 1) / 2) return Pick::middle;
    return Pick::any;
}

// The 3 x 3 window kept in registers: gathering and network are unrolled,
// so the wires become registers and the one-sided compare-exchanges single
// instructions.
template <class V, int B, class K>
VORN_INLINE void select_nine(const K* src, int64_t y, int64_t c, int64_t r0, const NineNetwork& net,
                             V* out) {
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
    for (int i = 0; i < net.count; ++i) {
        const PartialComparator& op = net.c[i];
#pragma GCC unroll 2
        for (int j = 0; j < B; ++j) {
            const V p = v[op.lo * B + j], q = v[op.hi * B + j];
            if (op.keep_min) lanes::vmin(v[op.lo * B + j], p, q);
            if (op.keep_max) lanes::vmax(v[op.hi * B + j], p, q);
        }
    }
#pragma GCC unroll 2
    for (int j = 0; j < B; ++j) out[j] = v[net.output * B + j];
}

// A 5 x 5 or 7 x 7 window through its network built at compile time, fully
// unrolled: most compare-exchanges then work on registers, not memory.
template <class V, int B, class K, int W>
VORN_INLINE void select_fixed(const K* src, int64_t y, int64_t c, int64_t r0,
                              const FixedNetwork& net, int k, V* out) {
    constexpr int per = lanes::count<V, K>();
    constexpr int h = (W - 1) / 2;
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

// The selected value (or key) of the windows of rows r0 .. of column c, by
// the built-in network of window side S (3, 5 or 7; P upper or middle), or
// for S = 0 by the job's own network. Each kernel holds one network only.
template <class V, int B, class K, Pick P, int S>
VORN_INLINE void select_block(const Job& job, int64_t c, int64_t r0, V* out) {
    const K* src = static_cast<const K*>(job.src);
    constexpr bool upper = P == Pick::upper;
    if constexpr (S == 3) {
        select_nine<V, B, K>(src, job.y, c, r0, upper ? kNineUpper : kNineMiddle, out);
    } else if constexpr (S == 5) {
        select_fixed<V, B, K, 5>(src, job.y, c, r0, upper ? kTwentyFiveUpper : kTwentyFiveMiddle,
                                 upper ? 13 : 12, out);
    } else if constexpr (S == 7) {
        select_fixed<V, B, K, 7>(src, job.y, c, r0, upper ? kFortyNineUpper : kFortyNineMiddle,
                                 upper ? 25 : 24, out);
    } else {
        V* wires = static_cast<V*>(job.wires);
        gather<V, B, K>(src, job.y, c, r0, job.h, wires);
        run_network<V, B>(wires, job.net, job.comparators);
        for (int j = 0; j < B; ++j) out[j] = wires[job.k * B + j];
    }
}

// The window side of the built-in network that blocks of B vectors of V
// take for this job, or 0.
template <class V, int B, class K, Pick P>
constexpr int built_in_side(int64_t h) {
    if (P == Pick::any) return 0;
    if (h == 1) return 3;
    if (!unrolled<V, B, K>()) return 0;
    return h == 2 ? 5 : h == 3 ? 7 : 0;
}

template <class V, int B, class K, Pick P, int S>
VORN_INLINE void filter_block(const Job& job, int64_t c, int64_t r0) {
    constexpr int per = lanes::count<V, K>();
    V out[B];
    select_block<V, B, K, P, S>(job, c, r0, out);
    K* dst = static_cast<K*>(job.out) + c * job.y + r0;
#pragma GCC unroll 2
    for (int j = 0; j < B; ++j) lanes::store(dst + j * per, out[j]);
}

// The interior rows of column c in blocks of B vectors; a last partial block
// is moved up to end at the last interior row (recomputing a few pixels).
// The unrolled 5 x 5 and 7 x 7 networks are long: their block has one call
// site, so that each is compiled once per kernel; the others keep the plain
// loop, which the 3 x 3 kernels run measurably faster.
template <class V, int B, class K, Pick P, int S>
VORN_INLINE void filter_rows(const Job& job, int64_t c) {
    constexpr int64_t width = lanes::count<V, K>() * B;
    const int64_t end = job.y - job.h;
    // Below 9 x 9 a whole column is a short piece of work.
    const bool tick_blocks = job.h > 3;
    if constexpr (S == 5 || S == 7) {
        for (int64_t r = job.h;; r += width) {
            if (r + width > end) r = end - width;
            filter_block<V, B, K, P, S>(job, c, r);
            if (r + width == end) break;
        }
    } else {
        int64_t r = job.h;
        for (; r + width <= end; r += width) {
            if (tick_blocks) vorn::tick(job.watch);
            filter_block<V, B, K, P, S>(job, c, r);
        }
        if (r < end) filter_block<V, B, K, P, S>(job, c, end - width);
    }
}

// filter_rows() with the kernel of the job's network.
template <class V, int B, class K, Pick P>
VORN_INLINE void filter_rows_of(const Job& job, int64_t c) {
    switch (built_in_side<V, B, K, P>(job.h)) {
        case 3: filter_rows<V, B, K, P, 3>(job, c); break;
        case 5: filter_rows<V, B, K, P, 5>(job, c); break;
        case 7: filter_rows<V, B, K, P, 7>(job, c); break;
        default: filter_rows<V, B, K, Pick::any, 0>(job, c); break;
    }
}

template <class Set, class K, Pick P>
VORN_INLINE void filter_interior(const Job& job) {
    typedef typename Set::template V<K> V;
    constexpr int64_t per = lanes::count<V, K>();
    const int64_t height = job.y - 2 * job.h;
    const bool one_vector = P != Pick::any && (job.h == 2 || job.h == 3) && unrolled<V, 1, K>();
    for (int64_t c = job.h; c < job.x - job.h; ++c) {
        vorn::tick(job.watch);
        if (height >= 2 * per && !one_vector) {
            filter_rows_of<V, 2, K, P>(job, c);
        } else if (height >= per) {
            filter_rows_of<V, 1, K, P>(job, c);
        } else {
            filter_rows_of<K, 1, K, P>(job, c);
        }
    }
}

template <class Set, class K>
VORN_INLINE void interior_of(const Job& job) {
    switch (pick_of(job)) {
        case Pick::upper: filter_interior<Set, K, Pick::upper>(job); break;
        case Pick::middle: filter_interior<Set, K, Pick::middle>(job); break;
        case Pick::any: filter_interior<Set, K, Pick::any>(job); break;
    }
}

template <class Set>
VORN_INLINE void interior(const Job& job, Route route) {
    switch (route) {
        case Route::doubles: interior_of<Set, double>(job); break;
        case Route::keys8: interior_of<Set, uint8_t>(job); break;
        case Route::keys16: interior_of<Set, uint16_t>(job); break;
        default: break;
    }
}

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
void keys_generic(const double* v, int64_t n, double lo, K* keys) {
    for (int64_t i = 0; i < n; ++i) keys[i] = static_cast<K>(v[i] - lo);
}

template <class K>
void values_generic(const K* keys, double lo, int64_t x, int64_t y, int64_t h, double* res) {
    for (int64_t c = h; c < x - h; ++c) {
        for (int64_t r = h; r < y - h; ++r) res[c * y + r] = static_cast<double>(keys[c * y + r]) + lo;
    }
}
}  // namespace
}  // namespace vorn::median

// The entry points of kernels.h for the includer's instruction set
// VORN_MEDIAN_ISA, with lanes VORN_MEDIAN_LANES; keys_of and values_of are
// the includer's conversions (the generic ones or its own).
#ifdef VORN_MEDIAN_ISA
namespace vorn::median::VORN_MEDIAN_ISA {

void interior(const Job& job, Route route) { median::interior<VORN_MEDIAN_LANES>(job, route); }

void keys8(const double* v, std::int64_t n, double lo, std::uint8_t* keys) {
    keys_of(v, n, lo, keys);
}
void keys16(const double* v, std::int64_t n, double lo, std::uint16_t* keys) {
    keys_of(v, n, lo, keys);
}
void values8(const std::uint8_t* keys, double lo, std::int64_t x, std::int64_t y, std::int64_t h,
             double* res) {
    values_of(keys, lo, x, y, h, res);
}
void values16(const std::uint16_t* keys, double lo, std::int64_t x, std::int64_t y,
              std::int64_t h, double* res) {
    values_of(keys, lo, x, y, h, res);
}

}  // namespace vorn::median::VORN_MEDIAN_ISA
#endif

#endif
