// What a caller may ask of a long core loop besides its result, without the
// core knowing who asks: a tick between units of work (a column, a block of
// rows, a window), and a look for NaN in the input while it is read anyway.
//
// The tick may throw to abandon the call (an interrupt, say): the loops that
// call it hold their working storage in objects that release it on the way
// out, so nothing leaks and the caller sees only the exception. Callers that
// want neither pass no watch at all.
#ifndef VORN_WORK_WATCH_H
#define VORN_WORK_WATCH_H

#include <cmath>
#include <cstdint>

namespace vorn {

struct WorkWatch {
    void (*tick)(void* context) = nullptr;
    void* context = nullptr;
    // Asked by the caller; the answer is left in nan_found.
    bool find_nan = false;
    bool nan_found = false;

    void step() {
        if (tick != nullptr) tick(context);
    }
};

inline void tick(WorkWatch* watch) {
    if (watch != nullptr) watch->step();
}

inline bool wants_nan_check(const WorkWatch* watch) { return watch != nullptr && watch->find_nan; }

// Whether v[0] .. v[n - 1] hold a NaN; written without an early exit so that
// the compiler can run it over several values at once.
inline bool any_nan(const double* v, int64_t n) {
    bool found = false;
    for (int64_t i = 0; i < n; ++i) found |= std::isnan(v[i]);
    return found;
}

}  // namespace vorn

#endif
