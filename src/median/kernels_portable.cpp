// The median's kernels for the baseline instruction set (SSE2 on x86-64).
#include "core/exact_fp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/lanes.h"
#include "median/kernels.h"

#define VORN_MEDIAN_ISA portable
#define VORN_MEDIAN_LANES PortableSet
#define keys_of keys_generic
#define values_of values_generic
#include "median/kernel_source.h"

namespace vorn::median::portable {

Survey survey(const double* v, std::int64_t n, std::uint8_t*) {
    return survey_values<PortableSet::D, PortableSet::I>(v, n);
}

}  // namespace vorn::median::portable
