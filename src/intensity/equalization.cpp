// The equalization's three steps: count, build the table, map.
#include "core/exact_fp.h"
#include "intensity/equalization.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vorn {

void Equalization::count(const double* values, std::int64_t n, const WorkHook& hook) {
    // Four histograms, each value to the next in turn: neighbouring pixels
    // often share a level, and one histogram would make each increment wait
    // for the last. A chunk's counts fit 32 bits.
    // Short runs (a column of a tile) go one by one: clearing and adding up
    // the four would cost more than they save.
    if (n < 1024) {
        for (std::int64_t i = 0; i < n; ++i) ++histogram_[bin_of(values[i])];
        return;
    }
    std::int32_t parts[4][kBins];
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        if (start > 0) hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        std::memset(parts, 0, sizeof parts);
        std::int64_t i = start;
        for (; i + 4 <= end; i += 4) {
            ++parts[0][bin_of(values[i])];
            ++parts[1][bin_of(values[i + 1])];
            ++parts[2][bin_of(values[i + 2])];
            ++parts[3][bin_of(values[i + 3])];
        }
        for (; i < end; ++i) ++parts[0][bin_of(values[i])];
        for (int b = 0; b < kBins; ++b) histogram_[b] += static_cast<std::int64_t>(parts[0][b]) + parts[1][b] + parts[2][b] + parts[3][b];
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
