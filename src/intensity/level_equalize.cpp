/*
 * Equalizes in two passes: the first counts values per level, the second writes each result from a
 * 256-entry lookup table that Equalization derives from the counts. Counting must finish before
 * anything is written, because a single value without a level leaves the output untouched.
 */
#include "core/exact_fp.h"
#include "intensity/level_equalize.h"

#include <algorithm>
#include <array>

#include "intensity/equalization.h"

namespace vorn {

LevelEqualizeResult equalize_levels(const LevelBinning& binning, const double* in, double* out,
                                    std::int64_t n, const WorkHook& hook) {
    LevelEqualizeResult result;
    std::array<std::int64_t, 256> counts{};
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        if (start > 0) hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        for (std::int64_t i = start; i < end; ++i) {
            const double v = in[i];
            if (v != v) continue;
            ++result.present;
            const int level = binning.level(v);
            if (level < 0) {
                ++result.stray;
            } else {
                ++counts[level];
            }
        }
    }
    // Returning here also keeps build_table's divisor at least 1.
    if (result.stray > 0 || result.present == 0) {
        if (result.stray == 0) std::copy(in, in + n, out);  // nothing but NaN
        return result;
    }
    Equalization equalization;
    for (int level = 0; level < 256; ++level) equalization.count_level(level, counts[level]);
    equalization.build_table(result.present);
    // For whole levels 0, 0, 10, 255, two of four values lie below 10, so 10 maps to rint(127.5) =
    // 128.
    std::array<double, 256> mapped;
    for (int level = 0; level < 256; ++level) {
        mapped[level] = binning.value(static_cast<int>(equalization.mapped_level(level)));
    }
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        for (std::int64_t i = start; i < end; ++i) {
            const double v = in[i];
            // No value is stray by now, so the index is never -1; copying v itself keeps NA
            // distinct from NaN.
            out[i] = v != v ? v : mapped[binning.level(v)];
        }
    }
    return result;
}

}  // namespace vorn
