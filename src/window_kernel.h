// What the window kernels share with their callers: the window's options,
// and a hook that their long loops call once per unit of work (a column of
// a pass), so that a caller can poll for an interrupt and throw to abandon
// the work. The kernels keep their scratch in owning containers, so such a
// throw leaks nothing; without a hook the cost is one test a column.
#ifndef VORN_WINDOW_KERNEL_H
#define VORN_WINDOW_KERNEL_H

#include <cstdint>

namespace vorn {

struct WindowOptions {
    std::int64_t size = 3;  // odd, at least 1: a size x size window
    bool centre = true;     // whether the pixel itself is part of its window
    bool na_rm = false;     // NaN left out rather than spreading
};

struct Tick {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    void operator()() const {
        if (fn != nullptr) fn(context);
    }
};

}  // namespace vorn

#endif
