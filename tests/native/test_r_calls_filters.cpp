// The filters' .Call routines where R cannot make them fail: working storage
// that cannot be allocated becomes an R error of the R function, raised with
// nothing of the call left behind.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#define R_NO_REMAP
#include <Rinternals.h>

#include "core/scratch.h"
#include "median/median.h"
#include "r_calls.h"
#include "r_calls_support.h"
#include "r_console.h"

namespace {

int allocations = 0;
int fail_at = 0;
void* failing_calloc(size_t count, size_t size) {
    if (++allocations == fail_at) return nullptr;
    return std::calloc(count, size);
}

struct MedianCall {
    SEXP img;
    SEXP size;
};

void call_median(void* data) {
    const MedianCall* call = static_cast<const MedianCall*>(data);
    vorn_median_filter(call->img, call->size, R_NilValue);
}

}  // namespace

TEST(FilterCalls, AFailedAllocationOfTheMedianIsAnErrorOfMedianFilter) {
    // Whole levels (8-bit keys), continuous values, and -0.0 (the column
    // copy of the reference filter): each allocates differently.
    for (int content = 0; content < 3; ++content) {
        SEXP img = PROTECT(Rf_allocMatrix(REALSXP, 40, 36));
        double* v = REAL(img);
        for (int i = 0; i < 40 * 36; ++i) {
            v[i] = content == 0 ? i % 256 : (content == 1 ? i * 0.37 - 100.0 : (i % 7 == 0 ? -0.0 : i));
        }
        SEXP size = PROTECT(Rf_ScalarInteger(5));
        MedianCall call{img, size};
        int reported = 0;
        for (fail_at = 1;; ++fail_at) {
            allocations = 0;
            vorn::scratch_allocator = failing_calloc;
            ConsoleCapture console;
            const bool ok = R_ToplevelExec(call_median, &call) == TRUE;
            vorn::scratch_allocator = std::calloc;
            if (!ok) {
                ++reported;
                EXPECT_EQ(console.errors(),
                          "Error: median_filter(): not enough memory for the working storage.\n")
                    << content << ", allocation " << fail_at;
            }
            if (allocations < fail_at) break;
        }
        EXPECT_GT(reported, 0) << content;
        UNPROTECT(2);
    }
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
