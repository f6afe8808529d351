// A hook that long core loops call between units of work (a row, a line), so
// that whoever called them can stop them: the R glue throws there when the
// user pressed Ctrl-C. The core stays free of R; the .C() entry points pass
// no hook.
#ifndef VORN_WORK_HOOK_H
#define VORN_WORK_HOOK_H

namespace vorn {

struct WorkHook {
    void (*call)(void* context) = nullptr;
    void* context = nullptr;

    void operator()() const {
        if (call != nullptr) call(context);
    }
};

}  // namespace vorn

#endif
