/*
 * Checks an image quality index: the mean over all positions of a B x B window of a local index
 * built from means, variances and a covariance. A slow reference sets the expected value, and the
 * vectorised paths and the public entry point must reproduce it to the last bit, also for ties,
 * NaN, infinities and signed zeros. Other tests pin down which pixels are read, what is written,
 * how a failed allocation is reported and when the progress hook runs. The last two cover the map
 * of local indices, where instruction sets are compared with each other and the sum is rebuilt
 * from the map.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/scratch.h"
#include "failing_calloc.h"
#include "quality/quality_map.h"
#include "quality_index.h"
#include "r_console.h"

namespace {

using vorn::Isa;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// An ordinary finite number that stands in a result before the call, so that a result left
// unwritten differs from a computed NaN.
const double kSentinel = -7.25;

// Two images of the same shape, stored row by row: x is the length of a row, y the number of rows,
// and pixel (r, c) is at r * x + c. Both vectors must hold x * y values, since the calls get bare
// pointers.
struct Pair {
    std::vector<double> a, b;
    int x, y;
};

// The expected value of the tests. With a null allocator the reference chooses its own; tests that
// count or fail allocations pass counting_calloc.
double run_reference(Pair& p, int B, vorn::Allocator allocate = nullptr) {
    double res = kSentinel;
    vorn::quality::reference(p.a.data(), p.b.data(), &p.x, &p.y, &B, &res, allocate);
    return res;
}

double run_quality(Pair& p, int B) {
    double res = kSentinel;
    quality(p.a.data(), p.b.data(), &p.x, &p.y, &B, &res);
    return res;
}

// Stricter than == on zeros, since 0.0 and -0.0 differ here, and usable on NaN, which equals
// itself only if sign and payload match too.
bool same_bits(double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; }

// Decimal and hexadecimal together: two NaNs with different payloads, or neighbours in the last
// bit, can be told apart in a failure message.
std::string bits(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g [%016llx]", v, static_cast<unsigned long long>(u));
    return text;
}

// Every vectorised path that this processor has, and quality() itself, must
// give the reference's bits.
void expect_paths_agree(Pair& p, int B, const std::string& what) {
    const double want = run_reference(p, B);
    // The reference is computed once and each path is held against it, not against another path,
    // so a failure names the path that differs.
    for (Isa isa : {Isa::portable, Isa::avx2}) {
        if (!vorn::isa_available(isa)) continue;
        double res = kSentinel;
        vorn::quality::vectorised(isa, p.a.data(), p.b.data(), &p.x, &p.y, &B, &res);
        EXPECT_TRUE(same_bits(res, want))
            << what << " B=" << B << " isa=" << static_cast<int>(isa) << ": " << bits(res)
            << " vs reference " << bits(want);
    }
    const double entry = run_quality(p, B);
    EXPECT_TRUE(same_bits(entry, want)) << what << " B=" << B << ": quality() " << bits(entry);
}

// b is a plus noise, so that the local indices are neither 0 nor 1.
Pair random_pair(int x, int y, std::mt19937_64& rng, double noise = 0.3) {
    std::uniform_real_distribution<double> level(0.0, 255.0);
    // With the default noise of 0.3 the standard deviation is 40 * 0.3 = 12. The sum is not
    // clamped, so b may leave the range 0..255 of a.
    std::normal_distribution<double> jitter(0.0, 40.0 * noise);
    Pair p{std::vector<double>(static_cast<size_t>(x) * y), {}, x, y};
    for (double& v : p.a) v = level(rng);
    p.b = p.a;
    for (double& v : p.b) v += jitter(rng);
    return p;
}

// Builds a double from its bit pattern, the way to get a NaN with a chosen sign and payload.
double with_bits(uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Records every allocation of a computation and can make the n-th fail.
int allocations = 0;
// Counted from 1. As the counter is raised before it is compared, 0 never matches and lets every
// allocation through. Both globals outlive a test, so each test sets them before it relies on
// them.
int fail_at = 0;
void* counting_calloc(size_t count, size_t size) {
    ++allocations;
    if (allocations == fail_at) return nullptr;
    return std::calloc(count, size);
}

}  // namespace

TEST(QualityStatistics, FollowTheirDefinitions) {
    double r0[] = {1, 2, 3}, r1[] = {4, 5, 6}, r2[] = {7, 8, 10};
    double s0[] = {2, 2, 2}, s1[] = {0, 1, 0}, s2[] = {0, 0, 4};
    double* wa[] = {r0, r1, r2};
    double* wb[] = {s0, s1, s2};
    const double ma = mean_window(wa, 3);
    // The nine values add up to 46 in wa and to 11 in wb.
    EXPECT_EQ(ma, 46.0 / 9.0);
    EXPECT_EQ(mean_window(wb, 3), 11.0 / 9.0);
    // Divided by B * B - 1, the sum taken over the window's rows in order.
    double sum = 0.0;
    for (double* row : wa)
        for (int k = 0; k < 3; ++k) sum += (row[k] - ma) * (row[k] - ma);
    EXPECT_EQ(var(wa, 3, ma), sum / 8.0);
    EXPECT_EQ(var(wb, 3, 1.0), (1 + 1 + 1 + 1 + 0 + 1 + 1 + 1 + 9) / 8.0);
    // The means are passed in, not derived: with 0.0 for both, this is the plain sum of products,
    // 57 / 8.
    EXPECT_EQ(sdxy(wa, wb, 3, 0.0, 0.0), (2 + 4 + 6 + 0 + 5 + 0 + 0 + 0 + 40) / 8.0);
    // The covariance of a window with itself must equal its variance exactly, which holds only if
    // both add the same terms in the same order.
    EXPECT_EQ(sdxy(wa, wa, 3, ma, ma), var(wa, 3, ma));
    // Means 2 and 3, variances 1 and 2, covariance 0.5: 4 * 0.5 * 2 * 3 = 12 over (1 + 2) * (4 +
    // 9) = 39. The two calls below make one factor of the denominator zero each, first the means,
    // then the variances, and give 0/0.
    EXPECT_EQ(calcQ(2.0, 3.0, 1.0, 2.0, 0.5), 12.0 / 39.0);
    EXPECT_TRUE(std::isnan(calcQ(0.0, 0.0, 1.0, 1.0, 1.0)));
    EXPECT_TRUE(std::isnan(calcQ(2.0, 2.0, 0.0, 0.0, 0.0)));
}

TEST(Quality, IdenticalImagesGiveOne) {
    std::mt19937_64 rng(7);
    Pair p = random_pair(19, 12, rng);
    p.b = p.a;
    for (int B : {2, 3, 8}) {
        // A tolerance instead of equality, because rounding in the local indices and in their mean
        // may leave the result a few bits from 1.
        EXPECT_NEAR(run_reference(p, B), 1.0, 1e-14) << B;
        EXPECT_NEAR(run_quality(p, B), 1.0, 1e-14) << B;
    }
}

TEST(Quality, TheLastRowAndColumnNeverEnterAWindow) {
    std::mt19937_64 rng(11);
    Pair p = random_pair(13, 9, rng);
    // With 9 rows and B = 4 the windows start at rows 0..4, so the last one ends at row 7 and row
    // 8 stays unread. Likewise 13 columns give starts 0..8 and leave column 12 out.
    const double before = run_quality(p, 4);
    for (int c = 0; c < p.x; ++c) p.a[static_cast<size_t>(p.y - 1) * p.x + c] = 1e6 + c;
    for (int r = 0; r < p.y; ++r) p.b[static_cast<size_t>(r) * p.x + p.x - 1] = -3.0 * r;
    EXPECT_TRUE(same_bits(run_quality(p, 4), before));
    EXPECT_TRUE(same_bits(run_reference(p, 4), before));
    // One pixel inside the last window does change it.
    p.a[static_cast<size_t>(p.y - 2) * p.x + p.x - 2] += 50.0;
    EXPECT_NE(run_quality(p, 4), before);
}

TEST(Quality, RowsAreReadWithTheirColumnCount) {
    // The same buffer read with x and y swapped is another image: x is the
    // length of a row, and the index tells the two apart.
    std::mt19937_64 rng(3);
    // B = 2 is smaller than both extents, so there are window positions whichever way the buffer
    // is read.
    Pair p = random_pair(4, 3, rng);
    const double wide = run_quality(p, 2);
    std::swap(p.x, p.y);
    const double tall = run_quality(p, 2);
    EXPECT_FALSE(std::isnan(wide));
    EXPECT_FALSE(same_bits(wide, tall));
}

TEST(Quality, DegenerateWindowsGiveNaN) {
    std::mt19937_64 rng(5);
    Pair p = random_pair(6, 4, rng);
    // B = 1: every variance divides by B * B - 1 = 0.
    EXPECT_TRUE(std::isnan(run_quality(p, 1)));
    EXPECT_TRUE(std::isnan(run_reference(p, 1)));
    // No window position at all, or no window: NaN, and nothing allocated.
    for (int B : {0, -1, -2147483647 - 1, 4, 5, 6, 7, 2147483647}) {
        allocations = 0;
        fail_at = 0;
        EXPECT_TRUE(std::isnan(run_reference(p, B, counting_calloc))) << B;
        EXPECT_EQ(allocations, 0) << B;
        EXPECT_TRUE(std::isnan(run_quality(p, B))) << B;
    }
    Pair empty{{}, {}, 0, 0};
    EXPECT_TRUE(std::isnan(run_quality(empty, 2)));
}

TEST(Quality, ConstantOrZeroMeanWindowsGiveNaN) {
    Pair flat{std::vector<double>(50, 3.0), std::vector<double>(50, 3.0), 10, 5};
    // Both variances are 0 in a flat window, which makes its index 0/0, and one such window is
    // enough to turn the whole mean into NaN.
    EXPECT_TRUE(std::isnan(run_quality(flat, 2)));
    Pair zero{std::vector<double>(50, 0.0), std::vector<double>(50, 0.0), 10, 5};
    zero.a[0] = 1.0;
    zero.b[0] = -1.0;
    // Window (0, 0) has means 1/4 and -1/4, all others are 0/0.
    EXPECT_TRUE(std::isnan(run_quality(zero, 2)));
    // Only one window constant: the index is 0 there, not NaN.
    std::mt19937_64 rng(9);
    Pair one = random_pair(10, 5, rng);
    std::fill(one.b.begin(), one.b.end(), 2.0);
    // The covariance with a constant is 0 while the variance of the random image keeps the
    // denominator above 0.
    EXPECT_EQ(run_quality(one, 2), 0.0);
}

TEST(Quality, OnlyTheFirstElementOfTheResultIsWritten) {
    std::mt19937_64 rng(13);
    Pair p = random_pair(9, 9, rng);
    int x = p.x, y = p.y;
    // One B for each way to a result: 3 has windows, 1 divides by zero, 0 is no window and 9
    // leaves no position.
    for (int B : {3, 1, 0, 9}) {
        double res[3] = {kSentinel, kSentinel, kSentinel};
        quality(p.a.data(), p.b.data(), &x, &y, &B, res);
        EXPECT_EQ(res[1], kSentinel);
        EXPECT_EQ(res[2], kSentinel);
        double ref[3] = {kSentinel, kSentinel, kSentinel};
        vorn::quality::reference(p.a.data(), p.b.data(), &x, &y, &B, ref);
        EXPECT_EQ(ref[1], kSentinel);
        EXPECT_EQ(ref[2], kSentinel);
    }
}

TEST(Quality, AFailedAllocationIsReportedAndWritesNothing) {
    std::mt19937_64 rng(17);
    Pair p = random_pair(7, 5, rng);
    const int B = 3;
    allocations = 0;
    fail_at = 0;
    const double want = run_reference(p, B, counting_calloc);
    // The list, then each window and each image copy: an array of rows and
    // its row buffers.
    const int total = allocations;
    // For B = 3 and 5 rows this is 1 + 2 * 4 + 2 * 6 = 21.
    ASSERT_EQ(total, 1 + 2 * (1 + B) + 2 * (1 + p.y));
    // The global itself is the loop variable, so counting_calloc sees the new value in each round.
    // Every allocation is made to fail once.
    for (fail_at = 1; fail_at <= total; ++fail_at) {
        allocations = 0;
        double res = kSentinel;
        {
            ConsoleCapture console;
            int x = p.x, y = p.y, w = B;
            vorn::quality::reference(p.a.data(), p.b.data(), &x, &y, &w, &res, counting_calloc);
            EXPECT_EQ(console.errors(), "in qualityIndex::quality()\n") << fail_at;
            EXPECT_EQ(console.output(), "") << fail_at;
        }
        EXPECT_TRUE(same_bits(res, kSentinel)) << fail_at;
        // Nothing after the failed allocation is attempted.
        EXPECT_EQ(allocations, fail_at);
    }
    // The loop leaves fail_at at total + 1; cleared so that a later user of counting_calloc does
    // not inherit it.
    fail_at = 0;
    ConsoleCapture console;
    EXPECT_TRUE(same_bits(run_reference(p, B), want));
    EXPECT_EQ(console.errors(), "");
}

TEST(QualityPaths, AgreeOnRandomImagesOfManyShapes) {
    std::mt19937_64 rng(2024);
    const int sizes[][2] = {{2, 2}, {3, 2},  {2, 5},  {5, 5},   {9, 4},   {10, 3},
                            {11, 7}, {12, 12}, {17, 9}, {18, 18}, {31, 6},  {33, 20},
                            {40, 41}, {64, 17}, {70, 70}};
    for (const auto& s : sizes) {
        Pair p = random_pair(s[0], s[1], rng);
        // Ends below the shorter side, where the last position disappears. B = 1 is included: all
        // paths must then give the same NaN.
        for (int B = 1; B < std::min(s[0], s[1]); ++B) {
            expect_paths_agree(p, B, std::to_string(s[0]) + "x" + std::to_string(s[1]));
        }
    }
}

TEST(QualityPaths, AgreeOnTiesAndConstantPatches) {
    std::mt19937_64 rng(99);
    std::uniform_int_distribution<int> few(0, 2);
    Pair p = random_pair(37, 23, rng);
    for (double& v : p.a) v = few(rng);
    for (double& v : p.b) v = few(rng);
    for (int B : {2, 3, 5, 8}) expect_paths_agree(p, B, "levels 0..2");
    // Constant patches in both images: some local indices are 0/0 = NaN.
    Pair q = random_pair(37, 23, rng);
    // In rows 4..9 both images are 5.0; in rows 10..15 a stays 5.0 and b is 0.0. Windows of 2, 3
    // or 5 rows fit into one half and give 0/0. A window of 8 rows inside the patch spans both
    // halves, so b varies and the index is 0 instead.
    for (int r = 4; r < 16; ++r) {
        for (int c = 10; c < 30; ++c) {
            q.a[static_cast<size_t>(r) * q.x + c] = 5.0;
            q.b[static_cast<size_t>(r) * q.x + c] = r < 10 ? 5.0 : 0.0;
        }
    }
    for (int B : {2, 3, 5, 8}) expect_paths_agree(q, B, "constant patches");
    // Signed zeros: windows of +0.0 and -0.0 with zero means.
    Pair z = random_pair(21, 13, rng);
    for (size_t i = 0; i < z.a.size(); ++i) {
        z.a[i] = (i % 3 == 0) ? -0.0 : 0.0;
        // Only a consists of zeros alone; b keeps its random levels between these cells, so its
        // variance is not 0 and the local indices are zeros whose sign must not depend on the
        // path.
        if (i % 7 == 0) z.b[i] = -0.0;
    }
    for (int B : {2, 4}) expect_paths_agree(z, B, "signed zeros");
}

TEST(QualityPaths, AgreeOnNaNAndInfinities) {
    std::mt19937_64 rng(31);
    const double non_finite[] = {
        kNaN,
        with_bits(0x7FF00000000007A2ULL),  // R's NA, a signalling payload
        with_bits(0xFFF8000000000000ULL),  // the processor's default NaN
        with_bits(0x7FF8000000001234ULL),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    // Both bounds are inclusive, hence the - 1. The same cell may be drawn twice.
    std::uniform_int_distribution<size_t> where(0, 29 * 19 - 1);
    for (int round = 0; round < 6; ++round) {
        Pair p = random_pair(29, 19, rng);
        // Several of them, mixed, in both images.
        for (int i = 0; i < 2 + round; ++i) {
            // Round 0 places two values in each image, round 5 seven. The two indices advance at
            // different speeds, so different kinds meet in a and b.
            p.a[where(rng)] = non_finite[(round + i) % 6];
            p.b[where(rng)] = non_finite[(round + 2 * i + 1) % 6];
        }
        for (int B : {2, 3, 7}) expect_paths_agree(p, B, "non-finite round " + std::to_string(round));
    }
    // Non-finite values just outside every window reach no sum: no lane may read them.
    Pair edge = random_pair(29, 19, rng);
    const double clean = run_reference(edge, 4);
    for (int c = 0; c < edge.x; ++c) edge.a[static_cast<size_t>(edge.y - 1) * edge.x + c] = kNaN;
    for (int r = 0; r < edge.y; ++r) edge.b[static_cast<size_t>(r) * edge.x + edge.x - 1] = non_finite[4];
    ASSERT_FALSE(std::isnan(clean));
    expect_paths_agree(edge, 4, "non_finite on the last row and column");
    EXPECT_TRUE(same_bits(run_quality(edge, 4), clean));
    // Every NaN result is the one quiet NaN.
    Pair nan = random_pair(9, 9, rng);
    // Cell 10 is row 1, column 1, inside the windows. Its payload must not reach the result.
    nan.a[10] = non_finite[1];
    EXPECT_TRUE(same_bits(run_quality(nan, 3), kNaN));
}

TEST(Quality, TheHookRunsOncePerRowOfPositionsAndCanStopTheWork) {
    std::mt19937_64 rng(12);
    Pair p = random_pair(17, 23, rng);
    int rows = 0;
    vorn::WorkHook counting{[](void* n) { ++*static_cast<int*>(n); }, &rows};
    const double q = vorn::quality_index(p.a.data(), p.b.data(), p.x, p.y, 5, counting);
    // 23 rows and B = 5 give 18 rows of positions.
    EXPECT_EQ(rows, p.y - 5);
    EXPECT_TRUE(same_bits(q, run_reference(p, 5)));

    struct Stop {};
    rows = 0;
    // The hook stops the work by throwing in the third row of positions; the exception must pass
    // through the computation to the caller.
    vorn::WorkHook stopping{[](void* n) {
                                if (++*static_cast<int*>(n) == 3) throw Stop();
                            },
                            &rows};
    EXPECT_THROW(vorn::quality_index(p.a.data(), p.b.data(), p.x, p.y, 5, stopping), Stop);
}

// The running-sum map of the R function: every instruction set gives the same
// bits, on level data (whose image mean is summed in lanes), on data it must
// sum in order (fractions, magnitudes too large for exact sums), and with
// non-finite values and flat windows; and the mean over the windows is that
// of the map.
TEST(QualityMap, EveryInstructionSetGivesTheSameBits) {
    std::mt19937_64 rng(15);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Kind {
        const char* name;
        double (*value)(double, int);
    };
    // value gets a uniform random number and the cell's index k. The non-finite kind first acts at
    // k = 100, which is even and gives minus infinity, then at k = 311 with NaN; the 9 x 7 shape
    // has only 63 cells and stays finite.
    const Kind kinds[] = {
        {"levels", [](double r, int) { return std::round(r * 255); }},
        {"fractions", [](double r, int) { return 100 + 30 * r; }},
        {"huge", [](double r, int) { return std::round(r * 4e15); }},
        {"flat patches", [](double r, int k) { return k % 23 < 11 ? 40.0 : std::round(r * 3); }},
        {"non-finite", [](double r, int k) { return k % 211 == 100 ? (k % 2 ? kNaN : -HUGE_VAL) : std::round(r * 255); }},
        // Windows far from the image's mean against their spread, summed
        // again about their own means.
        {"far windows", [](double r, int k) { return (k % 37 < 5 ? 1e9 : 0.0) + std::round(r * 3); }},
    };
    const int shapes[][2] = {{9, 7}, {37, 41}, {64, 23}};
    for (const Kind& kind : kinds) {
        for (const auto& shape : shapes) {
            const int rows = shape[0], columns = shape[1];
            std::vector<double> a(static_cast<std::size_t>(rows) * columns), b(a.size());
            for (std::size_t k = 0; k < a.size(); ++k) {
                a[k] = kind.value(u(rng), static_cast<int>(k));
                // Adds a whole number from -4 to 4, so that integral levels stay integral in b
                // too.
                b[k] = a[k] + std::round(8 * u(rng) - 4);
            }
            for (int B : {2, 3, 7}) {
                // Unlike quality(), the map includes the windows that touch the last row and
                // column: 9 x 7 with B = 7 has 3 * 1 positions. It is stored column by column.
                const std::size_t positions = static_cast<std::size_t>(rows - B + 1) * (columns - B + 1);
                std::vector<double> portable(positions), lanes(positions);
                const auto p = vorn::quality::local_indices(a.data(), b.data(), rows, columns, B, portable.data(),
                                                            kNaN, vorn::WorkHook(), vorn::Isa::portable);
                // At least one window must have an index, or the comparisons below would only
                // compare fill values.
                EXPECT_GT(p.windows, 0)
                    << kind.name;
                // Each column gets a subtotal and the subtotals are then added. Floating-point
                // addition depends on grouping, so one running sum over the map could differ in
                // the last bits. Windows without an index hold NaN and are left out.
                double sum = 0.0;
                for (int c = 0; c < columns - B + 1; ++c) {
                    double column = 0.0;
                    for (int r = 0; r < rows - B + 1; ++r) {
                        const double q = portable[static_cast<std::size_t>(c) * (rows - B + 1) + r];
                        if (!std::isnan(q)) column += q;
                    }
                    sum += column;
                }
                EXPECT_TRUE(same_bits(sum, p.sum)) << kind.name;
                if (!vorn::isa_available(vorn::Isa::avx2)) continue;
                const auto v = vorn::quality::local_indices(a.data(), b.data(), rows, columns, B, lanes.data(), kNaN,
                                                            vorn::WorkHook(), vorn::Isa::avx2);
                EXPECT_TRUE(same_bits(v.sum, p.sum)) << kind.name << " " << rows << "x" << columns << " B " << B;
                EXPECT_EQ(v.windows, p.windows);
                // Compares the raw bytes, so the NaN cells must agree as well.
                EXPECT_EQ(std::memcmp(lanes.data(), portable.data(), positions * sizeof(double)), 0)
                    << kind.name << " " << rows << "x" << columns << " B " << B;
            }
        }
    }
}

// All of the map's working storage comes from the one hook, taken before
// the map is written: each failed allocation throws std::bad_alloc with the
// map as it was.
TEST(QualityMap, EveryFailedAllocationThrowsAndLeavesTheMap) {
    std::mt19937_64 rng(16);
    std::uniform_real_distribution<double> u(0.0, 255.0);
    const int rows = 30, columns = 26;
    std::vector<double> a(static_cast<std::size_t>(rows) * columns), b(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        a[k] = u(rng);
        b[k] = a[k] + u(rng) / 16;
    }
    for (int B : {2, 7, 20}) {
        const std::size_t positions = static_cast<std::size_t>(rows - B + 1) * (columns - B + 1);
        std::vector<double> want(positions);
        const auto summary = vorn::quality::local_indices(a.data(), b.data(), rows, columns, B, want.data(), kNaN);
        int failures = 0;
        // No upper bound, as the number of allocations is not known here. If a run needs three,
        // rounds 1 to 3 throw and round 4 completes, which ends the loop. This counter belongs to
        // failure_test, not to counting_calloc above.
        for (failure_test::fail_at = 1;; ++failure_test::fail_at) {
            std::vector<double> map(positions, kSentinel);
            failure_test::allocations = 0;
            vorn::scratch_allocator = failure_test::failing_calloc;
            bool threw = false;
            vorn::quality::Summary got;
            try {
                got = vorn::quality::local_indices(a.data(), b.data(), rows, columns, B, map.data(), kNaN);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Reached on both routes, as the catch swallows the exception, so the hook is back in
            // place before the results are judged.
            vorn::scratch_allocator = std::calloc;
            // The run ended before the allocation that was to fail, so this is the complete one:
            // it must match the undisturbed result.
            if (failure_test::allocations < failure_test::fail_at) {
                EXPECT_FALSE(threw) << B;
                EXPECT_TRUE(same_bits(got.sum, summary.sum)) << B;
                EXPECT_EQ(std::memcmp(map.data(), want.data(), positions * sizeof(double)), 0) << B;
                break;
            }
            EXPECT_TRUE(threw) << B << ", allocation " << failure_test::fail_at;
            failures += threw ? 1 : 0;
            EXPECT_EQ(map, std::vector<double>(positions, kSentinel)) << B << ", allocation " << failure_test::fail_at;
        }
        // Shows that the hook was in use: if the working storage came from elsewhere, the first
        // round would succeed and nothing would have been tested.
        EXPECT_GT(failures, 0) << B;
    }
}
