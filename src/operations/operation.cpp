#include "core/exact_fp.h"

#include "operations/operation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "intensity/linear_map.h"
#include "intensity/unit_range.h"

namespace vorn {

static_assert(kLevelBins == 259, "Gathering holds the level counts in place");

std::int64_t halo_of(const Operation& op) {
    if (op.op == OpKind::window_stat) return (op.options.size - 1) / 2;
    if (op.op == OpKind::window_kernel) return kernel_halo(op.kernel);
    return 0;
}

LevelBinning level_binning(const Operation& op) {
    return op.equalize_binned ? LevelBinning::range(op.equalize_range[0], op.equalize_range[1])
                              : LevelBinning::whole_levels();
}

Gather gather_of(const Operation& op) {
    if (op.op == OpKind::equalize) return Gather::counts;
    if (op.op == OpKind::linear_map && op.from_band) return Gather::range;
    return Gather::none;
}

int gathered_per_band(Gather gather) {
    return gather == Gather::counts ? kLevelBins : gather == Gather::range ? 2 : 0;
}

bool order_free(const Operation& op) {
    switch (op.op) {
        case OpKind::equalize:
        case OpKind::linear_map:
        case OpKind::clip:
            return true;
        case OpKind::window_stat:
            // The na mode pads with R's NA itself, which an NA in the band
            // cannot be told from; another NaN padding could meet it.
            return op.stat != WindowStat::mean && (op.border == Border::na || !std::isnan(op.value));
        case OpKind::window_kernel:
            return false;
    }
    return false;
}

bool whole_range(const Operation& op, double lo, double hi, double out[2]) {
    // Padding and a frame put their value among the results.
    const auto with_padding = [&](double a, double b) {
        if (op.op == OpKind::window_stat || op.op == OpKind::window_kernel) {
            if (op.border == Border::constant || op.border == Border::frame) {
                if (op.value != std::trunc(op.value) || !std::isfinite(op.value)) return false;
                a = std::min(a, op.value);
                b = std::max(b, op.value);
            }
        }
        out[0] = a;
        out[1] = b;
        return true;
    };
    switch (op.op) {
        case OpKind::window_stat:
            switch (op.stat) {
                case WindowStat::minimum:
                case WindowStat::maximum:
                case WindowStat::upper_median:
                    return with_padding(lo, hi);
                case WindowStat::median:
                    // With values left out a window may hold an even count,
                    // whose median is the mean of its two middle values.
                    if (op.options.na_rm) return false;
                    return with_padding(lo, hi);
                case WindowStat::mean:
                    return false;
            }
            return false;
        case OpKind::window_kernel:
            return false;
        case OpKind::equalize:
            // Whole levels map to whole levels; a binned range maps back
            // to values of that range.
            if (op.equalize_binned) return false;
            out[0] = 0;
            out[1] = 255;
            return true;
        case OpKind::linear_map:
            return false;
        case OpKind::clip:
            // Values above 1 become 1 and, with clip_below, below 0 become 0.
            out[0] = op.clip_below ? std::max(0.0, std::min(lo, 1.0)) : std::min(lo, 1.0);
            out[1] = std::min(hi, 1.0);
            if (op.clip_below) out[1] = std::max(out[1], 0.0);
            return true;
    }
    return false;
}

void apply_operation(const Operation& op, const double* gathered, const double* in, std::int64_t rows,
                     std::int64_t cols, double* out, const WorkHook& tick) {
    const std::int64_t n = rows * cols;
    switch (op.op) {
        case OpKind::window_stat:
            window_stat(op.stat, in, rows, cols, op.options, op.border, op.value, out, tick);
            return;
        case OpKind::window_kernel:
            window_kernel(op.kernel, in, rows, cols, op.border, op.value, out, tick);
            return;
        case OpKind::equalize: {
            std::int64_t whole[kLevelBins];
            for (int i = 0; i < kLevelBins; ++i) whole[i] = static_cast<std::int64_t>(gathered[i]);
            if (!equalize_with_histogram(level_binning(op),
                                         op.equalize_below ? EqualizeRule::below : EqualizeRule::cdf, whole, in, out,
                                         n, tick)) {
                throw std::invalid_argument("a value to equalize has no level");
            }
            return;
        }
        case OpKind::linear_map: {
            const double* source = op.from_band ? gathered : op.from;
            linear_map(in, out, n, source[0], source[1], op.to[0], op.to[1], op.limits[0], op.limits[1], tick);
            return;
        }
        case OpKind::clip:
            clip_values(in, out, n, op.clip_below, tick);
            return;
    }
}

Gathering::Gathering(Gather kind, const LevelBinning& binning)
    : kind_(kind), binning_(binning), counts_{}, low_(HUGE_VAL), high_(-HUGE_VAL) {}

void Gathering::add(const double* v, std::int64_t n) {
    if (kind_ == Gather::counts) {
        count_levels(binning_, v, n, counts_);
    } else if (kind_ == Gather::range) {
        // One pass, the first of two zeros kept, as R's range() keeps it.
        // (finite_range() takes lanes, but then looks for the first zero
        // again wherever a run's low or high is 0, which a tile's short runs
        // of whole levels meet in nearly every run.)
        double low = low_, high = high_;
        for (std::int64_t k = 0; k < n; ++k) {
            if (v[k] - v[k] != 0.0) continue;
            low = v[k] < low ? v[k] : low;
            high = v[k] > high ? v[k] : high;
        }
        low_ = low;
        high_ = high;
    }
}

bool Gathering::merge_into(double* part) const {
    if (kind_ == Gather::counts) {
        if (counts_[kStraySlot] > 0) return false;
        for (int i = 0; i < kLevelBins; ++i) part[i] += static_cast<double>(counts_[i]);
    } else if (kind_ == Gather::range) {
        // The first of equal values stays, as R's range() keeps the first
        // of two zeros.
        part[0] = low_ < part[0] ? low_ : part[0];
        part[1] = high_ > part[1] ? high_ : part[1];
    }
    return true;
}

void Gathering::clear(Gather kind, double* part) {
    if (kind == Gather::counts) std::fill(part, part + kLevelBins, 0.0);
    if (kind == Gather::range) {
        part[0] = HUGE_VAL;
        part[1] = -HUGE_VAL;
    }
}

}  // namespace vorn
