// The median's interior kernels, one set per instruction set: the same
// source (kernel_source.h) built by kernels_portable.cpp for the baseline
// and by kernels_avx2.cpp for AVX2, plus what only AVX2 has (the survey that
// writes keys on the way, the coarse route of coarse_x86.h). routes.cpp
// picks a set through vorn::best_isa().
#ifndef VORN_MEDIAN_KERNELS_H
#define VORN_MEDIAN_KERNELS_H

#include <cstdint>

#include "core/work_hook.h"
#include "median/median.h"

namespace vorn::median {

// One call's work for the interior kernels.
struct Job {
    const void* src;  // the values, their copy, or their keys; column by column
    void* out;        // the result, or the keys of the result
    std::int64_t x, y;
    std::int64_t h;
    const Comparator* net;  // for position k; needed unless pick_of() finds a built-in one
    std::int64_t comparators;
    std::int64_t k;     // sorted position taken, 0 .. w * w - 1
    void* wires;        // n wires, aligned for the widest vectors
    WorkHook* watch;    // ticked once a column, and once a block from 9 x 9
};

// What the route policy needs to know of the values.
struct Survey {
    bool exotic;    // some NaN or -0.0
    bool integral;  // all whole numbers (meaningful for |values| < 2^51)
    double lo, hi;
};

// Bytes of one wire in the widest lane blocks: two 32-byte vectors.
const std::int64_t kWireBytes = 64;

// Rows filtered at once by the coarse route: one byte lane each, in one or
// two vectors.
const int kCoarseLanes = 32;

// The entry points of one instruction set's kernels. Keys are value - lo;
// the values of keys are written to the interior of res only.
#define VORN_MEDIAN_KERNELS                                                                 \
    void interior(const Job& job, Route route);                                            \
    Survey survey(const double* v, std::int64_t n, std::uint8_t* keys);                    \
    void keys8(const double* v, std::int64_t n, double lo, std::uint8_t* keys);            \
    void keys16(const double* v, std::int64_t n, double lo, std::uint16_t* keys);          \
    void values8(const std::uint8_t* keys, double lo, std::int64_t x, std::int64_t y,      \
                 std::int64_t h, double* res);                                             \
    void values16(const std::uint16_t* keys, double lo, std::int64_t x, std::int64_t y,    \
                  std::int64_t h, double* res);

// The baseline's; survey() ignores `keys`.
namespace portable {
VORN_MEDIAN_KERNELS
}

// AVX2's, called only where vorn::best_isa() says AVX2. survey() also writes
// to `keys` (if given) the keys that the values have if they are whole
// numbers 0..255 (their own values): one pass over the image instead of two.
namespace avx2 {
VORN_MEDIAN_KERNELS

// The coarse route over the interior (x86 only): `region_keys` holds
// (2h + 1) * (2 * 32 + 2h) bytes, `found` 32 * w * w doubles.
void coarse_interior(const Job& job, const double* values, std::uint8_t* region_keys,
                     double* found, double* res);
}  // namespace avx2

#undef VORN_MEDIAN_KERNELS

}  // namespace vorn::median

#endif
