// The .Call routines of the masks and the core's work hook: failures and
// interrupts come back as R errors with nothing left behind (run these
// under the sanitizers too), and a hook that throws stops the core cleanly.
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface.h"
#include "r/calls.h"
#include "r_console.h"

// R's flag for a pending user interrupt (Ctrl-C sets it).
extern "C" int R_interrupts_pending;

namespace {

// Runs `body` as R runs a top-level call: an R error or an interrupt ends
// it, and the result is false.
template <class Body>
bool at_top_level(Body& body) {
    return R_ToplevelExec([](void* p) { (*static_cast<Body*>(p))(); }, &body) == TRUE;
}

SEXP matrix_of(int rows, int columns, double value) {
    SEXP m = Rf_allocMatrix(REALSXP, rows, columns);
    for (R_xlen_t i = 0; i < XLENGTH(m); ++i) REAL(m)[i] = value;
    return m;
}

struct ThrowAfter {
    int ticks_left;
    int ticks = 0;
};

void count_and_throw(void* context) {
    ThrowAfter& t = *static_cast<ThrowAfter*>(context);
    ++t.ticks;
    if (--t.ticks_left < 0) throw std::runtime_error("stop");
}

}  // namespace

TEST(WorkHook, EveryOperationTicksAndStopsWhenTheHookThrows) {
    const int x = 40, y = 30;
    const std::vector<double> img(x * y, 2.0);
    const int params[] = {3, 5, 2};
    const FilterOperation operations[] = {
        applyLowPass, applyHighPass, applyBandPass, applySmooth5, applyXSymmetricBandPass,
        applyYSymmetricBandPass, applyOrigSymmetricBandPass};
    for (FilterOperation operation : operations) {
        ThrowAfter counter{1 << 30};
        const vorn::WorkHook counting{count_and_throw, &counter};
        std::vector<double> res(img.size(), -7.0);
        filterImage(img.data(), x, y, res.data(), params, operation, &counting);
        // The copy of the image, one tick a column, and the operation's own.
        EXPECT_GT(counter.ticks, x);
        // The hook changes nothing in the result.
        std::vector<double> plain(img.size(), -7.0);
        filterImage(img.data(), x, y, plain.data(), params, operation, nullptr);
        EXPECT_EQ(res, plain);
        // Stopped part-way at every stage: res is never written.
        for (int stop : {0, x - 1, x, x + 5, counter.ticks - 1}) {
            ThrowAfter stopper{stop};
            const vorn::WorkHook throwing{count_and_throw, &stopper};
            std::vector<double> untouched(img.size(), -7.0);
            EXPECT_THROW(filterImage(img.data(), x, y, untouched.data(), params, operation, &throwing),
                         std::runtime_error);
            EXPECT_EQ(untouched, std::vector<double>(img.size(), -7.0)) << stop;
        }
    }
}

TEST(WorkHook, CopyReportsNaNAndANullImageIsZero) {
    std::vector<double> img(36, 1.0);
    std::vector<double> res(36);
    EXPECT_FALSE(filterImage(img.data(), 6, 6, res.data(), nullptr, applyRemoveGlobalIllumination, nullptr));
    img[20] = std::nan("");
    EXPECT_TRUE(filterImage(img.data(), 6, 6, res.data(), nullptr, applyRemoveGlobalIllumination, nullptr));
    // No image: the core works on zeros.
    EXPECT_FALSE(filterImage(nullptr, 6, 6, res.data(), nullptr, applyRemoveGlobalIllumination, nullptr));
    EXPECT_EQ(res, std::vector<double>(36, 0.0));
}

TEST(MaskRoutines, ErrorsComeBackAsRErrorsNamingTheFunction) {
    // Repeated so that anything left behind on the error paths adds up
    // (the leak checker reports it at exit).
    for (int round = 0; round < 20; ++round) {
        ConsoleCapture console;
        // A progress callback that fails stops a stack between bands.
        SEXP stack = PROTECT(Rf_alloc3DArray(REALSXP, 6, 6, 3));
        for (int i = 0; i < 108; ++i) REAL(stack)[i] = i;
        SEXP stop = PROTECT(Rf_findFun(Rf_install("stop"), R_BaseEnv));
        auto remove = [&] { vorn_remove_dc(stack, stop); };
        EXPECT_FALSE(at_top_level(remove));
        EXPECT_NE(console.errors().find("progress(): the progress callback failed"), std::string::npos);

        SEXP dims = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(dims)[0] = 16;
        INTEGER(dims)[1] = 16;
        SEXP negative = PROTECT(Rf_ScalarInteger(-2));
        auto mask = [&] { vorn_lowpass_mask(dims, negative); };
        EXPECT_FALSE(at_top_level(mask));
        EXPECT_NE(console.errors().find("lowpass_mask(): `radius` must be a single whole number >= 0"),
                  std::string::npos);

        SEXP radius = PROTECT(Rf_ScalarInteger(4));
        SEXP result = R_NilValue;
        auto good = [&] { result = vorn_bandpass_mask(dims, radius, radius); };
        EXPECT_TRUE(at_top_level(good));
        EXPECT_EQ(XLENGTH(result), 256);
        UNPROTECT(5);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

long long address_space() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    }
    return -1;
}

}  // namespace

// The address-space limit cannot work under AddressSanitizer's shadow
// memory, so this runs in the plain build only.
TEST(MaskRoutinesDeathTest, ExhaustedMemoryIsAnRErrorOfTheFunction) {
    // The R result fits the budget (32 MiB); the core's matrices do not.
    EXPECT_EXIT(
        {
            ConsoleCapture console;
            SEXP dims = PROTECT(Rf_allocVector(INTSXP, 2));
            INTEGER(dims)[0] = 2048;
            INTEGER(dims)[1] = 2048;
            SEXP radius = PROTECT(Rf_ScalarInteger(100));
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(address_space() + (48LL << 20));
            setrlimit(RLIMIT_AS, &limit);
            auto mask = [&] { vorn_highpass_mask(dims, radius); };
            const bool ok = at_top_level(mask);
            const bool reported =
                console.errors().find("highpass_mask(): not enough memory") != std::string::npos;
            _exit(!ok && reported ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif
