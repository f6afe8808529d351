#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface.h"
#include "r_console.h"

namespace {

// One entry point, called through untyped argument slots so that a table
// can name each parameter, null it and expect its check.
struct Entry {
    const char* name;
    std::vector<const char*> params;
    void (*call)(void* const* args);
};

#define D(k) static_cast<double*>(args[k])
#define I(k) static_cast<int*>(args[k])
const Entry kEntries[] = {
    {"getLowPass", {"img", "x", "y", "radius", "res"},
     [](void* const* args) { getLowPass(D(0), I(1), I(2), I(3), D(4)); }},
    {"getHighPass", {"img", "x", "y", "radius", "res"},
     [](void* const* args) { getHighPass(D(0), I(1), I(2), I(3), D(4)); }},
    {"getBandPass", {"img", "x", "y", "l_radius", "h_radius", "res"},
     [](void* const* args) { getBandPass(D(0), I(1), I(2), I(3), I(4), D(5)); }},
    {"smooth5", {"img", "x", "y", "res"},
     [](void* const* args) { smooth5(D(0), I(1), I(2), D(3)); }},
    {"getXSymmetricBandPass", {"img", "x", "y", "xdist", "ycoord", "radius", "res"},
     [](void* const* args) { getXSymmetricBandPass(D(0), I(1), I(2), I(3), I(4), I(5), D(6)); }},
    {"getYSymmetricBandPass", {"img", "x", "y", "xcoord", "ydist", "radius", "res"},
     [](void* const* args) { getYSymmetricBandPass(D(0), I(1), I(2), I(3), I(4), I(5), D(6)); }},
    {"getOrigSymmetricBandPass", {"img", "x", "y", "dist", "radius", "res"},
     [](void* const* args) { getOrigSymmetricBandPass(D(0), I(1), I(2), I(3), I(4), D(5)); }},
    {"removeGlobalIllumination", {"img", "x", "y", "res"},
     [](void* const* args) { removeGlobalIllumination(D(0), I(1), I(2), D(3)); }},
};
#undef D
#undef I

// Argument slots for an x-column, y-row image: img, the extents, the int
// parameters in order, res last.
struct Call {
    std::vector<double> img, res;
    std::vector<int> ints;
    std::vector<void*> args;

    Call(const Entry& e, int x, int y, std::vector<int> params, double fill = -7.0)
        : img(static_cast<size_t>(x > 0 && y > 0 ? x * y : 1), 0.0),
          res(img.size(), fill) {
        ints = {x, y};
        ints.insert(ints.end(), params.begin(), params.end());
        ints.resize(e.params.size() - 2, 0);
        args.push_back(img.data());
        for (int& v : ints) args.push_back(&v);
        args.push_back(res.data());
    }
};

std::vector<double> run(const char* name, std::vector<double> img, int x, int y,
                        std::vector<int> params) {
    for (const Entry& e : kEntries) {
        if (std::string(e.name) != name) continue;
        Call call(e, x, y, params);
        call.img = img;
        call.args[0] = call.img.data();
        e.call(call.args.data());
        return call.res;
    }
    ADD_FAILURE() << "no entry point " << name;
    return {};
}

std::vector<double> randomImage(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> grey(0.0, 255.0);
    std::vector<double> img(static_cast<size_t>(n));
    for (double& v : img) v = grey(gen);
    return img;
}

}  // namespace

// Parameter k and all after it null: the check of k must fire, so the checks
// run in parameter order. The report names the module's file and a line,
// whichever it is.
TEST(InterfaceDeathTest, EveryPointerIsCheckedInParameterOrder) {
    for (const Entry& e : kEntries) {
        for (size_t k = 0; k < e.params.size(); ++k) {
            Call call(e, 6, 6, {1, 2, 3});
            for (size_t j = k; j < e.params.size(); ++j) call.args[j] = nullptr;
            const std::string report = std::string("interface\\.cpp:[0-9]+: .*Assertion `") +
                                       e.params[k] + "' failed";
            EXPECT_DEATH(e.call(call.args.data()), report) << e.name << " " << e.params[k];
        }
    }
}

TEST(Interface, LowPassLaysItsDiscAboutTheMaskCentre) {
    // 6 columns of 8 rows: centre (3, 4) is element 28; only columns 2 and 3
    // and rows 2 to 5 lie inside the frame.
    for (int radius : {0, 1, 2, 3, 100, -100}) {
        std::vector<double> res = run("getLowPass", std::vector<double>(48, 5.0), 6, 8, {radius});
        for (int k = 0; k < 48; ++k) {
            const int column = k / 8, row = k % 8;
            const bool inner = column >= 2 && column <= 3 && row >= 2 && row <= 5;
            if (!inner) {
                EXPECT_EQ(res[k], 0.0) << "radius " << radius << " element " << k;
            } else if (radius >= 100 || radius <= -100) {
                EXPECT_EQ(res[k], 1.0) << k;
            }
        }
        if (radius == 1) {
            EXPECT_EQ(res[28], 36.0 * (1.0 / 232.0));
            EXPECT_EQ(res[27], 24.0 * (1.0 / 232.0));
        }
    }
}

