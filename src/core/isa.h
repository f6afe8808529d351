// The one place that asks the processor what it runs. Every module with a
// kernel per instruction set picks it through best_isa(); nothing else
// detects the CPU, and no kernel built for AVX2 runs before best_isa() or
// isa_available() has said yes.
#ifndef VORN_CORE_ISA_H
#define VORN_CORE_ISA_H

// x86 processors, where AVX2 kernels exist; elsewhere the AVX2 sources
// compile to portable code that is never called.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VORN_X86 1
#else
#define VORN_X86 0
#endif

// Everything defined between VORN_AVX2_BEGIN and VORN_AVX2_END is AVX2 code.
// A translation unit of kernels for AVX2 includes every header first and
// then opens the region, instead of being compiled with -mavx2: the inline
// functions and templates of the headers (the standard library's among
// them) then stay baseline code, so that the linker, which keeps one copy of
// each, can never hand an AVX2 copy to a caller on a processor without it.
#if VORN_X86 && defined(__clang__)
#define VORN_AVX2_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VORN_AVX2_END _Pragma("clang attribute pop")
#elif VORN_X86
#define VORN_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VORN_AVX2_END _Pragma("GCC pop_options")
#else
#define VORN_AVX2_BEGIN
#define VORN_AVX2_END
#endif

namespace vorn {

// Which instruction set a kernel was built for. Off x86 only `portable`
// is ever chosen (the AVX2 kernels there are portable code, never called).
enum class Isa { portable, avx2 };

// The best instruction set this processor runs, found once per process.
Isa best_isa();

// Whether kernels for `isa` can run here (the tests force each in turn).
bool isa_available(Isa isa);

// Calls avx2() when `isa` is AVX2, portable() otherwise: the switch every
// module writes the same way.
template <class Portable, class Avx2>
inline auto on_isa(Isa isa, Portable&& portable, Avx2&& avx2) -> decltype(portable()) {
    if (isa == Isa::avx2) return avx2();
    return portable();
}

}  // namespace vorn

#endif
