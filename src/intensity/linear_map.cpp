#include "core/exact_fp.h"
#include "intensity/linear_map.h"

#include <algorithm>

namespace vorn {

void linear_map(const double* in, double* out, std::int64_t n, double from_low, double from_high,
                double to_low, double to_high, double clip_low, double clip_high,
                const WorkHook& hook) {
    const double scale = (to_high - to_low) / (from_high - from_low);
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        if (start > 0) hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        for (std::int64_t i = start; i < end; ++i) {
            const double x = in[i];
            const double v = (x - from_low) * scale + to_low;
            // NaN fails both tests and stays NaN (R's NA stays NA), with the
            // bits the arithmetic gives it, as in the native stretch.
            out[i] = v > clip_high ? clip_high : (v < clip_low ? clip_low : v);
        }
    }
}

}  // namespace vorn
