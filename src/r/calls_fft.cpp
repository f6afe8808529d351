// The .Call routines of the Fourier-domain functions: fft_filter(),
// centred_spectrum() and the R frequency filters, over FFTW's real-to-complex
// transforms (fft_filter.h). A band stack is one call: the mask goes into
// the half-spectrum layout once, then every band is transformed, multiplied
// and transformed back straight into the result.
#include "core/exact_fp.h"

#include "r/calls.h"
#include "r/glue.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>

#include "fft/fft_filter.h"
#include "fft/frequency_bands.h"

namespace {

using vorn::r::Failure;
using vorn::r::Image;

// Ticks are mask columns, blocks of the transforms (fft_plans.h) and bands,
// none more than a few milliseconds of work; the clock is read every few.
const int kTicksPerClockRead = 4;

// A transform spreads one NaN over the whole result, and an infinite value
// becomes NaN there (Inf - Inf, 0 * Inf), so NA, NaN and Inf are refused
// rather than passed on as an image of NaN.
bool has_non_finite(const double* v, R_xlen_t n) {
    bool found = false;
    for (R_xlen_t i = 0; i < n; ++i) found |= !std::isfinite(v[i]);
    return found;
}

// Filters every band of `img` with the mask that set_mask(filter, tick)
// writes, into one fresh result.
template <class SetMask>
SEXP filter_bands(const Image& in, SEXP progress, const char* fn, SetMask&& set_mask) {
    SEXP out = PROTECT(vorn::r::alloc_like(in.sexp, REALSXP));
    Failure failure;
    if (in.rows > 0 && in.columns > 0) {
        double* const res = REAL(out);
        vorn::r::InterruptCheck check(kTicksPerClockRead);
        const vorn::WorkHook tick = vorn::r::interrupt_hook(check);
        // Made inside the first band's guarded body, so that no R error can
        // jump over it (for_each_band allocates its scratch before); the
        // progress callback between bands runs in a top-level context.
        std::unique_ptr<vorn::SpectralFilter> filter;
        vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
            if (has_non_finite(band, in.plane())) {
                f.set(fn, "`img` must not contain NA, NaN or infinite values.");
                return;
            }
            vorn::r::guarded(f, fn, [&] {
                if (!filter) {
                    filter.reset(new vorn::SpectralFilter(in.rows, in.columns));
                    set_mask(*filter, tick);
                }
                filter->apply(band, res + in.plane() * b, tick);
                tick();
            });
        });
        filter.reset();
    }
    UNPROTECT(1);
    failure.raise();
    return out;
}

double param(SEXP params, R_xlen_t i, const char* fn) {
    const double v = REAL(params)[i];
    if (std::isnan(v)) Rf_errorcall(R_NilValue, "%s(): the filter's radii and offsets must not be NA.", fn);
    return v;
}

}  // namespace

extern "C" SEXP vorn_fft_filter(SEXP img, SEXP mask, SEXP progress) {
    const char* fn = "fft_filter";
    const Image in = vorn::r::numeric_image_arg(img, fn, "img");
    if (TYPEOF(mask) != REALSXP && TYPEOF(mask) != INTSXP) {
        Rf_errorcall(R_NilValue, "%s(): `mask` must be a numeric matrix.", fn);
    }
    SEXP dim = Rf_getAttrib(mask, R_DimSymbol);
    if (Rf_isNull(dim) || LENGTH(dim) != 2) Rf_errorcall(R_NilValue, "%s(): `mask` must be a numeric matrix.", fn);
    if (INTEGER(dim)[0] != in.rows || INTEGER(dim)[1] != in.columns) {
        Rf_errorcall(R_NilValue, "%s(): `mask` must have the dimensions of `img` (%d x %d), not %d x %d.", fn,
                     in.rows, in.columns, INTEGER(dim)[0], INTEGER(dim)[1]);
    }
    // An integer mask becomes doubles here, before any C++ object exists.
    SEXP mask_doubles = PROTECT(TYPEOF(mask) == REALSXP ? mask : Rf_coerceVector(mask, REALSXP));
    const double* m = REAL(mask_doubles);
    if (has_non_finite(m, XLENGTH(mask_doubles))) {
        Rf_errorcall(R_NilValue, "%s(): `mask` must not contain NA, NaN or infinite values.", fn);
    }
    SEXP out = filter_bands(in, progress, fn, [&](vorn::SpectralFilter& filter, const vorn::WorkHook&) {
        filter.set_mask(m);
    });
    UNPROTECT(1);
    return out;
}

