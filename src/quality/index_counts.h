// The counts and the NaN rule that the quality index's reference and its
// lanes share, so that both divide by the same numbers.
#ifndef VORN_QUALITY_INDEX_COUNTS_H
#define VORN_QUALITY_INDEX_COUNTS_H

#include <cstdint>
#include <limits>

namespace vorn::quality {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Without a window position the mean would be over an empty count (or, for
// B <= 0, the counts and allocations would go negative): such calls give NaN.
inline bool has_positions(int x, int y, int B) { return B > 0 && B < x && B < y; }

// B * B and B * B - 1 as integers, converted to double for the divisions;
// widened so that no window side overflows them.
inline double window_count(int B) { return static_cast<double>(static_cast<std::int64_t>(B) * B); }
inline double window_count_less_one(int B) {
    return static_cast<double>(static_cast<std::int64_t>(B) * B - 1);
}

inline double position_count(int x, int y, int B) {
    return static_cast<double>(static_cast<std::int64_t>(y - B) * (x - B));
}

// Where two NaNs meet in an addition or multiplication, the processor keeps
// the one in its first operand, and which operand comes first is up to the
// compiler's register allocation. So that a NaN result has the same bits
// whichever way it was computed, every NaN result is this one quiet NaN.
inline double settled(double mean) { return mean != mean ? kNaN : mean; }

}  // namespace vorn::quality

#endif
