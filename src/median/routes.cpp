// The median's route policy: which route a call takes, the working storage
// each route needs (all of it taken before anything is written, so that a
// failure leaves the result as it was), and the borders.
//
// Each route forced on each instruction set, 2048 x 2048, milliseconds
// (bench/native/bench_median_routes.cpp; whole numbers 0..255, "levels",
// and "continuous" values; a shared, loaded machine; the native position,
// which the middle one matches within the machine's noise):
//
//   levels         3x3   5x5   7x7  11x11  15x15
//   doubles avx2     9    35   105    834   1863
//   keys8   avx2     4     7    16    105    293
//   keys16  avx2     6    28    60    214    590
//   coarse8 avx2    27    46    96    206    548
//   doubles sse2    24   134   597   3241   6446
//   keys8   sse2    20    55    90    384    885
//   keys16  sse2    22   243   589   2079   4686
//   continuous
//   doubles avx2     9    36   107   1014   2044
//   coarse8 avx2    29    50   114    244    560
//
// So keys8 always wins where it can; coarse8 ties the doubles at 7 x 7 and
// wins from 11 x 11 (kSmallestCoarseWindow); keys16 beats the doubles on
// AVX2 and, on the baseline, from 11 x 11, and ties coarse8 there. Every
// route wins somewhere, so all stay. (keys16 on the baseline at 5 x 5 loses
// to the doubles; the policy below does not look at the instruction set
// there.)
#include "core/exact_fp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/isa.h"
#include "core/scratch.h"
#include "median/kernels.h"
#include "median/median.h"
#include "median/reference.h"

