// The neighbourhood filters' .Call routines where R cannot make them fail:
// working storage that cannot be allocated becomes an R error of the R
// function, raised with nothing of the call left behind; an interrupt stops
// a long call or a stack of quick bands, and R goes on working.
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <string>

#include <gtest/gtest.h>

#define R_NO_REMAP
#include <Rinternals.h>

#include "core/scratch.h"
#include "core/threads.h"
#include "failing_calloc.h"
#include "r/calls.h"
#include "r_calls_support.h"
#include "r_console.h"

using namespace failure_test;

namespace {

// A preserved description of a window operation, as R/operations.R makes one.
SEXP preserved_operation(std::initializer_list<std::pair<const char*, SEXP>> fields) {
    SEXP op = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(fields.size())));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(fields.size())));
    R_xlen_t i = 0;
    for (const auto& f : fields) {
        SET_VECTOR_ELT(op, i, f.second);
        SET_STRING_ELT(names, i++, Rf_mkChar(f.first));
    }
    Rf_setAttrib(op, R_NamesSymbol, names);
    R_PreserveObject(op);
    UNPROTECT(2);
    return op;
}

SEXP stat_operation(const char* stat, int size, const char* border, double value = 1.0) {
    return preserved_operation({{"op", Rf_mkString("stat")},
                                {"stat", Rf_mkString(stat)},
                                {"size", Rf_ScalarInteger(size)},
                                {"centre", Rf_ScalarLogical(TRUE)},
                                {"na_rm", Rf_ScalarLogical(FALSE)},
                                {"border", Rf_mkString(border)},
                                {"value", Rf_ScalarReal(value)}});
}

SEXP kernel_operation(const char* kernel, const char* border) {
    return preserved_operation({{"op", Rf_mkString("kernel")},
                                {"kernel", Rf_mkString(kernel)},
                                {"border", Rf_mkString(border)},
                                {"value", Rf_ScalarReal(0.0)}});
}

}  // namespace

TEST(FilterCalls, AFailedAllocationOfTheMedianIsAnErrorOfMedianFilter) {
    // Whole levels (8-bit keys), continuous values, and -0.0 (the reference
    // filter's column copy for the native rank, the windows done again for
    // the median): each allocates differently.
    for (const char* rank : {"median", "median_upper"}) {
        SEXP op = stat_operation(rank, 5, "frame");
        for (int content = 0; content < 3; ++content) {
            SEXP img = preserved_image(40, 36, 0, [content](R_xlen_t i) {
                return content == 0 ? static_cast<double>(i % 256)
                                    : (content == 1 ? i * 0.37 - 100.0 : (i % 7 == 0 ? -0.0 : static_cast<double>(i)));
            });
            auto call = [&] { vorn_window_apply(img, op, R_NilValue); };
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
        release(op);
    }
}

TEST(FilterCalls, AFailedAllocationInAThreadIsAnErrorOfTheFunction) {
    // Many blocks of columns, each drawing its strips in its own thread.
    const int before = vorn::requested_threads();
    vorn::set_thread_count(4);
    SEXP img = preserved_image(30, 4000, 2, [](R_xlen_t i) { return static_cast<double>(i % 97); });
    for (const char* kernel : {"laplacian", "sobel_v", "smooth5"}) {
        SEXP op = kernel_operation(kernel, "reflect");
        auto call = [&] { vorn_window_apply(img, op, R_NilValue); };
        const std::string fn = std::string(kernel) == "sobel_v" ? "sobel" : kernel;
        int reported = 0;
        // Failing one allocation in many covers blocks on every thread.
        for (fail_at = 1;; fail_at += 7) {
            allocations = 0;
            vorn::scratch_allocator = failing_calloc;
            ConsoleCapture console;
            const bool ok = at_top_level(call);
            vorn::scratch_allocator = std::calloc;
            if (allocations < fail_at) {
                EXPECT_TRUE(ok) << kernel;
                break;
            }
            EXPECT_FALSE(ok) << kernel << ", allocation " << fail_at;
            if (!ok) ++reported;
            EXPECT_EQ(console.errors(), "Error: " + fn + "(): not enough memory\n") << kernel << ", allocation " << fail_at;
        }
        EXPECT_GT(reported, 5) << kernel;
        release(op);
    }
    release(img);
    vorn::set_thread_count(before);
}

TEST(FilterCalls, CtrlCStopsAStackOfQuickBands) {
    // 400 bands of 4 x 4: each ends long before its own check reads the clock.
    SEXP img = preserved_image(4, 4, 400, [](R_xlen_t i) { return 0.5 * static_cast<double>(i); });
    SEXP op = stat_operation("min", 3, "replicate", 0.0);
    ConsoleCapture console;
    auto call = [&] { vorn_window_apply(img, op, R_NilValue); };
    press_ctrl_c();
    EXPECT_FALSE(at_top_level(call));
    EXPECT_EQ(console.errors().find("Error"), std::string::npos) << console.errors();
    EXPECT_TRUE(at_top_level(call));  // the interrupt is spent
    release(op);
    release(img);
}

TEST(FilterCalls, AnInterruptStopsALongSmooth5Cleanly) {
    // About a second of work, or much more under the sanitizers; the check
    // comes after 0.1 s.
    SEXP img = preserved_image(3000, 3000, 0, [](R_xlen_t) { return 1.0; });
    SEXP small = preserved_image(5, 5, 0, [](R_xlen_t i) { return static_cast<double>(i); });
    SEXP op = kernel_operation("smooth5", "replicate");
    auto smooth = [&] { vorn_window_apply(img, op, R_NilValue); };
    press_ctrl_c();
    EXPECT_FALSE(at_top_level(smooth));
    EXPECT_EQ(R_interrupts_pending, 0);
    // R goes on working normally.
    auto again = [&] { vorn_window_apply(small, op, R_NilValue); };
    EXPECT_TRUE(at_top_level(again));
    for (SEXP a : {op, img, small}) release(a);
}

TEST(FilterCalls, ErrorsComeBackAsRErrorsNamingTheFunction) {
    // Repeated so that anything left behind on the error paths adds up
    // (the leak checker reports it at exit).
    SEXP img = preserved_image(8, 8, 0, [](R_xlen_t i) { return i == 9 ? NA_REAL : 1.0; });
    SEXP wrap = kernel_operation("smooth5", "wrap");
    SEXP even = stat_operation("median", 4, "replicate");
    for (int round = 0; round < 20; ++round) {
        ConsoleCapture console;
        auto smooth = [&] { vorn_window_apply(img, wrap, R_NilValue); };
        EXPECT_FALSE(at_top_level(smooth));
        EXPECT_NE(console.errors().find("smooth5(): `border` \"wrap\" is not one of its choices."), std::string::npos)
            << console.errors();
        auto filter = [&] { vorn_window_apply(img, even, R_NilValue); };
        EXPECT_FALSE(at_top_level(filter));
        EXPECT_NE(console.errors().find("median_filter(): the window size must be odd and at least 3"),
                  std::string::npos)
            << console.errors();
    }
    for (SEXP a : {wrap, even, img}) release(a);
}
