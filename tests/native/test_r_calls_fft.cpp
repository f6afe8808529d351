// The .Call routines of the Fourier-domain functions: their failures, in
// the first band or after the spectral filter exists, buffers that cannot be
// allocated and interrupts, come back as R errors (or R's interrupt) naming
// the function with nothing left behind (repeated, so that the leak checker
// of the sanitizer run sees anything that adds up).
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fft/fft_plans.h"
#include "r/calls.h"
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
        EXPECT_TRUE(mentions(console.errors(), "lowpass(): `img` must not contain NA, NaN or infinite values.")) << console.errors();

        auto spectrum = [&] { vorn_centred_spectrum(stack, R_NilValue); };
        EXPECT_FALSE(at_top_level(spectrum));
        EXPECT_TRUE(mentions(console.errors(), "centred_spectrum(): `img` must not contain NA, NaN or infinite values."));

        auto masked = [&] { vorn_fft_filter(clean, bad_mask, R_NilValue); };
        EXPECT_FALSE(at_top_level(masked));
        EXPECT_TRUE(mentions(console.errors(), "fft_filter(): `mask` must not contain NA, NaN or infinite values."));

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

int buffers_made = 0;
int failing_buffer = 0;
void* failing_fftw_malloc(std::size_t bytes) {
    if (++buffers_made == failing_buffer) return nullptr;
    return fftw_malloc(bytes);
}

// The arguments of one routine, preserved.
struct FftCall {
    const char* fn;
    std::vector<SEXP> args;
};

// Holds no C++ object across the routine, whose R error jumps over it.
SEXP call_routine(const FftCall& c, SEXP img) {
    if (std::strcmp(c.fn, "fft_filter") == 0) return vorn_fft_filter(img, c.args[0], R_NilValue);
    if (std::strcmp(c.fn, "centred_spectrum") == 0) return vorn_centred_spectrum(img, R_NilValue);
    return vorn_frequency_filter(img, c.args[0], c.args[1], R_NilValue);
}

std::vector<FftCall> fft_calls(int rows, int cols) {
    SEXP ones = preserved_image(rows, cols, 0, [](R_xlen_t) { return 1.0; });
    SEXP lowpass = Rf_mkString("lowpass"), radius = Rf_ScalarReal(5.0);
    SEXP notch = Rf_mkString("notch"), peaks = Rf_allocVector(REALSXP, 5);
    const double notch_params[] = {1.0, 3.0, 4.0, 2.5, -7.0};
    for (int i = 0; i < 5; ++i) REAL(peaks)[i] = notch_params[i];
    for (SEXP x : {lowpass, radius, notch, peaks}) R_PreserveObject(x);
    return {{"fft_filter", {ones}}, {"centred_spectrum", {}}, {"lowpass", {lowpass, radius}}, {"notch", {notch, peaks}}};
}

void release_calls(const std::vector<FftCall>& calls) {
    for (const FftCall& c : calls)
        for (SEXP x : c.args) release(x);
}

TEST(FftRoutines, ABufferThatCannotBeHadIsAnErrorOfTheFunction) {
    // Two bands: the second fails after the first one is written. Shapes of
    // the three first passes (fft_plans.h): real plans over blocks of columns,
    // columns in pairs and chirp convolution.
    for (const auto& shape : {std::pair<int, int>{30, 70}, {11, 13}, {89, 3}}) {
        const int rows = shape.first, cols = shape.second;
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        SEXP img = preserved_image(rows, cols, 2, [](R_xlen_t i) { return std::sin(0.3 * i) * 100.0; });
        const std::vector<FftCall> calls = fft_calls(rows, cols);
        for (const FftCall& c : calls) {
            SEXP want = R_NilValue;
            auto good = [&] { want = call_routine(c, img); };
            ASSERT_TRUE(at_top_level(good)) << c.fn;
            R_PreserveObject(want);
            int reported = 0;
            for (failing_buffer = 1;; ++failing_buffer) {
                vorn::fft_release_plans();  // so that the plans' own buffers fail too
                buffers_made = 0;
                vorn::fft_buffer_allocator = failing_fftw_malloc;
                ConsoleCapture console;
                SEXP got = R_NilValue;
                auto call = [&] { got = call_routine(c, img); };
                const bool ok = at_top_level(call);
                vorn::fft_buffer_allocator = fftw_malloc;
                if (ok) {
                    EXPECT_TRUE(R_compute_identical(got, want, 16)) << c.fn << ", buffer " << failing_buffer;
                } else {
                    ++reported;
                    EXPECT_EQ(console.errors(), std::string("Error: ") + c.fn + "(): not enough memory\n")
                        << "buffer " << failing_buffer;
                }
                if (buffers_made < failing_buffer) break;
            }
            EXPECT_GT(reported, 3) << c.fn;
            release(want);
        }
        release_calls(calls);
        release(img);
    }
}

TEST(FftRoutines, AnInterruptStopsALongTransformCleanly) {
    // One band whose mask takes no work (fft_filter's is given): the call
    // stops in its transforms, at their first check.
    const int rows = 1500, cols = 1400;
    SEXP img = preserved_image(rows, cols, 0, [](R_xlen_t i) { return static_cast<double>(i % 251); });
    SEXP small = preserved_image(6, 5, 0, [](R_xlen_t i) { return static_cast<double>(i); });
    const std::vector<FftCall> calls = fft_calls(rows, cols), small_calls = fft_calls(6, 5);
    for (std::size_t k = 0; k < calls.size(); ++k) {
        ConsoleCapture console;
        auto call = [&] { call_routine(calls[k], img); };
        press_ctrl_c();
        EXPECT_FALSE(at_top_level(call)) << calls[k].fn;
        EXPECT_EQ(R_interrupts_pending, 0);
        EXPECT_EQ(console.errors().find("Error"), std::string::npos) << console.errors();
        // R goes on working normally.
        auto again = [&] { call_routine(small_calls[k], small); };
        EXPECT_TRUE(at_top_level(again)) << calls[k].fn;
    }
    release_calls(calls);
    release_calls(small_calls);
    release(img);
    release(small);
}

}  // namespace
