#include "core/isa.h"

namespace vorn {

namespace {

bool detect_avx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

Isa best_isa() {
    // Thread-safe and asked once: the answer cannot change while we run.
    static const bool avx2 = detect_avx2();
    return avx2 ? Isa::avx2 : Isa::portable;
}

bool isa_available(Isa isa) { return isa == Isa::portable || best_isa() == Isa::avx2; }

}  // namespace vorn
