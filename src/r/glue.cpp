/*
 * Moves data between R's vectors and the native loops, and carries failures back to R. Argument
 * checkers either return a plain C++ value or leave through an R error, which is a long jump that
 * runs no destructors, so they belong before any C++ object is built. Once a routine is running,
 * interrupts and callback errors are instead stored in a Failure, and its raise() comes last.
 * Vectors made here come back unprotected, so the caller must PROTECT each before R allocates
 * again.
 */
#include "r/glue.h"

#include <cmath>

#include <chrono>
#include <climits>
#include <cstring>

#include <R_ext/Utils.h>

#include "core/huge_pages.h"

// Declared by R for front ends; re-raising the interrupt that the top-level
// check consumed keeps Ctrl-C an interrupt condition rather than an error.
extern "C" void Rf_onintr(void);

namespace vorn {
namespace r {

namespace {

void check_interrupt_at_top_level(void*) { R_CheckUserInterrupt(); }

// Steady clock: a change of the system time can neither stall the polls nor bunch them.
double seconds_now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace

// Returns normally when nothing was recorded; otherwise control jumps into R, so the caller must
// have balanced its PROTECTs first.
void Failure::raise() const {
    if (kind == interrupt) {
        Rf_onintr();
        Rf_errorcall(R_NilValue, "interrupted");  // not reached where R handles the interrupt
    }
    // The text goes through "%s" so that a percent sign in an exception's message is printed, not
    // read as a format.
    if (kind == error) Rf_errorcall(R_NilValue, "%s", message);
}

// R_ToplevelExec returns FALSE when the check jumped out of it, which is how a pending interrupt
// shows. That jump uses the interrupt up, so a caller that gets true must record it or it is lost.
bool interrupt_pending() { return R_ToplevelExec(check_interrupt_at_top_level, nullptr) == FALSE; }

// The first poll looks at once, so a Ctrl-C pressed as a call starts stops it
// after its first chunk of work, however fast the machine; later polls come
// at most every 0.1 s.
InterruptCheck::InterruptCheck(std::int64_t stride)
    : stride_(stride < 1 ? 1 : stride), last_(seconds_now() - 1.0) {}

void InterruptCheck::poll() {
    // Reset before the early return, so the clock is next read after another full stride and not
    // on every following tick.
    count_ = 0;
    const double now = seconds_now();
    if (now - last_ < 0.1) return;
    last_ = now;
    if (interrupt_pending()) throw Interrupted();
}

void report_progress(SEXP progress, int done, Failure& failure) {
    if (!Rf_isFunction(progress)) return;
    SEXP call = PROTECT(Rf_lang2(progress, PROTECT(Rf_ScalarInteger(done))));
    int error = 0;
    // The try form stops an R error from jumping over the caller's frames; it only sets the flag.
    R_tryEvalSilent(call, R_GlobalEnv, &error);
    UNPROTECT(2);
    if (error) failure.set("progress", "the progress callback failed");
}

Image image_arg(SEXP x, const char* fn, const char* arg, bool allow_stack) {
    const char* const shapes = allow_stack ? "a numeric matrix or [row, column, band] array" : "a numeric matrix";
    // A factor is stored as INTSXP and would pass the type test below, hence its own check first.
    const SEXPTYPE type = TYPEOF(x);
    // A factor's integer codes are no grey levels.
    if (Rf_isFactor(x)) Rf_errorcall(R_NilValue, "%s(): `%s` must be %s, not a factor.", fn, arg, shapes);
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    const int rank = Rf_isNull(dim) ? 0 : LENGTH(dim);
    if (type == NILSXP) Rf_errorcall(R_NilValue, "%s(): `%s` must be %s, not NULL.", fn, arg, shapes);
    if (type != REALSXP && type != INTSXP && type != LGLSXP) {
        const char* kind = Rf_type2char(type);
        const bool vowel = std::strchr("aeiou", kind[0]) != nullptr;
        Rf_errorcall(R_NilValue, "%s(): `%s` must be %s, not %s %s %s.", fn, arg, shapes, vowel ? "an" : "a", kind,
                     rank == 2 ? "matrix" : rank > 2 ? "array" : "vector");
    }
    if (rank == 0) {
        // A vector of k * k values is most likely an image that lost its dim
        // on the way in: say how to shape it.
        const R_xlen_t n = XLENGTH(x);
        // Rounding then squaring back tests for a perfect square: 16 values give k = 4 and the
        // hint, 12 give k = 3 and 9 != 12, so the plain message. Fewer than 4 values are not taken
        // for an image.
        const long long k = std::llround(std::sqrt(static_cast<double>(n)));
        if (n >= 4 && k * k == n) {
            Rf_errorcall(R_NilValue,
                         "%s(): `%s` must be %s, not a vector of %lld values. If it is a flattened %lld x %lld "
                         "image, pass matrix(%s, %lld) (from terra: as.matrix(r, wide = TRUE)).",
                         fn, arg, shapes, static_cast<long long>(n), k, k, arg, k);
        }
        Rf_errorcall(R_NilValue, "%s(): `%s` must be %s, not a vector.", fn, arg, shapes);
    }
    if (rank == 1) Rf_errorcall(R_NilValue, "%s(): `%s` must be %s, not a 1-d array.", fn, arg, shapes);
    if (rank != 2 && !(allow_stack && rank == 3)) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be %s, not an array of %d dimensions.", fn, arg, shapes, rank);
    }
    const int* d = INTEGER(dim);
    Image img{x, d[0], d[1], rank == 3 ? d[2] : 1};
    // plane() multiplies in R_xlen_t, so 50000 x 50000 gives 2500000000 and is refused here
    // instead of wrapping round in int.
    if (img.plane() > INT_MAX) {
        Rf_errorcall(R_NilValue, "%s(): `%s` has too many pixels per band (at most %d).", fn, arg, INT_MAX);
    }
    return img;
}

Image numeric_image_arg(SEXP x, const char* fn, const char* arg, const char* logical_tail) {
    if (TYPEOF(x) == LGLSXP) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be a numeric matrix or [row, column, band] array%s.", fn, arg,
                     logical_tail);
    }
    return image_arg(x, fn, arg);
}

