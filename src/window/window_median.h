// The R API's median with border modes (window_operators.h defines the
// result), in column blocks on the library's threads (core/threads.h).
//
// Each block is a fixed run of the band's columns, its bounds fixed by the
// band's shape and the window alone. Its pixels whose windows stay inside
// the band are computed from the band's own columns, read where they lie;
// the others from small strips of the padded band (pad_region()): its top
// and bottom rows, or, at the band's left and right edges and in a band
// under four halos high, a strip of the padded band's full height around its
// columns. The frame mode reads the band alone. A pixel's result depends on its window's values only
// (the fast routes select exactly; the windows with NaN, or for the middle
// -0.0, are done again from their own values), so each pixel gets the bits
// the band padded whole gave it, on any number of threads. Scratch is sized
// by the strips, never by the band.
#ifndef VORN_WINDOW_MEDIAN_H
#define VORN_WINDOW_MEDIAN_H

#include <cstdint>

#include "core/work_hook.h"
#include "window/border.h"

namespace vorn {

// The median (the middle value, or with `upper` the native entry point's
// position) of every size x size window of `band` (rows x cols) through
// `mode`, into `result`, as window_stat() documents it. Throws
// std::invalid_argument for a bad size, std::length_error for a band that,
// padded, the median kernels could not index, std::bad_alloc.
void window_median(const double* band, std::int64_t rows, std::int64_t cols, std::int64_t size, bool upper,
                   bool na_rm, Border mode, double value, double* result, const WorkHook& tick = {});

// The columns of a block: about 2^15 pixels (256 kB of doubles, so that a
// strip and its result stay in a core's cache), and at least 16 halos (for
// large windows 4 halos and 32 columns), so that the halo columns that two
// blocks both read stay a small part of each block's work, while a large
// window, whose pixels cost far more than their padding, still has blocks
// for every thread.
std::int64_t median_block_columns(std::int64_t rows, std::int64_t h);

}  // namespace vorn

#endif
