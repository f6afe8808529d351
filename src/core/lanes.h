// Lanes for the neighbourhood filters' loops: several neighbouring pixels
// computed at once, each lane doing exactly the arithmetic of one pixel.
//
// The lane types are GCC/Clang vector extensions, not intrinsics, so that a
// kernel written once compiles to SSE2 (the baseline R builds for) in
// ordinary functions and to AVX2 once it is inlined into a function marked
// VORN_TARGET_AVX2 or defined between VORN_AVX2_BEGIN and VORN_AVX2_END,
// which is only called when the processor has AVX2 (core/isa.h). On
// other architectures the same code compiles to their own vector unit or to
// scalar code.
//
// No function here or in the kernels takes or returns a vector by value:
// inputs come by const reference, results go out through a reference. A
// template instantiated for 32-byte vectors is compiled for the baseline
// even when it is only ever inlined into AVX2 code, and a 32-byte vector
// passed by value there would have an ABI that depends on the target.
#ifndef VORN_CORE_LANES_H
#define VORN_CORE_LANES_H

#include <cstdint>
#include <cstring>

#include "core/isa.h"

// Functions that inline 32-byte kernels into AVX2 code; only called once
// vorn::best_isa() has said AVX2 (elsewhere they are portable code).
#if VORN_X86
#define VORN_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VORN_TARGET_AVX2
#endif

// The one definition: kernels are templates that must vanish into their
// callers, so that each lane group stays in registers.
#define VORN_INLINE inline __attribute__((always_inline))

namespace vorn {
namespace lanes {

typedef double d2 __attribute__((vector_size(16)));
typedef double d4 __attribute__((vector_size(32)));
typedef int64_t i64x2 __attribute__((vector_size(16)));
typedef int64_t i64x4 __attribute__((vector_size(32)));
typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef uint8_t u8x32 __attribute__((vector_size(32)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));
typedef uint16_t u16x16 __attribute__((vector_size(32)));

// Number of lanes of a vector type; a plain scalar is a vector of one lane,
// so the same kernels also serve the pixels left over at an edge.
template <class V, class T> constexpr int count() { return static_cast<int>(sizeof(V) / sizeof(T)); }

// V read from any address, through the type that unaligned loads use: byte
// alignment, allowed to alias whatever is stored there. A reference, so that
// no vector is returned by value.
template <class V>
struct Unaligned {
    typedef V type __attribute__((aligned(1), may_alias));
};

template <class V, class T>
VORN_INLINE const typename Unaligned<V>::type& load(const T* p) {
    return *reinterpret_cast<const typename Unaligned<V>::type*>(p);
}

template <class V, class T>
VORN_INLINE void store(T* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// The smaller and the larger of two lanes, into `out`. Written as two
// different comparisons so that the compiler emits one min and one max
// instruction (minpd is exactly a < b ? a : b). Where a and b compare equal
// either may be taken: callers use these only where equal values are
// identical.
template <class V>
VORN_INLINE void vmin(V& out, const V& a, const V& b) {
    out = a < b ? a : b;
}
template <class V>
VORN_INLINE void vmax(V& out, const V& a, const V& b) {
    out = b < a ? a : b;
}

}  // namespace lanes
}  // namespace vorn

#endif
