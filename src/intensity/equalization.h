// Histogram equalization of grey-level images with levels 0..255: the core
// that the contract's equalize() and the R functions share.
#ifndef VORN_INTENSITY_EQUALIZATION_H
#define VORN_INTENSITY_EQUALIZATION_H

#include <array>
#include <cstdint>

#include "core/work_hook.h"

namespace vorn {

// The equalization in its three steps, over runs of an image in any order:
// count every value of the image, build the table for its pixel count, then
// map the values. computeEqualization() runs them column by column, the R
// glue over whole bands, so both give the same bits.
//
// A value is rounded with rint to its level. Levels below 0 count as 0 and
// those above 255 as 255; NaN is counted apart and maps to NaN. Both kinds
// are also counted, for callers that reject them.
class Equalization {
public:
    void count(const double* values, std::int64_t n, const WorkHook& hook = WorkHook());
    // For callers that find the levels themselves: `times` pixels at `level` (0..255).
    void count_level(int level, std::int64_t times) { histogram_[level + 1] += times; }
    std::int64_t nan_count() const { return histogram_[kNaN]; }
    std::int64_t out_of_range_count() const { return histogram_[kBelow] + histogram_[kAbove]; }

    // `pixels` is the image's pixel count N, at least 1: level i maps to
    // rint((S(i) * 255.0) * (1.0 / N)), S(i) the count of the levels below i.
    void build_table(std::int64_t pixels);

    double level(double v) const { return table_[bin_of(v)]; }
    // The table entry of `level` (0..255).
    double mapped_level(int level) const { return table_[level + 1]; }
    void map(const double* values, std::int64_t n, double* out,
             const WorkHook& hook = WorkHook()) const;

    // The counts of the bins (see below), so that the counts of separate runs
    // of one image, counted apart, can be summed into one table.
    static constexpr int kBinCount = 259;
    const std::int64_t* counts() const { return histogram_.data(); }
    void add_counts(const std::int64_t* counts) {
        for (int i = 0; i < kBinCount; ++i) histogram_[i] += counts[i];
    }

private:
    // Bin 0 holds the values that round below level 0, bins 1..256 the
    // levels 0..255, bin 257 the values that round above 255, bin 258 NaN.
    static constexpr int kBelow = 0, kAbove = 257, kNaN = 258, kBins = kBinCount;

    static int bin_of(double v) {
        if (v != v) return kNaN;
        // Clamping to [-1, 256] first keeps every level outside 0..255 outside
        // and never changes one inside. Adding and subtracting 1.5 * 2^52 is
        // rint in the default mode (halves to even) for such values, without
        // a library call per pixel: -0.5 goes to 0 and 255.5 to 256.
        const double clamped = v < -1.0 ? -1.0 : (v > 256.0 ? 256.0 : v);
        const double shift = 6755399441055744.0;
        return static_cast<int>((clamped + shift) - shift) + 1;
    }

    std::array<std::int64_t, kBins> histogram_{};
    std::array<double, kBins> table_{};
};

}  // namespace vorn

#endif