const double* band_doubles(const Image& img, int b, double* scratch) {
    // Bands lie one after another: with 3 x 4 pixels, band 2 (counted from 0) starts at element
    // 24. The offset is R_xlen_t because a whole stack may exceed the int range even though one
    // band cannot.
    const R_xlen_t n = img.plane(), offset = n * b;
    if (TYPEOF(img.sexp) == REALSXP) return REAL(img.sexp) + offset;
    const int* values = TYPEOF(img.sexp) == INTSXP ? INTEGER(img.sexp) : LOGICAL(img.sexp);
    values += offset;
    // R's integer and logical NA are both INT_MIN, so one test serves both; a plain conversion
    // would turn NA into -2147483648.
    for (R_xlen_t i = 0; i < n; ++i) scratch[i] = values[i] == NA_INTEGER ? NA_REAL : values[i];
    return scratch;
}

SEXP alloc_vector(SEXPTYPE type, R_xlen_t n) {
    SEXP out = Rf_allocVector(type, n);
    if (type == REALSXP) advise_huge_pages(REAL(out), static_cast<std::size_t>(n) * sizeof(double));
    if (type == INTSXP) advise_huge_pages(INTEGER(out), static_cast<std::size_t>(n) * sizeof(int));
    if (type == LGLSXP) advise_huge_pages(LOGICAL(out), static_cast<std::size_t>(n) * sizeof(int));
    if (type == CPLXSXP) advise_huge_pages(COMPLEX(out), static_cast<std::size_t>(n) * sizeof(Rcomplex));
    return out;
}

SEXP alloc_like(SEXP like, SEXPTYPE type) {
    SEXP out = PROTECT(alloc_vector(type, XLENGTH(like)));
    // The dim must be set before the dimnames, which R refuses on a vector without one. Attributes
    // that `like` lacks come back as NULL and leave none on the result.
    Rf_setAttrib(out, R_DimSymbol, Rf_getAttrib(like, R_DimSymbol));
    Rf_setAttrib(out, R_DimNamesSymbol, Rf_getAttrib(like, R_DimNamesSymbol));
    // A scene's map goes with its pixels, as read_lan() attached it.
    static SEXP const map_info = Rf_install("map_info");
    static SEXP const lan_header = Rf_install("lan_header");
    Rf_setAttrib(out, map_info, Rf_getAttrib(like, map_info));
    Rf_setAttrib(out, lan_header, Rf_getAttrib(like, lan_header));
    UNPROTECT(1);
    return out;
}

int int_arg(SEXP x, const char* fn, const char* arg) {
    if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || XLENGTH(x) != 1) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be a single whole number.", fn, arg);
    }
    if (TYPEOF(x) == INTSXP) {
        if (INTEGER(x)[0] == NA_INTEGER) Rf_errorcall(R_NilValue, "%s(): `%s` must not be NA.", fn, arg);
        return INTEGER(x)[0];
    }
    const double v = REAL(x)[0];
    // The negated range test also catches NaN and NA, and it shields the cast, which is undefined
    // outside the int range. The second test refuses fractions: 2.5 casts to 2 and differs.
    if (!(v >= INT_MIN && v <= INT_MAX) || v != static_cast<double>(static_cast<int>(v))) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be a single whole number within the int range.", fn, arg);
    }
    return static_cast<int>(v);
}

double double_arg(SEXP x, const char* fn, const char* arg) {
    if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || XLENGTH(x) != 1) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be a single number.", fn, arg);
    }
    if (TYPEOF(x) == INTSXP) {
        if (INTEGER(x)[0] == NA_INTEGER) Rf_errorcall(R_NilValue, "%s(): `%s` must not be NA.", fn, arg);
        return INTEGER(x)[0];
    }
    return REAL(x)[0];
}

bool logical_arg(SEXP x, const char* fn, const char* arg) {
    // The length is tested before the element is read. NA must be refused here because it is a
    // nonzero int and would otherwise count as TRUE.
    if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be TRUE or FALSE.", fn, arg);
    }
    return LOGICAL(x)[0] != 0;
}

const char* string_arg(SEXP x, const char* fn, const char* arg) {
    if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be a single string.", fn, arg);
    }
    // The characters belong to R: never free them, and don't keep the pointer beyond the .Call.
    return Rf_translateChar(STRING_ELT(x, 0));
}

void set_names(SEXP x, std::initializer_list<const char*> names) {
    // Protected because each Rf_mkChar may trigger a collection; `x` must already be protected by
    // the caller for the same reason.
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(names.size())));
    R_xlen_t i = 0;
    for (const char* name : names) SET_STRING_ELT(out, i++, Rf_mkChar(name));
    Rf_setAttrib(x, R_NamesSymbol, out);
    UNPROTECT(1);
}

}  // namespace r
}  // namespace vorn
