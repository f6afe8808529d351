// The definition of the median's result: the module's quicksort, and the
// filter that sorts every window with it. Every fast route is tested
// against this, bit for bit.
#ifndef VORN_MEDIAN_REFERENCE_H
#define VORN_MEDIAN_REFERENCE_H

#include <cstdint>

#include "core/work_hook.h"
#include "median/median.h"

namespace vorn::median {

// Sorts v[left] .. v[right], both included, in place. Its steps fix where
// equal values such as -0.0 and +0.0, and NaN, end up.
void sort_range(double* v, std::int64_t left, std::int64_t right);

// A column copy of the input (so that the result may be the input buffer),
// then every window gathered row by row into one buffer, sorted by
// sort_range, and its value at position k taken; border pixels become 1.0.
Status reference_filter(const double* img, std::int64_t x, std::int64_t y, int w, std::int64_t k,
                        double* res, WorkHook* watch);

}  // namespace vorn::median

#endif
