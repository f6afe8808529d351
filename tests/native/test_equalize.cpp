#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "equalize.h"
#include "r_console.h"

// Allocation failure on demand, for the whole test program: while armed,
// the fail_at-th call of operator new throws std::bad_alloc.
namespace {
bool armed = false;
long allocations = 0;
long fail_at = 0;

void* allocate(std::size_t size) {
    if (armed && ++allocations == fail_at) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

std::vector<double> run(std::vector<double> img, int x, int y) {
    std::vector<double> res(img.size(), -7.0);
    double none = 0.0;  // an empty vector's data() may be null, which the entry point rejects
    equalize(img.empty() ? &none : img.data(), &x, &y, res.empty() ? &none : res.data());
    return res;
}

// The glue's path: the three steps over one flat run.
std::vector<double> run_flat(const std::vector<double>& img) {
    std::vector<double> res(img.size(), -7.0);
    vorn::Equalization equalization;
    equalization.count(img.data(), static_cast<std::int64_t>(img.size()));
    if (img.empty()) return res;
    equalization.build_table(static_cast<std::int64_t>(img.size()));
    equalization.map(img.data(), static_cast<std::int64_t>(img.size()), res.data());
    return res;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(Equalize, MapsThroughTheCumulativeHistogram) {
    EXPECT_EQ(run({0, 1, 2, 3}, 2, 2), (std::vector<double>{0, 64, 128, 191}));
    std::vector<double> half(98, 0.0);
    for (int i = 49; i < 98; ++i) half[i] = 1.0;
    std::vector<double> out = run(half, 7, 14);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[97], 127.0);
}

TEST(Equalize, WithoutPixelsWritesNothing) {
    std::vector<double> res(3, -7.0);
    int x = 0, y = 3;
    equalize(res.data(), &x, &y, res.data());
    EXPECT_EQ(res, (std::vector<double>(3, -7.0)));
}

// Parameter k and all after it null: the check of k must fire, so the checks
// run in parameter order. The report names the module's file and a line,
// whichever it is.
TEST(EqualizeDeathTest, EveryPointerIsCheckedInParameterOrder) {
    double img[1] = {0}, res[1];
    int x = 1, y = 1;
    EXPECT_DEATH(equalize(nullptr, nullptr, nullptr, nullptr),
                 "equalize\\.cpp:[0-9]+: .*Assertion `img' failed");
    EXPECT_DEATH(equalize(img, nullptr, nullptr, nullptr),
                 "equalize\\.cpp:[0-9]+: .*Assertion `x' failed");
    EXPECT_DEATH(equalize(img, &x, nullptr, nullptr),
                 "equalize\\.cpp:[0-9]+: .*Assertion `y' failed");
    EXPECT_DEATH(equalize(img, &x, &y, nullptr),
                 "equalize\\.cpp:[0-9]+: .*Assertion `res' failed");
}

// The flat steps against the class-based entry point, on values the R
// function rejects too (NaN, levels outside 0..255), where only the
// saturation and the NaN bin decide.
TEST(Equalize, FlatStepsGiveTheMatrixPathsBits) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> specials = {-0.0, 0.0, 0.5, 1.5, 2.5, -0.5, -0.51, -1.0, -1.5, 254.5,
                                          255.49, 255.5, 256.0, 1e300, -1e300, inf, -inf, nan,
                                          -nan, 5e-324, 127.5, 17.0, 17.0, 17.0};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, specials.size() - 1);
    std::uniform_real_distribution<double> wide(-10.0, 270.0);
    for (int size : {0, 1, 2, 3, 5, 7, 98, 102, 1000, 3 * 65536 + 5}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<double> img(static_cast<std::size_t>(size));
            for (double& v : img) {
                v = kind == 0 ? specials[pick(rng)] : kind == 1 ? std::rint(wide(rng)) : wide(rng);
            }
            const std::vector<double> flat = run_flat(img);
            EXPECT_TRUE(same_bits(flat, run(img, 1, size))) << size << " " << kind;
            if (size % 2 == 0 && size > 0) {
                EXPECT_TRUE(same_bits(flat, run(img, 2, size / 2))) << size << " " << kind;
            }
        }
    }
}

TEST(Equalize, StepsCountWhatCallersReject) {
    const std::vector<double> img = {0, -0.5, -0.51, 255.49, 255.5, std::nan(""), 3};
    vorn::Equalization equalization;
    equalization.count(img.data(), static_cast<std::int64_t>(img.size()));
    EXPECT_EQ(equalization.nan_count(), 1);
    EXPECT_EQ(equalization.out_of_range_count(), 2);
}

// A hook that throws stops the long passes between chunks.
TEST(Equalize, HookRunsBetweenChunksAndMayStopThem) {
    const std::vector<double> img(3 * vorn::kWorkChunk + 1, 4.0);
    int calls = 0;
    vorn::WorkHook counting{[](void* n) { ++*static_cast<int*>(n); }, &calls};
    vorn::Equalization equalization;
    equalization.count(img.data(), static_cast<std::int64_t>(img.size()), counting);
    EXPECT_EQ(calls, 3);
    vorn::WorkHook stop{[](void*) { throw std::runtime_error("stop"); }, nullptr};
    equalization.build_table(static_cast<std::int64_t>(img.size()));
    std::vector<double> out(img.size(), -7.0);
    EXPECT_THROW(equalization.map(img.data(), static_cast<std::int64_t>(img.size()), out.data(), stop),
                 std::runtime_error);
    EXPECT_EQ(out[vorn::kWorkChunk], -7.0);  // the second chunk was never written
    EXPECT_EQ(out[0], 0.0);
}

// Every allocation of a call, in turn, fails: the call either completes or
// writes its line to R's error console, leaving res as it was; the
// sanitizer build shows that nothing leaks on either path.
TEST(Equalize, ExhaustedMemoryIsReportedAndLeavesTheResultAlone) {
    std::vector<double> img(6 * 5);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<double>((i * 37) % 256);
    const std::vector<double> want = run(img, 6, 5);
    int reported = 0;
    for (fail_at = 1;; ++fail_at) {
        std::vector<double> res(img.size(), -7.0);
        int x = 6, y = 5;
        ConsoleCapture console;
        allocations = 0;
        armed = true;
        equalize(img.data(), &x, &y, res.data());
        armed = false;
        if (console.errors().empty()) {
            EXPECT_TRUE(same_bits(res, want)) << fail_at;
        } else {
            ++reported;
            EXPECT_EQ(console.errors(), "in equalize::equalize()\n");
            EXPECT_TRUE(same_bits(res, std::vector<double>(img.size(), -7.0))) << fail_at;
        }
        if (allocations < fail_at) break;  // the call needed fewer
    }
    EXPECT_GT(reported, 5);
}
