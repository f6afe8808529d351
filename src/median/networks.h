// The selection networks of the median: the pairwise sorting network cut
// down to the comparators that one output depends on, built while running
// for any window up to 63 x 63 and position, while compiling for 5 x 5 and
// 7 x 7 at the native and the middle position (whose kernels unroll them),
// and the hand-made ones for 3 x 3.
#ifndef VORN_MEDIAN_NETWORKS_H
#define VORN_MEDIAN_NETWORKS_H

#include <cstdint>

namespace vorn::median {

// One compare-exchange: the smaller value goes to wire lo, the larger to hi.
struct Comparator {
    std::int32_t lo;
    std::int32_t hi;
};

// Comparators of the sorting network on n inputs that the selection
// networks are cut from.
std::int64_t sorting_network_size(int n);

// The network that leaves the value of sorted position k of n inputs on wire
// k: writes it to `out`, which has room for sorting_network_size(n)
// comparators, and returns its length (-1 if scratch cannot be allocated).
std::int64_t selection_network(int n, int k, Comparator* out);

// The 3 x 3 networks: compare-exchanges where only one output is used keep
// only that one. Each is proven on all 512 inputs of zeros and ones (which
// proves it for every input) by the static_asserts below. Defined here, not
// in networks.cpp, so that the kernels see their entries while compiling and
// unroll them into fixed instructions.
struct PartialComparator {
    std::int8_t lo;
    std::int8_t hi;
    bool keep_min;
    bool keep_max;
};
struct NineNetwork {
    PartialComparator c[20];
    int count;
    int output;  // the wire that ends with the selected value
};
// The sixth smallest of nine, position 5: found by search, 32 min/max
// operations instead of the 50 of a full sort of nine.
inline constexpr NineNetwork kNineUpper = {
    {
        {0, 2, true, true},  {1, 3, true, true},  {4, 5, true, true},  {7, 8, true, true},
        {0, 4, true, true},  {2, 5, true, true},  {6, 8, true, true},  {2, 6, true, true},
        {4, 7, true, true},  {5, 8, true, false}, {4, 0, false, true}, {5, 6, true, true},
        {2, 0, false, true}, {5, 7, true, true},  {6, 7, true, true},  {1, 0, false, true},
        {3, 6, true, false}, {3, 5, false, true}, {7, 0, true, false}, {7, 5, false, true},
    },
    20,
    5,
};
// The middle of nine, position 4, in 30 operations: each window column
// (wires 3 dc .. 3 dc + 2) sorted; then the median lies between the largest
// of the column minima and the smallest of the column maxima, and is the
// median of those two and the median of the column medians.
inline constexpr NineNetwork kNineMiddle = {
    {
        {0, 1, true, true},  {1, 2, true, true},  {0, 1, true, true},    // column 0
        {3, 4, true, true},  {4, 5, true, true},  {3, 4, true, true},    // column 1
        {6, 7, true, true},  {7, 8, true, true},  {6, 7, true, true},    // column 2
        {0, 3, false, true}, {3, 6, false, true},                        // largest minimum on 6
        {2, 5, true, false}, {2, 8, true, false},                        // smallest maximum on 2
        {1, 4, true, true},  {4, 7, true, false}, {1, 4, false, true},   // median of medians on 4
        {6, 4, true, true},  {4, 2, true, false}, {6, 4, false, true},   // median of the three on 4
    },
    19,
    4,
};

// Whether a 3 x 3 network leaves the k-th smallest of every 0-1 input on
// its output wire (bit i of `input` is wire i's value).
constexpr bool nine_selects(const NineNetwork& net, int k) {
    for (int input = 0; input < 512; ++input) {
        bool wire[9] = {};
        int ones = 0;
        for (int i = 0; i < 9; ++i) {
            wire[i] = (input >> i & 1) != 0;
            ones += wire[i] ? 1 : 0;
        }
        for (int i = 0; i < net.count; ++i) {
            const PartialComparator& op = net.c[i];
            const bool a = wire[op.lo], b = wire[op.hi];
            if (op.keep_min) wire[op.lo] = a && b;
            if (op.keep_max) wire[op.hi] = a || b;
        }
        // The k-th smallest of a 0-1 input is 1 iff it has at least 9 - k ones.
        if (wire[net.output] != (ones >= 9 - k)) return false;
    }
    return true;
}
static_assert(nine_selects(kNineUpper, 5), "the 3 x 3 network must select position 5");
static_assert(nine_selects(kNineMiddle, 4), "the 3 x 3 network must select position 4");

// Parberry's pairwise sorting network on `wires` (a power of two) inputs,
// comparator by comparator, smaller index first.
template <class Sink>
constexpr void pairwise_network(std::int64_t wires, Sink& add) {
    std::int64_t a = 1;
    for (; a < wires; a *= 2) {
        std::int64_t c = 0;
        for (std::int64_t b = a; b < wires;) {
            add(b - a, b);
            ++b;
            c = (c + 1) % a;
            if (c == 0) b += a;
        }
    }
    a /= 4;
    for (std::int64_t e = 1; a > 0; a /= 2, e = 2 * e + 1) {
        for (std::int64_t d = e; d > 0; d /= 2) {
            std::int64_t c = 0;
            for (std::int64_t b = (d + 1) * a; b < wires;) {
                add(b - d * a, b);
                ++b;
                c = (c + 1) % a;
                if (c == 0) b += a;
            }
        }
    }
}

constexpr std::int64_t padded_wires(int n) {
    std::int64_t wires = 1;
    while (wires < n) wires *= 2;
    return wires;
}

// Inputs beyond n are taken as +Inf: a comparator that touches one never
// moves anything (the larger index holds the larger value), so dropping
// them sorts n inputs.
struct CountSink {
    std::int64_t n, count;
    constexpr void operator()(std::int64_t, std::int64_t hi) {
        if (hi < n) ++count;
    }
};
struct StoreSink {
    std::int64_t n;
    Comparator* out;
    std::int64_t count;
    constexpr void operator()(std::int64_t lo, std::int64_t hi) {
        if (hi < n) {
            out[count++] = Comparator{static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi)};
        }
    }
};

// Cuts the sorting network net[0 .. count) down to the comparators that the
// value on wire k depends on, walking backwards from the end; `live` holds
// a false for each wire. Kept comparators are packed towards the end (never
// past the one being read), then moved to the front. Returns their number.
constexpr std::int64_t keep_for_wire(Comparator* net, std::int64_t count, int k, bool* live) {
    live[k] = true;
    std::int64_t first = count;
    for (std::int64_t i = count - 1; i >= 0; --i) {
        const Comparator cmp = net[i];
        if (live[cmp.lo] || live[cmp.hi]) {
            live[cmp.lo] = live[cmp.hi] = true;
            net[--first] = cmp;
        }
    }
    for (std::int64_t i = first; i < count; ++i) net[i - first] = net[i];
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

// For the native position (n + 1) / 2 and the middle one, (n - 1) / 2.
inline constexpr FixedNetwork kTwentyFiveUpper = fixed_network(25, 13);
inline constexpr FixedNetwork kTwentyFiveMiddle = fixed_network(25, 12);
inline constexpr FixedNetwork kFortyNineUpper = fixed_network(49, 25);
inline constexpr FixedNetwork kFortyNineMiddle = fixed_network(49, 24);

}  // namespace vorn::median

#endif
