// An operation that the R functions run in memory and the tiled chains run
// tile by tile, described once: its kind and resolved options (what R's
// arguments came to), and from them the rows and columns it reads around a
// pixel, whether its result depends on the order of a window's values, and,
// for a global operation, what its first pass over a scene gathers from each
// band. Both paths read the same description and run it through
// apply_operation(), so a band gets the same bits either way.
#ifndef VORN_OPERATIONS_OPERATION_H
#define VORN_OPERATIONS_OPERATION_H

#include <cstdint>

#include "core/work_hook.h"
#include "intensity/level_equalize.h"
#include "window/border.h"
#include "window/window_operators.h"

namespace vorn {

enum class OpKind { window_stat, window_kernel, equalize, linear_map, clip };

// What a global operation needs of each whole band before it can run: the
// counts of its whole levels (the kLevelBins slots of
// intensity/level_equalize.h) or the range (low, high) of its finite values.
enum class Gather { none, counts, range };

struct Operation {
    OpKind op = OpKind::clip;
    // window_stat and window_kernel
    WindowStat stat = WindowStat::median;
    WindowOptions options;
    WindowKernel kernel = WindowKernel::laplacian;
    Border border = Border::replicate;
    double value = 0.0;  // the padding, or R's NA for the na mode
    // linear_map: the source range, or the band's gathered range with `from_band`.
    bool from_band = false;
    double from[2] = {0.0, 1.0};
    double to[2] = {0.0, 1.0};
    double limits[2] = {0.0, 1.0};
    bool clip_below = false;      // clip
    bool equalize_below = false;  // equalize: the "below" rule, not "cdf"
    // equalize: values of `equalize_range` binned into 256 levels, not whole levels
    bool equalize_binned = false;
    double equalize_range[2] = {0.0, 255.0};
};

// The levels an equalization counts and maps.
LevelBinning level_binning(const Operation& op);

// Rows (and columns) the operation reads beyond a pixel.
std::int64_t halo_of(const Operation& op);

Gather gather_of(const Operation& op);

// Doubles a band's gathered part holds: kLevelBins counts, or 2 for a range.
int gathered_per_band(Gather gather);

// Whether the result at a pixel is a function of the set of values in its
// square window alone (or of the pixel alone), so that the operation gives
// the transpose of its result on a transposed band: the medians, minimum and
// maximum (unless a NaN padding could meet R's NA in a window, where which of
// the two a window gives follows the order) and the pixel-wise operations.
// Sums depend on the order of their terms.
bool order_free(const Operation& op);

// Whether the results of the operation on whole numbers of [lo, hi] (and
// NaN, which stays NaN or is left out) are whole numbers again, and of
// which range: `out` gets it. False where they may not be whole (a mean,
// the mean of two middle values, a stretch) or their range cannot be told
// from the input's alone. A tiled job writes its output in the input's
// sample type where every step of its chain keeps to whole numbers that
// the type holds.
bool whole_range(const Operation& op, double lo, double hi, double out[2]);

// The operation on one band of rows x cols values into `out` (not `in`).
// `gathered` is the band's part of what the first pass gathered, for a
// global operation. Throws std::invalid_argument for a value to equalize
// that is no whole level 0..255, and what the operators throw.
void apply_operation(const Operation& op, const double* gathered, const double* in, std::int64_t rows,
                     std::int64_t cols, double* out, const WorkHook& tick = {});

// A global operation's statistics of one band, gathered run by run of its
// samples and merged into the band's part.
class Gathering {
public:
    // `binning`: the levels counted, for counts.
    explicit Gathering(Gather kind, const LevelBinning& binning = LevelBinning::whole_levels());
    void add(const double* v, std::int64_t n);
    // Adds what was gathered to `part` (gathered_per_band() doubles); false,
    // adding nothing, where a value to count was no whole level.
    bool merge_into(double* part) const;
    // The empty part: no count, the empty range (Inf, -Inf).
    static void clear(Gather kind, double* part);

private:
    Gather kind_;
    LevelBinning binning_;
    std::int64_t counts_[259];
    double low_, high_;
};

}  // namespace vorn

#endif