extern "C" SEXP vorn_frequency_filter(SEXP img, SEXP kind, SEXP params, SEXP progress) {
    const char* name = vorn::r::string_arg(kind, "frequency_filter", "kind");
    typedef vorn::FrequencyBand::Kind Kind;
    static const struct {
        const char* name;
        Kind kind;
        R_xlen_t n_params;
    } kinds[] = {{"lowpass", Kind::lowpass, 1},   {"highpass", Kind::highpass, 1},
                 {"bandpass", Kind::bandpass, 2}, {"bandstop", Kind::bandstop, 2},
                 {"notch", Kind::notch, -1}};
    const char* fn = nullptr;
    vorn::FrequencyBand band;
    R_xlen_t n_params = 0;
    for (const auto& k : kinds) {
        if (std::strcmp(k.name, name) == 0) {
            fn = k.name;
            band.kind = k.kind;
            n_params = k.n_params;
        }
    }
    if (fn == nullptr) Rf_errorcall(R_NilValue, "frequency_filter(): unknown filter \"%s\".", name);
    if (n_params < 0) {
        // A radius and one or more peaks.
        if (TYPEOF(params) != REALSXP || XLENGTH(params) < 3 || XLENGTH(params) % 2 != 1) {
            Rf_errorcall(R_NilValue, "%s(): the filter takes a radius and pairs of peak frequencies.", fn);
        }
    } else if (TYPEOF(params) != REALSXP || XLENGTH(params) != n_params) {
        Rf_errorcall(R_NilValue, "%s(): the filter takes %d numbers.", fn, static_cast<int>(n_params));
    }
    switch (band.kind) {
    case Kind::lowpass:
    case Kind::highpass:
        band.outer = param(params, 0, fn);
        break;
    case Kind::bandpass:
    case Kind::bandstop:
        band.inner = param(params, 0, fn);
        band.outer = param(params, 1, fn);
        break;
    case Kind::notch:
        band.outer = param(params, 0, fn);
        for (R_xlen_t i = 1; i < XLENGTH(params); ++i) {
            if (!std::isfinite(param(params, i, fn))) {
                Rf_errorcall(R_NilValue, "%s(): the peak frequencies must be finite.", fn);
            }
        }
        band.peaks = REAL(params) + 1;
        band.n_peaks = static_cast<std::size_t>(XLENGTH(params) / 2);
        break;
    }
    return filter_bands(vorn::r::numeric_image_arg(img, fn, "img"), progress, fn,
                        [&](vorn::SpectralFilter& filter, const vorn::WorkHook& tick) { filter.set_mask(band, tick); });
}

extern "C" SEXP vorn_centred_spectrum(SEXP img, SEXP progress) {
    const char* fn = "centred_spectrum";
    const Image in = vorn::r::numeric_image_arg(img, fn, "img");
    SEXP out = PROTECT(vorn::r::alloc_like(img, CPLXSXP));
    // Rcomplex is two doubles, real then imaginary: std::complex<double>'s layout.
    std::complex<double>* const res = reinterpret_cast<std::complex<double>*>(COMPLEX(out));
    Failure failure;
    if (in.rows > 0 && in.columns > 0) {
        vorn::r::InterruptCheck check(kTicksPerClockRead);
        const vorn::WorkHook tick = vorn::r::interrupt_hook(check);
        vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
            if (has_non_finite(band, in.plane())) {
                f.set(fn, "`img` must not contain NA, NaN or infinite values.");
                return;
            }
            vorn::r::guarded(f, fn, [&] {
                vorn::centred_spectrum_core(band, in.rows, in.columns, res + in.plane() * b, tick);
                tick();
            });
        });
    }
    UNPROTECT(1);
    failure.raise();
    return out;
}
