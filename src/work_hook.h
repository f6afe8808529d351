// What long core loops call between chunks of work, so that their caller can
// stop them: R's glue throws from it when the user presses Ctrl-C. The core
// stays free of R and only promises that unwinding from the hook leaks
// nothing.
#ifndef VORN_WORK_HOOK_H
#define VORN_WORK_HOOK_H

#include <cstdint>

namespace vorn {

struct WorkHook {
    void (*call)(void*) = nullptr;
    void* data = nullptr;
    void operator()() const {
        if (call) call(data);
    }
};

// Elements between two hook calls in a streaming pass: well under a
// millisecond of work, and few enough calls that they cost nothing.
constexpr std::int64_t kWorkChunk = std::int64_t(1) << 16;

}  // namespace vorn

#endif
