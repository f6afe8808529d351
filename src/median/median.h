// The sorted-window (median) filter's core, for the .C entry point, the R
// function, the native tests and the benchmarks.
//
// For every pixel the result is the value that the module's quicksort puts
// at a given position k of the pixel's sorted window (reference.h): the
// native entry point takes (w * w + 1) / 2, one above the middle, and the R
// function the middle, (w * w - 1) / 2. When the
// image holds no NaN and no -0.0, equal values are identical bit patterns and
// the sorted window is the same whatever sorts it, so any exact selection
// gives that value: a selection network (networks.h) then orders each window
// (the values or small integer keys of them), several neighbouring rows at
// once in SIMD lanes (kernels.h, one source built per instruction set).
// Otherwise the quicksort itself decides where -0.0, +0.0 and NaN land, and
// every window goes through it. routes.cpp picks the route.
#ifndef VORN_MEDIAN_MEDIAN_H
#define VORN_MEDIAN_MEDIAN_H

#include "core/isa.h"
#include "core/work_hook.h"
#include "median/networks.h"

namespace vorn::median {

enum class Route {
    // The column copy and the module's quicksort for every window: the
    // definition of the result, and the route for images holding NaN or -0.0.
    reference,
    // A selection network over the window's values, lanes across rows.
    doubles,
    // The same networks over 8- or 16-bit keys: for images of whole numbers
    // within a range of 256 or 65536 values, the key being value - minimum.
    keys8,
    keys16,
    // For other images of finite values, windows from 7 x 7 and AVX2: the
    // 8-bit network over coarse keys, floor((value - lo) * 256 / (hi - lo))
    // with lo and hi the smallest and largest value around 32 or 64
    // neighbouring rows, which keep the order of the values (one key may
    // stand for several values); then, per pixel, the exact value among the
    // window's values that have the selected key.
    coarse8,
    // nth_element over each gathered window, for windows beyond the networks.
    introselect,
};

// How a call of the filter ended. Every outcome but `done` leaves the result
// as the caller passed it.
enum class Status {
    done,
    bad_window,     // not an odd size of at least 3
    out_of_memory,  // working storage could not be allocated
    nan_found,      // the watch asked to refuse NaN, and the image holds one
    refused,        // run(): the forced route cannot take the call
    bad_position,   // k is not a position of the window's w * w values
};

// The sorted positions of a w x w window: the native entry point's, and the
// middle one, the median.
constexpr std::int64_t upper_position(int w) { return (static_cast<std::int64_t>(w) * w + 1) / 2; }
constexpr std::int64_t middle_position(int w) { return (static_cast<std::int64_t>(w) * w - 1) / 2; }

// The filter as both median() and the R function run it: the fastest route
// on the best instruction set. With a watch (or none), it ticks between
// windows, blocks or columns, about every microsecond to millisecond of work,
// and where asked refuses an image with NaN. Working storage comes from
// vorn::Scratch (core/scratch.h), whose hook the failure tests use.
Status filter(const double* img, int x, int y, int w, std::int64_t k, double* res, WorkHook* watch);

// Runs median() through one route and instruction set instead of the ones it
// would choose. Returns false, writing nothing, when the route cannot take
// this call: a fast route for an image with NaN or -0.0, keys for values
// that are not whole numbers of a narrow enough range, a network for a window
// beyond the networks' size, AVX2 on a processor without it, or a window
// size or position that filter() rejects; and when working storage cannot
// be allocated.
bool run(const double* img, int x, int y, int w, std::int64_t k, double* res, Route route, Isa isa);

// The route that median() takes for this call.
Route chosen_route(const double* img, int x, int y, int w);

// Largest window side that a selection network serves.
const int kLargestNetworkWindow = 63;

// Smallest window side that takes the coarse keys: below it the network
// over the values costs less than sorting out the pixels whose window has
// several values under the selected key, which smooth images have often.
const int kSmallestCoarseWindow = 7;

}  // namespace vorn::median

#endif
