// What the window kernels share with their callers: the window's options.
// Their long loops call a vorn::WorkHook once per column of a pass; their
// scratch lives in owning containers, so a hook that throws leaks nothing.
#ifndef VORN_WINDOW_KERNEL_H
#define VORN_WINDOW_KERNEL_H

#include <cstdint>

#include "core/work_hook.h"

namespace vorn {

struct WindowOptions {
    std::int64_t size = 3;  // odd, at least 1: a size x size window
    bool centre = true;     // whether the pixel itself is part of its window
    bool na_rm = false;     // NaN left out rather than spreading
};

}  // namespace vorn

#endif
