// What a caller may ask of a long core loop besides its result, without the
// core knowing who asks: a call between units of work (a column, a block of
// rows, a window, a chunk of a streaming pass), and, where a loop offers it,
// a look for NaN in the input while it is read anyway.
//
// The call may throw to abandon the work (R's glue throws on Ctrl-C): the
// loops that make it hold their working storage in objects that release it
// on the way out, so nothing leaks and the caller sees only the exception.
// A default hook does nothing; loops that take a pointer accept none.
#ifndef VORN_CORE_WORK_HOOK_H
#define VORN_CORE_WORK_HOOK_H

#include <cmath>
#include <cstdint>

namespace vorn {

struct WorkHook {
    void (*call)(void* data) = nullptr;
    void* data = nullptr;
    // Asked by the caller; the answer is left in nan_found.
    bool find_nan = false;
    bool nan_found = false;

    void operator()() const {
        if (call != nullptr) call(data);
    }
};

inline void tick(const WorkHook* hook) {
    if (hook != nullptr) (*hook)();
}

inline bool wants_nan_check(const WorkHook* hook) { return hook != nullptr && hook->find_nan; }

// Whether v[0] .. v[n - 1] hold a NaN; written without an early exit so that
// the compiler can run it over several values at once.
inline bool any_nan(const double* v, std::int64_t n) {
    bool found = false;
    for (std::int64_t i = 0; i < n; ++i) found |= std::isnan(v[i]);
    return found;
}

// Elements between two hook calls in a streaming pass: well under a
// millisecond of work, and few enough calls that they cost nothing.
constexpr std::int64_t kWorkChunk = std::int64_t(1) << 16;

}  // namespace vorn

#endif
