// What every .Call routine shares: reading R's arrays in place, allocating a
// result once, and turning a C++ failure into an R error only after the C++
// objects of the call are gone.
//
// The pattern of a routine:
//
//   extern "C" SEXP vorn_op(SEXP img, SEXP arg) {
//       const vorn::r::Image in = vorn::r::image_arg(img, "op", "img");  // may Rf_error: no C++ object yet
//       SEXP out = PROTECT(vorn::r::alloc_like(img, REALSXP));
//       vorn::r::Failure failure;
//       vorn::r::guarded(failure, "op", [&] { ...core calls, C++ objects live here only... });
//       UNPROTECT(1);
//       failure.raise();          // an R error or an interrupt, with nothing C++ alive
//       return out;
//   }
//
// The checks that can fail before any C++ object exists raise R errors
// directly, as Rf_errorcall(R_NilValue, "fn(): `arg` ...") so that the message
// names the R function and the argument once.
#ifndef VORN_R_GLUE_H
#define VORN_R_GLUE_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <new>

#include "core/work_hook.h"

namespace vorn {
namespace r {

// A failure recorded inside guarded(): a fixed buffer, so that raising it
// needs no C++ object.
struct Failure {
    enum Kind { none, error, interrupt } kind = none;
    char message[512] = {0};

    void set(const char* fn, const char* text) {
        kind = error;
        std::snprintf(message, sizeof message, "%s(): %s", fn, text);
    }
    // Raises the recorded failure as an R error (or lets R handle a pending
    // interrupt). Call it only once every C++ object of the routine is gone.
    void raise() const;
};

// Thrown by core loops through the interrupt hook below, caught by guarded():
// unwinding destroys the call's C++ objects before R jumps anywhere.
struct Interrupted {};

// Runs `body`, turning std::bad_alloc, any other exception and an interrupt
// into a recorded failure of `fn`.
template <class Body>
void guarded(Failure& failure, const char* fn, Body&& body) noexcept {
    try {
        body();
    } catch (const Interrupted&) {
        failure.kind = Failure::interrupt;
    } catch (const std::bad_alloc&) {
        failure.set(fn, "not enough memory");
    } catch (const std::exception& e) {
        failure.set(fn, e.what());
    } catch (...) {
        failure.set(fn, "unexpected failure in the native code");
    }
}

// True when the user has asked to interrupt (Ctrl-C). Safe to call with C++
// objects alive: R's check runs at top level, so it cannot jump over them.
bool interrupt_pending();

// Calls `interrupt_pending()` about every 0.1 s of work and throws
// Interrupted when it is true. Loops call tick() once per unit of work (a row,
// a window column); the clock is read only every `stride` ticks.
class InterruptCheck {
public:
    explicit InterruptCheck(std::int64_t stride = 1);
    void tick() {
        if (++count_ >= stride_) poll();
    }

private:
    void poll();
    std::int64_t stride_;
    std::int64_t count_ = 0;
    double last_ = 0.0;
};

// The hook that lets a core loop tick `check` (and so throw Interrupted).
inline WorkHook interrupt_hook(InterruptCheck& check) {
    return WorkHook{[](void* c) { static_cast<InterruptCheck*>(c)->tick(); }, &check};
}

// An image argument: a numeric (double, integer or logical) matrix or
// [row, column, band] array. rows and columns are the first two extents,
// bands the third (1 for a matrix).
struct Image {
    SEXP sexp;
    int rows;
    int columns;
    int bands;
    R_xlen_t plane() const { return static_cast<R_xlen_t>(rows) * columns; }
    bool is_double() const { return TYPEOF(sexp) == REALSXP; }
};

// Checks `x` (Rf_error naming `fn` and `arg` otherwise) and returns its shape.
// `allow_stack` false accepts matrices only. A plane must fit the native code's
// 32-bit extents and indices.
Image image_arg(SEXP x, const char* fn, const char* arg, bool allow_stack = true);

// image_arg() for the operations on grey levels: a logical matrix, which
// image_arg() takes, is refused first, with "`arg` must be a numeric matrix
// or [row, column, band] array" and then `logical_tail`.
Image numeric_image_arg(SEXP x, const char* fn, const char* arg, const char* logical_tail = ", not a logical one");

// Band b of an image as doubles: a pointer into a double array, or into
// `scratch` (plane() doubles) where an integer band was converted (NA to NA).
const double* band_doubles(const Image& img, int b, double* scratch);

// Calls progress(done) if `progress` is a function; an R error in it becomes
// a failure.
void report_progress(SEXP progress, int done, Failure& failure);

// A fresh vector of `type` and `n` elements, with huge-page advice for large
// ones before anything is written to them (fewer page faults on first touch).
SEXP alloc_vector(SEXPTYPE type, R_xlen_t n);

// A fresh vector of `type` with the length, dim and dimnames of `like`.
SEXP alloc_like(SEXP like, SEXPTYPE type);

// Runs `body(b, band, failure)` for every band b of `img`, where `band` is
// band b as doubles (converted into an R scratch vector for integer input, so
// no C++ object holds it). Each body call should wrap its C++ work in
// guarded(). Between bands, with no C++ object alive, it calls the R function
// `progress` (NULL for none) with the number of bands done; an error there is
// recorded as a failure, and so is an interrupt. Stops at the first failure.
template <class Body>
void for_each_band(const Image& img, SEXP progress, Failure& failure, Body&& body) {
    double* scratch = img.is_double() ? nullptr : REAL(PROTECT(alloc_vector(REALSXP, img.plane())));
    for (int b = 0; b < img.bands && failure.kind == Failure::none; ++b) {
        body(b, band_doubles(img, b, scratch), failure);
        if (failure.kind == Failure::none) report_progress(progress, b + 1, failure);
        // A band may end before its own check first reads the clock: look
        // between bands too, or a stack of quick bands ignores an interrupt.
        if (failure.kind == Failure::none && b + 1 < img.bands && interrupt_pending()) {
            failure.kind = Failure::interrupt;
        }
    }
    if (scratch) UNPROTECT(1);
}

// A fresh double result shaped like `img` (read as `in`), band b of it
// written by run(band, result_band, check, failure) inside guarded(), with
// an interrupt check that reads the clock every `ticks_per_clock_read` ticks.
// Raises the first failure once every C++ object of the call is gone.
template <class Run>
SEXP each_band_result(SEXP img, const Image& in, SEXP progress, const char* fn,
                      std::int64_t ticks_per_clock_read, Run&& run) {
    SEXP out = PROTECT(alloc_like(img, REALSXP));
    double* const res = REAL(out);
    Failure failure;
    for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
        guarded(f, fn, [&] {
            InterruptCheck check(ticks_per_clock_read);
            run(band, res + in.plane() * b, check, f);
        });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}

// Scalar arguments, checked in C so that the R side can pass them as given.
int int_arg(SEXP x, const char* fn, const char* arg);
double double_arg(SEXP x, const char* fn, const char* arg);
bool logical_arg(SEXP x, const char* fn, const char* arg);
const char* string_arg(SEXP x, const char* fn, const char* arg);

// Gives `x` the names `names`, one for each of its elements.
void set_names(SEXP x, std::initializer_list<const char*> names);

}  // namespace r
}  // namespace vorn

#endif
