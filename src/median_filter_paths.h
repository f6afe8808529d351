// The routes that median() can take through an image, for the native tests
// and benchmarks: each can be run on its own and compared with the
// reference, bit for bit.
#ifndef VORN_MEDIAN_FILTER_PATHS_H
#define VORN_MEDIAN_FILTER_PATHS_H

#include <cstddef>
#include <cstdint>

#include "core/isa.h"
#include "core/lanes.h"
#include "core/work_hook.h"

namespace median_paths {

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
};

// The filter as both median() and the R function run it: the fastest route
// on the best instruction set. With a watch (or none), it ticks between
// windows, blocks or columns, about every microsecond to millisecond of work,
// and where asked refuses an image with NaN.
Status filter(const double* img, int x, int y, int w, double* res, vorn::WorkHook* watch);

// Runs median() through one route and instruction set instead of the ones it
// would choose. Returns false, writing nothing, when the route cannot take
// this call: a fast route for an image with NaN or -0.0, keys for values
// that are not whole numbers of a narrow enough range, a network for a window
// beyond the networks' size, AVX2 on a processor without it, or a window
// size that median() rejects; and when working storage cannot be allocated.
bool run(const double* img, int x, int y, int w, double* res, Route route, vorn::Isa isa);

// The route that median() takes for this call.
Route chosen_route(const double* img, int x, int y, int w);

// Largest window side that a selection network serves.
const int kLargestNetworkWindow = 63;

// Smallest window side that takes the coarse keys: below it the network
// over the values costs less than sorting out the pixels whose window has
// several values under the selected key, which smooth images have often.
const int kSmallestCoarseWindow = 7;

// One compare-exchange: the smaller value goes to wire lo, the larger to hi.
struct Comparator {
    int32_t lo;
    int32_t hi;
};

// Comparators of the sorting network on n inputs that the selection
// networks are cut from.
int64_t sorting_network_size(int n);

// The network that leaves the value of sorted position k of n inputs on wire
// k: writes it to `out`, which has room for sorting_network_size(n)
// comparators, and returns its length (-1 if scratch cannot be allocated).
int64_t selection_network(int n, int k, Comparator* out);

// The 3 x 3 network: compare-exchanges where only one output is used keep
// only that one. The sixth smallest of wires 0..8 ends on wire kNineOutput.
struct PartialComparator {
    int8_t lo;
    int8_t hi;
    bool keep_min;
    bool keep_max;
};
extern const PartialComparator kNineNetwork[20];
const int kNineOutput = 5;

// How working storage is allocated (calloc unless a test makes it fail).
typedef void* (*Allocator)(size_t count, size_t size);
extern Allocator allocate;

}  // namespace median_paths

#endif