TEST(Interface, MasksDependOnTheSizeAloneAndIgnoreTheUnusedOffsets) {
    const int x = 13, y = 10;
    const std::vector<double> zeros(x * y, 0.0);
    const std::vector<double> noise = randomImage(x * y, 3);
    const std::vector<std::pair<const char*, std::vector<int>>> masks = {
        {"getLowPass", {4}},
        {"getHighPass", {3}},
        {"getBandPass", {2, 5}},
        {"getXSymmetricBandPass", {0, 2, 2}},
        {"getYSymmetricBandPass", {3, 0, 2}},
        {"getOrigSymmetricBandPass", {2, 2}},
    };
    for (const auto& m : masks) {
        EXPECT_EQ(run(m.first, zeros, x, y, m.second), run(m.first, noise, x, y, m.second))
            << m.first;
    }
    EXPECT_EQ(run("getXSymmetricBandPass", zeros, x, y, {0, 2, 2}),
              run("getXSymmetricBandPass", zeros, x, y, {-77, 2, 2}));
    EXPECT_EQ(run("getYSymmetricBandPass", zeros, x, y, {3, 0, 2}),
              run("getYSymmetricBandPass", zeros, x, y, {3, INT_MAX, 2}));
}

TEST(Interface, InvertedBandPassHasANegativeRing) {
    const int n = 32;
    std::vector<double> res = run("getBandPass", std::vector<double>(n * n, 0.0), n, n, {10, 3});
    double lowest = 0.0;
    for (double v : res) lowest = std::min(lowest, v);
    EXPECT_EQ(lowest, -1.0);
    EXPECT_EQ(res[16 * n + 16], 0.0);       // centre: inside both discs
    EXPECT_EQ(res[16 * n + 16 + 6], -1.0);  // six rows off the centre, in the ring
}

TEST(Interface, Smooth5WritesTheSmoothedImageInsideAZeroFrame) {
    std::vector<double> ones = run("smooth5", std::vector<double>(7 * 9, 1.0), 7, 9, {});
    for (int k = 0; k < 63; ++k) {
        const int column = k / 9, row = k % 9;
        const bool inner = column >= 2 && column <= 4 && row >= 2 && row <= 6;
        EXPECT_EQ(ones[k], inner ? 1.0 : 0.0) << k;
    }
    EXPECT_EQ(run("smooth5", std::vector<double>(16, 1.0), 4, 4, {}), std::vector<double>(16, 0.0));

    // Layout: the buffer is column-major, x columns of y rows.
    const int x = 23, y = 17;
    const std::vector<double> img = randomImage(x * y, 5);
    std::vector<double> got = run("smooth5", img, x, y, {});
    Matrix_vorn image(x, y), want(x, y);
    for (int i = 0; i < x; ++i)
        for (int j = 0; j < y; ++j) image[i][j] = img[i * y + j];
    smooth5x5Reference(image, want);
    for (int i = 0; i < x; ++i)
        for (int j = 0; j < y; ++j) ASSERT_EQ(got[i * y + j], want[i][j]) << i << " " << j;
}

TEST(Interface, RemoveGlobalIlluminationClearsTheCentreOfTheBuffer) {
    std::vector<double> img(24);
    for (int k = 0; k < 24; ++k) img[k] = k + 1;
    std::vector<double> want = img;
    want[15] = 0.0;  // column 2, row 3 of 4 columns of 6 rows
    EXPECT_EQ(run("removeGlobalIllumination", img, 4, 6, {}), want);
    // One column: only row 2 of it.
    std::vector<double> column = {1, 2, 3, 4};
    EXPECT_EQ(run("removeGlobalIllumination", column, 1, 4, {}), (std::vector<double>{1, 2, 0, 4}));
}

TEST(Interface, EmptyOrNegativeExtentsWriteNothing) {
    for (const Entry& e : kEntries) {
        for (auto size : {std::make_pair(0, 5), std::make_pair(5, 0), std::make_pair(-3, 4),
                          std::make_pair(4, -3)}) {
            Call call(e, size.first, size.second, {1, 1, 1});
            e.call(call.args.data());
            EXPECT_EQ(call.res, std::vector<double>(1, -7.0)) << e.name;
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// The process's address space in bytes, as the kernel counts it for
// RLIMIT_AS.
long long addressSpace() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    }
    return -1;
}

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

// AddressSanitizer reserves its shadow memory up front and cannot run under
// an address-space limit, so this test exists in the plain build only.
TEST(InterfaceDeathTest, ExhaustedMemoryLeavesResUnwrittenAndIsReported) {
    // 2048 x 2048: 32 MiB per matrix. The band-pass holds five at its peak
    // (image, src, res, two discs); each budget stops it at another one.
    const int n = 2048;
    const long long mib = 1024 * 1024;
    for (const Entry& e : kEntries) {
        for (long long budget : {0LL, 40LL, 72LL, 104LL, 136LL}) {
            if (budget > 0 && std::string(e.name) != "getBandPass") continue;
            Call call(e, n, n, {5, 9, 3});
            const std::string report = std::string("in interface::") + e.name + "\\(\\)";
            EXPECT_EXIT(
                {
                    const size_t before = heapInUse();
                    struct rlimit limit;
                    limit.rlim_cur = limit.rlim_max =
                        static_cast<rlim_t>(addressSpace() + budget * mib);
                    setrlimit(RLIMIT_AS, &limit);
                    e.call(call.args.data());
                    bool untouched = true;
                    for (double v : call.res) untouched = untouched && v == -7.0;
                    // Everything made before the failure was released.
                    const bool released = heapInUse() < before + mib;
                    _exit(untouched && released ? 0 : 1);
                },
                testing::ExitedWithCode(0), report)
                << e.name << " with " << budget << " MiB";
        }
    }
}
#endif
