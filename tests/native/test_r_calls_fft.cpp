// The .Call routines of the Fourier-domain functions: their failures, in
// the first band or after the spectral filter exists, come back as R errors
// naming the function with nothing left behind (repeated, so that the leak
// checker of the sanitizer run sees anything that adds up).
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "r_calls.h"
#include "r_calls_support.h"
#include "r_console.h"

namespace {

bool mentions(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

TEST(FftRoutines, FailuresAreRErrorsNamingTheFunction) {
    SEXP stack = preserved_image(16, 15, 3, [](R_xlen_t i) { return i == 16 * 15 * 2 + 7 ? NAN : std::sin(i * 0.1); });
    SEXP clean = preserved_image(16, 15, 3, [](R_xlen_t i) { return std::cos(i * 0.3); });
    SEXP mask = preserved_image(16, 15, 0, [](R_xlen_t i) { return i % 3 ? 1.0 : 0.5; });
    SEXP bad_mask = preserved_image(16, 15, 0, [](R_xlen_t i) { return i == 4 ? NA_REAL : 1.0; });
    SEXP lowpass = Rf_mkString("lowpass");
    R_PreserveObject(lowpass);
    SEXP radius = Rf_ScalarReal(3.0);
    R_PreserveObject(radius);
    SEXP stop = Rf_findFun(Rf_install("stop"), R_BaseEnv);
    for (int round = 0; round < 20; ++round) {
        ConsoleCapture console;
        // NaN in the third band: the filter was made for the first one.
        auto nan_late = [&] { vorn_frequency_filter(stack, lowpass, radius, R_NilValue); };
        EXPECT_FALSE(at_top_level(nan_late));
        EXPECT_TRUE(mentions(console.errors(), "lowpass(): `img` must not contain NA or NaN.")) << console.errors();

        auto spectrum = [&] { vorn_centred_spectrum(stack, R_NilValue); };
        EXPECT_FALSE(at_top_level(spectrum));
        EXPECT_TRUE(mentions(console.errors(), "centred_spectrum(): `img` must not contain NA or NaN."));

        auto masked = [&] { vorn_fft_filter(clean, bad_mask, R_NilValue); };
        EXPECT_FALSE(at_top_level(masked));
        EXPECT_TRUE(mentions(console.errors(), "fft_filter(): `mask` must not contain NA or NaN."));

        // A progress callback that fails after the first band.
        auto progress = [&] { vorn_fft_filter(clean, mask, stop); };
        EXPECT_FALSE(at_top_level(progress));
        EXPECT_TRUE(mentions(console.errors(), "progress(): the progress callback failed"));

        SEXP result = R_NilValue;
        auto good = [&] { result = vorn_fft_filter(clean, mask, R_NilValue); };
        EXPECT_TRUE(at_top_level(good));
        EXPECT_EQ(XLENGTH(result), 16 * 15 * 3);
    }
    for (SEXP x : {stack, clean, mask, bad_mask, lowpass, radius}) release(x);
}

}  // namespace
