// The equalization's three steps: count, build the table, map.
#include "core/exact_fp.h"
#include "intensity/equalization.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn {

void Equalization::count(const double* values, std::int64_t n, const WorkHook& hook) {
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        if (start > 0) hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        for (std::int64_t i = start; i < end; ++i) ++histogram_[bin_of(values[i])];
    }
}

void Equalization::build_table(std::int64_t pixels) {
    const double scale = 1.0 / static_cast<double>(pixels);
    std::int64_t darker = 0;
    for (int level = 0; level < 256; ++level) {
        table_[level + 1] = static_cast<double>(static_cast<int>(
            std::rint((static_cast<double>(darker) * 255.0) * scale)));
        // Values that round below 0 are level 0 pixels.
        darker += histogram_[level + 1] + (level == 0 ? histogram_[kBelow] : 0);
    }
    table_[kBelow] = table_[1];
    table_[kAbove] = table_[256];
    table_[kNaN] = std::numeric_limits<double>::quiet_NaN();
}

void Equalization::map(const double* values, std::int64_t n, double* out,
                       const WorkHook& hook) const {
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        if (start > 0) hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        for (std::int64_t i = start; i < end; ++i) out[i] = level(values[i]);
    }
}

}  // namespace vorn
