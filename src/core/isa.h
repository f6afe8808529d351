// The one place that asks the processor what it runs. Every module with a
// kernel per instruction set picks it through best_isa(); nothing else
// detects the CPU, and no kernel built for AVX2 runs before best_isa() or
// isa_available() has said yes.
#ifndef VORN_CORE_ISA_H
#define VORN_CORE_ISA_H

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
