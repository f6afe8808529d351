// The quality index of every window position summed in SIMD lanes, to the
// bit what the reference in quality_index.cpp gives.
#ifndef VORN_QUALITY_INDEX_LANES_H
#define VORN_QUALITY_INDEX_LANES_H

#include "core/isa.h"
#include "core/work_hook.h"

namespace vorn {

// The mean of the local indices of two images of x columns and y rows, by
// the widest lanes that the processor has: what quality() writes, for both
// calling layers. It needs no working storage. `hook` runs once per row of
// window positions and may throw to stop the work.
double quality_index(const double* a, const double* b, int x, int y, int B,
                     const WorkHook& hook = WorkHook());

namespace quality {

// Several neighbouring window positions at once, one per SIMD lane of `isa`,
// windows read in place. quality() takes the widest that the processor
// supports; an `isa` it lacks falls back to the portable lanes.
void vectorised(Isa isa, const double* a, const double* b, const int* x, const int* y,
                const int* B, double* res, const vorn::WorkHook& hook = vorn::WorkHook());

}  // namespace quality
}  // namespace vorn

#endif