namespace vorn::median {

namespace {

bool valid_window(int w) { return w >= 3 && w % 2 == 1; }

bool valid_position(int w, int64_t k) { return k >= 0 && k < static_cast<int64_t>(w) * w; }

bool has_interior(int64_t x, int64_t y, int w) {
    const int64_t h = (w - 1) / 2;
    return x > 2 * h && y > 2 * h;
}

// Surveys the values; with AVX2 and a `keys` buffer also writes the keys
// that the values have if they are whole numbers 0..255. For other images
// those bytes are meaningless and go unused.
Survey survey(const double* v, int64_t n, Isa isa, uint8_t* keys) {
    return on_isa(isa, [&] { return portable::survey(v, n, keys); },
                  [&] { return avx2::survey(v, n, keys); });
}

bool keys_are_values(const Survey& s) { return s.integral && s.lo >= 0.0 && s.hi <= 255.0; }

// Whether the coarse keys can take the call: finite values (so that every
// region's range is finite), AVX2, and a column of at least 32 interior rows.
bool coarse_fits(const Survey& s, int64_t y, int w, Isa isa) {
    return isa == Isa::avx2 && w <= kLargestNetworkWindow &&
           std::isfinite(s.lo) && std::isfinite(s.hi) && y - (w - 1) >= kCoarseLanes;
}

// Which route an image can take with this window; `reference` if only that.
Route fastest_route(const Survey& s, int64_t y, int w, Isa isa) {
    if (s.exotic) return Route::reference;
    if (w > kLargestNetworkWindow) return Route::introselect;
    const bool narrow = s.integral && s.lo >= -2147483648.0 && s.hi <= 2147483647.0;
    // A constant image has the key 0 everywhere, exactly, whatever its value.
    const bool constant = s.lo == s.hi && std::isfinite(s.lo);
    if ((narrow && s.hi - s.lo <= 255.0) || constant) return Route::keys8;
    if (narrow && s.hi - s.lo <= 65535.0) return Route::keys16;
    if (w >= kSmallestCoarseWindow && coarse_fits(s, y, w, isa)) return Route::coarse8;
    return Route::doubles;
}

bool overlaps(const double* a, const double* b, int64_t n) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(double);
    return pa < pb + bytes && pb < pa + bytes;
}

void fill_border(int64_t x, int64_t y, int64_t h, double* res) {
    for (int64_t c = 0; c < x; ++c) {
        double* col = res + c * y;
        if (c < h || c + h >= x) {
            for (int64_t r = 0; r < y; ++r) col[r] = 1.0;
            continue;
        }
        for (int64_t r = 0; r < h && r < y; ++r) col[r] = 1.0;
        for (int64_t r = std::max<int64_t>(y - h, h); r < y; ++r) col[r] = 1.0;
    }
}

// Per-pixel nth_element over the gathered window: for windows too large for
// a network. No NaN and no -0.0 here, so its k-th value is the quicksort's.
void introselect_interior(const double* src, int64_t x, int64_t y, int64_t h, int64_t k,
                          double* window, double* res, WorkHook* watch) {
    const int64_t side = 2 * h + 1, n = side * side;
    for (int64_t c = h; c < x - h; ++c) {
        for (int64_t r = h; r < y - h; ++r) {
            tick(watch);
            double* p = window;
            for (int64_t cc = c - h; cc <= c + h; ++cc) {
                p = std::copy(src + cc * y + r - h, src + cc * y + r + h + 1, p);
            }
            std::nth_element(window, window + k, window + n);
            res[c * y + r] = window[k];
        }
    }
}

// A fast route for an image that can take it (see fastest_route). `premade`
// holds the keys of an image of whole numbers 0..255 when the survey wrote
// them, with room for the result's keys after them.
Status fast_filter(const double* img, int64_t x, int64_t y, int w, int64_t k, double* res,
                   Route route, const Survey& s, Isa isa, Scratch& storage, uint8_t* premade,
                   WorkHook* watch) {
    const int64_t h = (w - 1) / 2;
    const int64_t n = static_cast<int64_t>(w) * w;
    const int64_t pixels = x * y;
    const bool coarse = route == Route::coarse8;
    const bool keyed = route == Route::keys8 || route == Route::keys16;
    const size_t key_size = route == Route::keys16 ? 2 : 1;
    Job job{img, res, x, y, h, nullptr, 0, k, nullptr, watch};
    // The 3 x 3 kernels have their networks built in for two positions.
    const bool own_network = w > 3 || (k != upper_position(w) && k != middle_position(w));

    // Everything is allocated before anything is written, so that a failure
    // leaves the result as it was.
    bool ok = true;
    double* window = nullptr;
    if (route == Route::introselect) {
        window = storage.take<double>(n);
        ok = window != nullptr;
    } else {
        unsigned char* raw = storage.take<unsigned char>(n * kWireBytes + kWireBytes);
        ok = raw != nullptr;
        if (ok) {
            // calloc aligns for doubles only; the wires hold 32-byte vectors.
            const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
            job.wires = raw + (kWireBytes - at % kWireBytes) % kWireBytes;
        }
        if (ok && own_network) {
            Comparator* net =
                storage.take<Comparator>(sorting_network_size(static_cast<int>(n)));
            ok = net != nullptr;
            if (ok) {
                job.net = net;
                job.comparators = selection_network(static_cast<int>(n),
                                                                  static_cast<int>(job.k), net);
                ok = job.comparators >= 0;
            }
        }
    }
    unsigned char* keys = premade;  // the image's keys, then the result's
    if (ok && keyed && keys == nullptr) {
        keys = key_size == 2 ? reinterpret_cast<unsigned char*>(storage.take<uint16_t>(2 * pixels))
                             : storage.take<unsigned char>(2 * pixels);
        ok = keys != nullptr;
    }
    // The coarse keys of one block's region, and per lane its candidates.
    unsigned char* region_keys = nullptr;
    double* found = nullptr;
    if (ok && coarse) {
        region_keys = storage.take<unsigned char>((2 * h + 1) * (2 * kCoarseLanes + 2 * h));
        found = storage.take<double>(kCoarseLanes * n);
        ok = region_keys != nullptr && found != nullptr;
    }
    // Routes that read values after writing results need them kept.
    double* copy = nullptr;
    if (ok && !keyed && overlaps(img, res, pixels)) {
        copy = storage.take<double>(pixels);
        ok = copy != nullptr;
    }
    if (!ok) return Status::out_of_memory;

    const double* values = img;
    if (copy != nullptr) {
        std::copy(img, img + pixels, copy);
        values = copy;
    }
    job.src = values;
    const double base = premade != nullptr ? 0.0 : s.lo;  // the value of key 0
    if (keyed) {
        job.src = keys;
        job.out = keys + pixels * key_size;
        if (premade != nullptr) {
            // written by the survey
        } else if (route == Route::keys8) {
            on_isa(isa, [&] { portable::keys8(img, pixels, base, keys); },
                   [&] { avx2::keys8(img, pixels, base, keys); });
        } else {
            uint16_t* wide = reinterpret_cast<uint16_t*>(keys);
            on_isa(isa, [&] { portable::keys16(img, pixels, base, wide); },
                   [&] { avx2::keys16(img, pixels, base, wide); });
        }
    }
    if (route == Route::introselect) {
        introselect_interior(values, x, y, h, k, window, res, watch);
    } else if (coarse) {
#if VORN_X86
        avx2::coarse_interior(job, values, region_keys, found, res);
#endif
    } else {
        on_isa(isa, [&] { portable::interior(job, route); }, [&] { avx2::interior(job, route); });
    }
    if (route == Route::keys8) {
        const uint8_t* out = static_cast<const uint8_t*>(job.out);
        on_isa(isa, [&] { portable::values8(out, base, x, y, h, res); },
               [&] { avx2::values8(out, base, x, y, h, res); });
    } else if (route == Route::keys16) {
        const uint16_t* out = static_cast<const uint16_t*>(job.out);
        on_isa(isa, [&] { portable::values16(out, base, x, y, h, res); },
               [&] { avx2::values16(out, base, x, y, h, res); });
    }
    fill_border(x, y, h, res);
    return Status::done;
}

// Whether `route` gives this call's result, given the fastest route.
bool route_fits(Route route, Route fastest, const Survey& s, int64_t y, int w, Isa isa) {
    if (fastest == Route::reference) return route == Route::reference;
    switch (route) {
        case Route::reference:
        case Route::introselect: return true;
        case Route::doubles: return w <= kLargestNetworkWindow;
        case Route::keys16: return fastest == Route::keys16 || fastest == Route::keys8;
        case Route::keys8: return fastest == Route::keys8;
        case Route::coarse8: return coarse_fits(s, y, w, isa);
    }
    return false;
}

// The filter for a valid window and positive extents, through the fastest
// route or through `forced` if given (`refused` if it cannot take the call).
// A watch that asks for it gets `nan_found` for an image with NaN, before
// anything is written; the survey that picks the route tells whether to look.
Status filter_routes(const double* img, int64_t x, int64_t y, int w, int64_t k, double* res,
                     const Route* forced, Isa isa, WorkHook* watch) {
    const int64_t pixels = x * y;
    const bool find_nan = wants_nan_check(watch);
    if (forced != nullptr && *forced == Route::reference) {
        if (find_nan && any_nan(img, pixels)) return Status::nan_found;
        return reference_filter(img, x, y, w, k, res, watch);
    }
    // Without interior pixels no window is gathered and nothing allocated.
    if (!has_interior(x, y, w)) {
        if (find_nan && any_nan(img, pixels)) return Status::nan_found;
        fill_border(x, y, (w - 1) / 2, res);
        return Status::done;
    }
    Scratch storage;
    // Room for keys written during the survey; without it the survey runs
    // alone (no report: the route may not need keys at all).
    uint8_t* early = nullptr;
    if (isa == Isa::avx2 && w <= kLargestNetworkWindow) {
        early = storage.take<uint8_t>(2 * pixels);
    }
    const Survey s = survey(img, pixels, isa, early);
    // Only NaN and -0.0 make an image exotic; the second look tells them apart.
    if (find_nan && s.exotic && any_nan(img, pixels)) return Status::nan_found;
    const Route fastest = fastest_route(s, y, w, isa);
    const Route route = forced != nullptr ? *forced : fastest;
    if (!route_fits(route, fastest, s, y, w, isa)) return Status::refused;
    uint8_t* premade = route == Route::keys8 && keys_are_values(s) ? early : nullptr;
    if (premade == nullptr && early != nullptr) storage.release(early);
    if (route == Route::reference) return reference_filter(img, x, y, w, k, res, watch);
    return fast_filter(img, x, y, w, k, res, route, s, isa, storage, premade, watch);
}

}  // namespace

Route chosen_route(const double* img, int x, int y, int w) {
    if (!valid_window(w) || x <= 0 || y <= 0 || !has_interior(x, y, w)) return Route::reference;
    const int64_t pixels = static_cast<int64_t>(x) * y;
    const Isa isa = best_isa();
    return fastest_route(survey(img, pixels, isa, nullptr), y, w, isa);
}

bool run(const double* img, int x, int y, int w, int64_t k, double* res, Route route, Isa isa) {
    if (!valid_window(w) || !valid_position(w, k) || !isa_available(isa)) return false;
    if (x <= 0 || y <= 0) return true;
    return filter_routes(img, x, y, w, k, res, &route, isa, nullptr) == Status::done;
}

Status filter(const double* img, int x, int y, int w, int64_t k, double* res, WorkHook* watch) {
    // An even or too small window has no centre pixel (and the native
    // position would fall outside the window's values): nothing is filtered.
    if (!valid_window(w)) return Status::bad_window;
    if (!valid_position(w, k)) return Status::bad_position;
    if (x <= 0 || y <= 0) return Status::done;
    return filter_routes(img, x, y, w, k, res, nullptr, best_isa(), watch);
}

}  // namespace vorn::median
