// The neighbourhood filters' .Call routines where R cannot make them fail:
// working storage that cannot be allocated becomes an R error of the R
// function, raised with nothing of the call left behind; an interrupt stops
// a long call or a stack of quick bands, and R goes on working.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#define R_NO_REMAP
#include <Rinternals.h>

#include "core/scratch.h"
#include "failing_calloc.h"
#include "r/calls.h"
#include "r_calls_support.h"
#include "r_console.h"

using namespace failure_test;

namespace {

// The arguments of vorn_window_stat() after the image and the statistic.
struct StatArgs {
    SEXP size, centre, na_rm, border, value;
};

StatArgs preserved_args(int size, const char* border) {
    StatArgs a{Rf_ScalarInteger(size), Rf_ScalarLogical(TRUE), Rf_ScalarLogical(FALSE), Rf_mkString(border),
               Rf_ScalarReal(1.0)};
    for (SEXP x : {a.size, a.centre, a.na_rm, a.border, a.value}) R_PreserveObject(x);
    return a;
}

void release_args(const StatArgs& a) {
    for (SEXP x : {a.size, a.centre, a.na_rm, a.border, a.value}) release(x);
}

}  // namespace

TEST(FilterCalls, AFailedAllocationOfTheMedianIsAnErrorOfMedianFilter) {
    // Whole levels (8-bit keys), continuous values, and -0.0 (the reference
    // filter's column copy for the native rank, the windows done again for
    // the median): each allocates differently.
    const StatArgs args = preserved_args(5, "frame");
    for (const char* rank : {"median", "median_upper"}) {
        SEXP stat = Rf_mkString(rank);
        R_PreserveObject(stat);
        for (int content = 0; content < 3; ++content) {
            SEXP img = preserved_image(40, 36, 0, [content](R_xlen_t i) {
                return content == 0 ? static_cast<double>(i % 256)
                                    : (content == 1 ? i * 0.37 - 100.0 : (i % 7 == 0 ? -0.0 : static_cast<double>(i)));
            });
            auto call = [&] {
                vorn_window_stat(img, stat, args.size, args.centre, args.na_rm, args.border, args.value, R_NilValue);
            };
            int reported = 0;
            for (fail_at = 1;; ++fail_at) {
                allocations = 0;
                vorn::scratch_allocator = failing_calloc;
                ConsoleCapture console;
                const bool ok = at_top_level(call);
                vorn::scratch_allocator = std::calloc;
                if (!ok) {
                    ++reported;
                    EXPECT_EQ(console.errors(), "Error: median_filter(): not enough memory\n")
                        << rank << ", " << content << ", allocation " << fail_at;
                }
                if (allocations < fail_at) break;
            }
            EXPECT_GT(reported, 0) << rank << ", " << content;
            release(img);
        }
        release(stat);
    }
    release_args(args);
}

TEST(FilterCalls, CtrlCStopsAStackOfQuickBands) {
    // 400 bands of 4 x 4: each ends long before its own check reads the clock.
    SEXP img = preserved_image(4, 4, 400, [](R_xlen_t i) { return 0.5 * static_cast<double>(i); });
    SEXP args[] = {Rf_mkString("min"), Rf_ScalarInteger(3), Rf_ScalarLogical(TRUE), Rf_ScalarLogical(FALSE),
                   Rf_mkString("replicate"), Rf_ScalarReal(0.0)};
    for (SEXP a : args) R_PreserveObject(a);
    ConsoleCapture console;
    auto call = [&] { vorn_window_stat(img, args[0], args[1], args[2], args[3], args[4], args[5], R_NilValue); };
    press_ctrl_c();
    EXPECT_FALSE(at_top_level(call));
    EXPECT_EQ(console.errors().find("Error"), std::string::npos) << console.errors();
    EXPECT_TRUE(at_top_level(call));  // the interrupt is spent
    for (SEXP a : args) release(a);
    release(img);
}

TEST(FilterCalls, AnInterruptStopsALongSmooth5Cleanly) {
    // About a second of work, or much more under the sanitizers; the check
    // comes after 0.1 s.
    SEXP img = preserved_image(3000, 3000, 0, [](R_xlen_t) { return 1.0; });
    SEXP small = preserved_image(5, 5, 0, [](R_xlen_t i) { return static_cast<double>(i); });
    SEXP kernel = Rf_mkString("smooth5"), border = Rf_mkString("replicate"), value = Rf_ScalarReal(0.0);
    for (SEXP a : {kernel, border, value}) R_PreserveObject(a);
    auto smooth = [&] { vorn_window_kernel(img, kernel, border, value, R_NilValue); };
    press_ctrl_c();
    EXPECT_FALSE(at_top_level(smooth));
    EXPECT_EQ(R_interrupts_pending, 0);
    // R goes on working normally.
    auto again = [&] { vorn_window_kernel(small, kernel, border, value, R_NilValue); };
    EXPECT_TRUE(at_top_level(again));
    for (SEXP a : {kernel, border, value, img, small}) release(a);
}

TEST(FilterCalls, ErrorsComeBackAsRErrorsNamingTheFunction) {
    // Repeated so that anything left behind on the error paths adds up
    // (the leak checker reports it at exit).
    SEXP img = preserved_image(8, 8, 0, [](R_xlen_t i) { return i == 9 ? NA_REAL : 1.0; });
    SEXP kernel = Rf_mkString("smooth5"), wrap = Rf_mkString("wrap"), value = Rf_ScalarReal(0.0);
    for (SEXP a : {kernel, wrap, value}) R_PreserveObject(a);
    const StatArgs even = preserved_args(4, "replicate");
    SEXP median = Rf_mkString("median");
    R_PreserveObject(median);
    for (int round = 0; round < 20; ++round) {
        ConsoleCapture console;
        auto smooth = [&] { vorn_window_kernel(img, kernel, wrap, value, R_NilValue); };
        EXPECT_FALSE(at_top_level(smooth));
        EXPECT_NE(console.errors().find("smooth5(): `border` \"wrap\" is not one of its choices."), std::string::npos)
            << console.errors();
        auto filter = [&] {
            vorn_window_stat(img, median, even.size, even.centre, even.na_rm, even.border, even.value, R_NilValue);
        };
        EXPECT_FALSE(at_top_level(filter));
        EXPECT_NE(console.errors().find("median_filter(): the window size must be odd and at least 3"),
                  std::string::npos)
            << console.errors();
    }
    release_args(even);
    for (SEXP a : {kernel, wrap, value, img, median}) release(a);
}
