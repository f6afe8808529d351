#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "median_filter.h"
#include "core/scratch.h"
#include "failing_calloc.h"
#include "median/median.h"
#include "r_console.h"

using vorn::median::Route;
using vorn::median::middle_position;
using vorn::median::upper_position;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The sort as its steps read, recursing left first.
void literal_quicksort(double* v, int left, int right) {
    while (left < right) {
        std::swap(v[left], v[(left + right) / 2]);
        const double p = v[left];
        int last = left;
        for (int k = left + 1; k <= right; ++k) {
            if (v[k] < p) std::swap(v[++last], v[k]);
        }
        std::swap(v[left], v[last]);
        literal_quicksort(v, left, last - 1);
        left = last + 1;
    }
}

// What the images are made of: each content exercises another route.
enum class Content {
    levels,      // whole numbers 0..255: 8-bit keys straight from the survey
    shifted,     // whole numbers -1000..-800: 8-bit keys of value - minimum
    wide,        // whole numbers 0..60000: 16-bit keys
    ties,        // a handful of fractional values and +-Inf: the values themselves
    continuous,  // no ties at all: the values, or coarse keys from 7 x 7
    smooth,      // slow waves: windows span few coarse keys, many values share one
    outlier,     // [0, 1) and one huge value: nearly every value has coarse key 0
    ramp,        // grows along the rows: whole columns of a window under the median
    constant,    // one fractional value everywhere: key 0 for all
    specials,    // NaN, -0.0, +0.0, +-Inf and ties: the quicksort for every window
};

std::vector<double> image(Content content, int x, int y, std::mt19937_64& rng) {
    std::vector<double> img(static_cast<size_t>(x) * y);
    const double few[] = {-2.5, 0.0, 0.125, 3.0, 1e300, -kInf, kInf};
    const double odd[] = {kNaN, -0.0, 0.0, 1.0, -1.0, kInf, -kInf, 0.5};
    for (size_t i = 0; i < img.size(); ++i) {
        double& v = img[i];
        const uint64_t u = rng();
        const double c = static_cast<double>(i / y), r = static_cast<double>(i % y);
        switch (content) {
            case Content::levels: v = static_cast<double>(u % 256); break;
            case Content::shifted: v = -1000.0 + static_cast<double>(u % 201); break;
            case Content::wide: v = static_cast<double>(u % 60001); break;
            case Content::ties: v = few[u % 7]; break;
            case Content::continuous: v = std::ldexp(static_cast<double>(u >> 11), -53) - 0.5; break;
            case Content::smooth:
                v = std::sin(c / 9.0) * std::cos(r / 7.0) + std::ldexp(static_cast<double>(u >> 40), -30);
                break;
            case Content::outlier: v = std::ldexp(static_cast<double>(u >> 11), -53); break;
            case Content::ramp: v = c + std::ldexp(static_cast<double>(u >> 40), -25); break;
            case Content::constant: v = 0.1; break;
            case Content::specials: v = odd[u % 8]; break;
        }
    }
    if (content == Content::outlier) img[img.size() / 2] = 1e6;
    return img;
}

std::vector<double> reference(const std::vector<double>& img, int x, int y, int w, int64_t k) {
    std::vector<double> res(img.size(), -7.0);
    EXPECT_TRUE(vorn::median::run(img.data(), x, y, w, k, res.data(), Route::reference,
                                  vorn::Isa::portable));
    return res;
}

std::vector<double> reference(const std::vector<double>& img, int x, int y, int w) {
    return reference(img, x, y, w, upper_position(w));
}

// The positions every route is tested at: the native one and the median.
enum class Rank { upper, middle };
const Rank kRanks[] = {Rank::upper, Rank::middle};
int64_t position(Rank rank, int w) { return rank == Rank::upper ? upper_position(w) : middle_position(w); }

std::vector<double> through_entry_point(std::vector<double> img, int x, int y, int w) {
    std::vector<double> res(img.size(), -7.0);
    median(img.data(), &x, &y, &w, res.data());
    return res;
}

std::vector<vorn::Isa> instruction_sets() {
    std::vector<vorn::Isa> sets{vorn::Isa::portable};
    if (vorn::isa_available(vorn::Isa::avx2)) sets.push_back(vorn::Isa::avx2);
    return sets;
}

const Route kFastRoutes[] = {Route::doubles, Route::keys8, Route::keys16, Route::coarse8,
                             Route::introselect};

// Every fast route that can take the image, on every instruction set, in a
// separate buffer and in place, against the reference at position k; the
// entry point at its own position.
void expect_routes_match(Content content, int x, int y, int w, int64_t k, std::mt19937_64& rng,
                         int* routes_taken) {
    const std::vector<double> img = image(content, x, y, rng);
    const std::vector<double> want = reference(img, x, y, w, k);
    const std::string where = "content " + std::to_string(static_cast<int>(content)) + ", " +
                              std::to_string(x) + " x " + std::to_string(y) + ", w " +
                              std::to_string(w) + ", k " + std::to_string(k);
    if (k == upper_position(w)) EXPECT_TRUE(same_bits(through_entry_point(img, x, y, w), want)) << where;
    for (Route route : kFastRoutes) {
        for (vorn::Isa isa : instruction_sets()) {
            std::vector<double> res(img.size(), -7.0);
            if (!vorn::median::run(img.data(), x, y, w, k, res.data(), route, isa)) continue;
            ++*routes_taken;
            const std::string label = where + ", route " + std::to_string(static_cast<int>(route)) +
                                      ", isa " + std::to_string(static_cast<int>(isa));
            EXPECT_TRUE(same_bits(res, want)) << label;
            std::vector<double> in_place = img;
            ASSERT_TRUE(vorn::median::run(in_place.data(), x, y, w, k, in_place.data(), route, isa));
            EXPECT_TRUE(same_bits(in_place, want)) << label << ", in place";
        }
    }
}

// 0-1 principle: a network of compare-exchanges that leaves the k-th
// smallest on wire k for every input of zeros and ones does so for every
// input. Bit j of word i of a wire is that wire's value in input 64 i + j,
// bit w of the input being wire w's value.
template <class Step>
bool selects_on_all_binary_inputs(int n, int k, Step step) {
    const uint64_t inputs = uint64_t{1} << n;
    const uint64_t valid = inputs >= 64 ? ~uint64_t{0} : (uint64_t{1} << inputs) - 1;
    // Bits j (of 64) where input j has wire w set, for w < 6; and where j has
    // at least t ones.
    uint64_t low_wire[6] = {}, at_least[8] = {};
    for (int j = 0; j < 64; ++j) {
        for (int w = 0; w < 6; ++w) low_wire[w] |= static_cast<uint64_t>(j >> w & 1) << j;
        for (int t = 0; t < 8; ++t) at_least[t] |= static_cast<uint64_t>(__builtin_popcount(j) >= t) << j;
    }
    std::vector<uint64_t> wires(n);
    for (uint64_t word = 0; word * 64 < inputs; ++word) {
        for (int w = 0; w < n; ++w) {
            wires[w] = w < 6 ? low_wire[w] : ((word >> (w - 6)) & 1 ? ~uint64_t{0} : 0);
        }
        step(wires);
        // The k-th smallest of a 0-1 input is 1 iff it has at least n - k ones.
        const int need = n - k - __builtin_popcountll(word);
        const uint64_t want = need <= 0 ? ~uint64_t{0} : need > 6 ? 0 : at_least[need];
        if ((wires[k] ^ want) & valid) return false;
    }
    return true;
}

std::vector<vorn::median::Comparator> network(int n, int k) {
    std::vector<vorn::median::Comparator> net(vorn::median::sorting_network_size(n));
    const int64_t length = vorn::median::selection_network(n, k, net.data());
    EXPECT_GT(length, 0);
    net.resize(length);
    return net;
}

void apply(const std::vector<vorn::median::Comparator>& net, std::vector<uint64_t>& wires) {
    for (const vorn::median::Comparator& c : net) {
        const uint64_t a = wires[c.lo], b = wires[c.hi];
        wires[c.lo] = a & b;
        wires[c.hi] = a | b;
    }
}

}  // namespace

TEST(Quicksort, SmallerPartFirstEndsInTheSameArrangement) {
    std::mt19937_64 rng(11);
    const double pool[] = {kNaN, -0.0, 0.0, 1.0, 1.0, -2.0, kInf, -kInf, 3.5};
    for (int trial = 0; trial < 2000; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 60);
        std::vector<double> v(n);
        for (double& e : v) e = pool[rng() % 9];
        std::vector<double> want = v;
        const int left = static_cast<int>(rng() % n), right = static_cast<int>(rng() % n);
        literal_quicksort(want.data(), left, right);
        quicksort(v.data(), left, right);
        ASSERT_TRUE(same_bits(v, want)) << "trial " << trial;
    }
}

TEST(Quicksort, PlacesSignedZerosAndNaNByItsSteps) {
    // Pivot -0.0 (the middle one): +0.0 is not less, so it stays right of it.
    std::vector<double> v{0.0, -0.0, 1.0};
    quicksort(v.data(), 0, 2);
    EXPECT_TRUE(std::signbit(v[0]));
    EXPECT_FALSE(std::signbit(v[1]));
    EXPECT_EQ(v[2], 1.0);
    // Pivot NaN: nothing is less than it, so the rest is sorted to its right.
    std::vector<double> w{2.0, kNaN, 1.0};
    quicksort(w.data(), 0, 2);
    EXPECT_TRUE(std::isnan(w[0]));
    EXPECT_EQ(w[1], 1.0);
    EXPECT_EQ(w[2], 2.0);
}

TEST(MedianNetworks, NineInputNetworksSelectTheSixthSmallestAndTheMiddle) {
    const struct {
        const vorn::median::NineNetwork& net;
        int k;
    } cases[] = {{vorn::median::kNineUpper, 5}, {vorn::median::kNineMiddle, 4}};
    for (const auto& c : cases) {
        ASSERT_EQ(c.net.output, c.k);
        EXPECT_TRUE(selects_on_all_binary_inputs(9, c.k, [&](std::vector<uint64_t>& wires) {
            for (int i = 0; i < c.net.count; ++i) {
                const vorn::median::PartialComparator& op = c.net.c[i];
                const uint64_t a = wires[op.lo], b = wires[op.hi];
                if (op.keep_min) wires[op.lo] = a & b;
                if (op.keep_max) wires[op.hi] = a | b;
            }
        })) << c.k;
    }
}

TEST(MedianNetworks, GeneratedNetworksSelectOnEveryBinaryInput) {
    for (int n : {2, 3, 5, 9, 16, 17, 25}) {
        for (int k : {0, (n - 1) / 2, (n + 1) / 2 < n ? (n + 1) / 2 : n - 1, n - 1}) {
            const std::vector<vorn::median::Comparator> net = network(n, k);
            EXPECT_TRUE(selects_on_all_binary_inputs(n, k, [&](std::vector<uint64_t>& w) { apply(net, w); }))
                << n << " inputs, position " << k;
        }
    }
}

TEST(MedianNetworks, LargeNetworksSelectOnRandomBinaryInputs) {
    std::mt19937_64 rng(5);
    for (int w : {7, 11, 15, 31}) {
      for (Rank rank : kRanks) {
        const int n = w * w, k = static_cast<int>(position(rank, w));
        const std::vector<vorn::median::Comparator> net = network(n, k);
        for (int round = 0; round < 200; ++round) {
            // 64 random 0-1 inputs per round, each with a random share of ones.
            std::vector<uint64_t> wires(n);
            const uint64_t share = rng() % 65;
            for (uint64_t& wire : wires) {
                wire = 0;
                for (int j = 0; j < 64; ++j) wire |= static_cast<uint64_t>(rng() % 64 < share) << j;
            }
            std::vector<int> ones(64, 0);
            for (uint64_t wire : wires) {
                for (int j = 0; j < 64; ++j) ones[j] += (wire >> j) & 1;
            }
            apply(net, wires);
            for (int j = 0; j < 64; ++j) {
                ASSERT_EQ((wires[k] >> j) & 1, static_cast<uint64_t>(ones[j] >= n - k)) << w << ", k " << k;
            }
        }
      }
    }
}

TEST(MedianFilter, EveryRouteMatchesTheReferenceToTheBit) {
    std::mt19937_64 rng(2024);
    const int shapes[][2] = {{3, 3}, {4, 7}, {7, 4}, {9, 9}, {17, 5}, {5, 40},
                             {33, 31}, {70, 67}, {131, 9}, {6, 150}};
    int routes_taken = 0;
    for (Content content : {Content::levels, Content::shifted, Content::wide, Content::ties,
                            Content::continuous, Content::smooth, Content::outlier,
                            Content::constant, Content::specials}) {
        for (const auto& shape : shapes) {
            for (int w : {3, 5, 7, 9, 15}) {
                if (shape[0] * shape[1] > 3000 && w > 9) continue;  // keep the reference quick
                for (Rank rank : kRanks) {
                    expect_routes_match(content, shape[0], shape[1], w, position(rank, w), rng, &routes_taken);
                }
            }
        }
    }
    EXPECT_GT(routes_taken, 1000);
}

TEST(MedianFilter, OtherPositionsTakeNetworksOfTheirOwn) {
    // The 3 x 3 to 7 x 7 kernels have networks built in for two positions;
    // any other runs through one built for it.
    std::mt19937_64 rng(41);
    int routes_taken = 0;
    for (Content content : {Content::levels, Content::wide, Content::continuous, Content::smooth}) {
        for (int w : {3, 5, 7}) {
            const int64_t n = static_cast<int64_t>(w) * w;
            for (int64_t k : {int64_t{0}, n / 3, n - 1}) expect_routes_match(content, 40, 70, w, k, rng, &routes_taken);
        }
    }
    EXPECT_GT(routes_taken, 50);
}

TEST(MedianFilter, TheMiddlePositionIsThePlainSortedMedian) {
    // Independent of the module's quicksort: std::sort over each window.
    std::mt19937_64 rng(43);
    const int x = 23, y = 38;
    for (Content content : {Content::levels, Content::ties, Content::continuous, Content::smooth}) {
        for (int w : {3, 5, 9}) {
            const std::vector<double> img = image(content, x, y, rng);
            std::vector<double> res(img.size(), -7.0);
            ASSERT_EQ(vorn::median::filter(img.data(), x, y, w, middle_position(w), res.data(), nullptr),
                      vorn::median::Status::done);
            const int h = (w - 1) / 2;
            std::vector<double> window;
            for (int c = h; c < x - h; ++c) {
                for (int r = h; r < y - h; ++r) {
                    window.clear();
                    for (int dc = -h; dc <= h; ++dc) {
                        for (int dr = -h; dr <= h; ++dr) window.push_back(img[(c + dc) * y + r + dr]);
                    }
                    std::sort(window.begin(), window.end());
                    ASSERT_EQ(res[c * y + r], window[window.size() / 2])
                        << static_cast<int>(content) << ", w " << w << " at " << c << ", " << r;
                }
            }
        }
    }
}

TEST(MedianFilter, LargeWindowsMatchTheReference) {
    // From 23 x 23 on, more values can lie under the selected coarse key than
    // a byte counts (the ramp puts whole columns there); 65 x 65 is beyond
    // the networks.
    std::mt19937_64 rng(9);
    int routes_taken = 0;
    for (Content content : {Content::levels, Content::continuous, Content::smooth,
                            Content::outlier, Content::ramp, Content::specials}) {
        for (Rank rank : kRanks) {
            expect_routes_match(content, 30, 75, 21, position(rank, 21), rng, &routes_taken);
            expect_routes_match(content, 40, 60, 25, position(rank, 25), rng, &routes_taken);
            expect_routes_match(content, 70, 68, 65, position(rank, 65), rng, &routes_taken);
            expect_routes_match(content, 66, 80, 65, position(rank, 65), rng, &routes_taken);
        }
    }
    EXPECT_GT(routes_taken, 40);
}

TEST(MedianFilter, EachContentTakesItsRoute) {
    std::mt19937_64 rng(3);
    const struct {
        Content content;
        int w;
        Route route;
    } cases[] = {
        {Content::levels, 3, Route::keys8},           {Content::shifted, 5, Route::keys8},
        {Content::constant, 9, Route::keys8},         {Content::wide, 3, Route::keys16},
        {Content::ties, 7, Route::doubles},           {Content::continuous, 5, Route::doubles},
        {Content::continuous, 7, Route::coarse8},     {Content::smooth, 15, Route::coarse8},
        {Content::specials, 3, Route::reference},     {Content::continuous, 65, Route::introselect},
    };
    // The coarse keys are kept to AVX2 (elsewhere the values are filtered).
    const bool avx2 = vorn::isa_available(vorn::Isa::avx2);
    for (const auto& c : cases) {
        const std::vector<double> img = image(c.content, 70, 70, rng);
        const Route want = c.route == Route::coarse8 && !avx2 ? Route::doubles : c.route;
        EXPECT_EQ(vorn::median::chosen_route(img.data(), 70, 70, c.w), want)
            << static_cast<int>(c.content);
    }
    // Columns shorter than 32 interior rows are filtered by their values.
    const std::vector<double> low = image(Content::continuous, 70, 37, rng);
    EXPECT_EQ(vorn::median::chosen_route(low.data(), 70, 37, 7), Route::doubles);
    // A single NaN or -0.0 anywhere sends the whole image to the quicksort.
    for (double odd : {kNaN, -0.0}) {
        std::vector<double> img = image(Content::levels, 20, 20, rng);
        img[399] = odd;
        EXPECT_EQ(vorn::median::chosen_route(img.data(), 20, 20, 3), Route::reference);
        std::vector<double> res(img.size());
        EXPECT_FALSE(vorn::median::run(img.data(), 20, 20, 3, upper_position(3), res.data(), Route::keys8,
                                       vorn::Isa::portable));
    }
}

TEST(MedianFilter, BordersAreOneAndTinyImagesAllBorder) {
    std::vector<double> img(9);
    for (int i = 0; i < 9; ++i) img[i] = 9 - i;  // 1..9 in another arrangement
    std::vector<double> want(9, 1.0);
    want[4] = 6.0;
    EXPECT_TRUE(same_bits(through_entry_point(img, 3, 3, 3), want));

    std::mt19937_64 rng(1);
    for (int w : {3, 5, 9}) {
        const int h = (w - 1) / 2;
        const int sizes[][2] = {{2 * h, 30}, {30, 2 * h}, {1, 1}, {2 * h, 2 * h}};
        for (const auto& s : sizes) {
            const std::vector<double> noisy = image(Content::continuous, s[0], s[1], rng);
            EXPECT_TRUE(same_bits(through_entry_point(noisy, s[0], s[1], w),
                                  std::vector<double>(noisy.size(), 1.0)));
        }
    }
}

TEST(MedianFilter, WithoutPixelsWritesNothing) {
    std::vector<double> img(4, 2.0), res(4, -7.0);
    for (auto extents : {std::pair<int, int>{0, 4}, {4, 0}, {-1, 4}, {4, -3}}) {
        int x = extents.first, y = extents.second, w = 3;
        median(img.data(), &x, &y, &w, res.data());
        EXPECT_EQ(res, std::vector<double>(4, -7.0));
    }
}

TEST(MedianFilter, RejectsWindowsWithoutACentreLeavingTheResult) {
    std::vector<double> img(49, 3.0);
    for (int w : {-3, 0, 1, 2, 4, 6}) {
        std::vector<double> res(49, -7.0);
        int x = 7, y = 7, size = w;
        ConsoleCapture console;
        median(img.data(), &x, &y, &size, res.data());
        EXPECT_EQ(res, std::vector<double>(49, -7.0)) << w;
        EXPECT_EQ(console.errors(),
                  "in medianFilter::median(): the window size must be odd and at least 3\n");
        EXPECT_FALSE(vorn::median::run(img.data(), 7, 7, w, 0, res.data(), Route::reference,
                                       vorn::Isa::portable));
    }
    // A position outside the window's values is refused by the core.
    std::vector<double> res(49, -7.0);
    for (int64_t k : {int64_t{-1}, int64_t{9}}) {
        EXPECT_EQ(vorn::median::filter(img.data(), 7, 7, 3, k, res.data(), nullptr), vorn::median::Status::bad_position);
        EXPECT_FALSE(vorn::median::run(img.data(), 7, 7, 3, k, res.data(), Route::doubles, vorn::Isa::portable));
    }
    EXPECT_EQ(res, std::vector<double>(49, -7.0));
}

using namespace failure_test;

TEST(MedianFilter, AnyFailedAllocationIsReportedAndLeavesTheResult) {
    std::mt19937_64 rng(17);
    const struct {
        Content content;
        int w;
    } cases[] = {{Content::specials, 3},   {Content::levels, 5},      {Content::shifted, 3},
                 {Content::wide, 5},       {Content::continuous, 5}, {Content::continuous, 7},
                 {Content::continuous, 65}};
    for (const auto& c : cases) {
        std::vector<double> img = image(c.content, 70, 66, rng);
        const std::vector<double> want = reference(img, 70, 66, c.w);
        for (bool in_place : {false, true}) {
            int reported = 0;
            for (fail_at = 1;; ++fail_at) {
                std::vector<double> input = img;
                std::vector<double> separate(img.size(), -7.0);
                double* res = in_place ? input.data() : separate.data();
                const std::vector<double> before(res, res + img.size());
                int x = 70, y = 66, w = c.w;
                allocations = 0;
                vorn::scratch_allocator = failing_calloc;
                {
                    ConsoleCapture console;
                    median(input.data(), &x, &y, &w, res);
                    vorn::scratch_allocator = std::calloc;
                    const std::vector<double> after(res, res + img.size());
                    if (console.errors().empty()) {
                        EXPECT_TRUE(same_bits(after, want)) << fail_at;
                    } else {
                        ++reported;
                        EXPECT_EQ(console.errors(), "in medianFilter::median()\n");
                        EXPECT_TRUE(same_bits(after, before)) << fail_at;
                    }
                }
                if (allocations < fail_at) break;  // the call needed fewer
            }
            EXPECT_GT(reported, 0) << static_cast<int>(c.content);
        }
    }
}

TEST(MedianFilter, TheCoreReportsAFailedAllocationAsAStatusAndPrintsNothing) {
    std::mt19937_64 rng(23);
    for (Content content : {Content::specials, Content::levels, Content::continuous}) {
        const std::vector<double> img = image(content, 40, 36, rng);
        int reported = 0;
        for (fail_at = 1;; ++fail_at) {
            std::vector<double> res(img.size(), -7.0);
            allocations = 0;
            vorn::scratch_allocator = failing_calloc;
            ConsoleCapture console;
            const vorn::median::Status status =
                vorn::median::filter(img.data(), 40, 36, 5, upper_position(5), res.data(), nullptr);
            vorn::scratch_allocator = std::calloc;
            EXPECT_EQ(console.errors(), "");
            if (status == vorn::median::Status::out_of_memory) {
                ++reported;
                EXPECT_EQ(res, std::vector<double>(img.size(), -7.0));
            } else {
                EXPECT_EQ(status, vorn::median::Status::done);
                EXPECT_TRUE(same_bits(res, reference(img, 40, 36, 5))) << fail_at;
            }
            if (allocations < fail_at) break;
        }
        EXPECT_GT(reported, 0) << static_cast<int>(content);
    }
}

namespace {

// A watch whose tick counts, and throws at tick `stop_at` (never if 0).
struct Stop {};
struct CountingWatch {
    vorn::WorkHook watch;
    int ticks = 0;
    int stop_at = 0;
    explicit CountingWatch(int stop = 0) : stop_at(stop) {
        watch.call = [](void* self) {
            CountingWatch* w = static_cast<CountingWatch*>(self);
            if (++w->ticks == w->stop_at) throw Stop();
        };
        watch.data = this;
    }
};

// One image for each route the filter takes by itself.
struct RouteCase {
    Content content;
    int w;
};
const RouteCase kRouteCases[] = {{Content::specials, 3},   {Content::levels, 3},
                                 {Content::wide, 5},       {Content::continuous, 3},
                                 {Content::continuous, 9}, {Content::continuous, 65}};

}  // namespace

TEST(MedianFilter, EveryRouteTicksAndAThrowingTickLeavesNothingBehind) {
    std::mt19937_64 rng(29);
    for (const RouteCase& c : kRouteCases) {
        const std::vector<double> img = image(c.content, 80, 72, rng);
        std::vector<double> res(img.size(), -7.0);
        CountingWatch counting;
        EXPECT_EQ(vorn::median::filter(img.data(), 80, 72, c.w, upper_position(c.w), res.data(), &counting.watch),
                  vorn::median::Status::done);
        EXPECT_GT(counting.ticks, 1) << static_cast<int>(c.content) << ", w " << c.w;
        EXPECT_TRUE(same_bits(res, reference(img, 80, 72, c.w)));
        // Abandoned at the first and at a later tick: the storage of the
        // call is released on the way out (the sanitizer build sees leaks).
        for (int stop : {1, counting.ticks / 2}) {
            CountingWatch stopping(stop);
            EXPECT_THROW(vorn::median::filter(img.data(), 80, 72, c.w, upper_position(c.w), res.data(), &stopping.watch),
                         Stop);
        }
    }
}

TEST(MedianFilter, AWatchThatAsksRefusesNaNAnywhereBeforeWriting) {
    std::mt19937_64 rng(31);
    // NaN in the interior, on the border, and in an image without interior.
    const struct {
        int x, y, w, at;
    } cases[] = {{20, 18, 3, 200}, {20, 18, 5, 0}, {20, 18, 3, 359}, {4, 30, 5, 17}};
    for (const auto& c : cases) {
        std::vector<double> img = image(Content::continuous, c.x, c.y, rng);
        img[c.at] = kNaN;
        std::vector<double> res(img.size(), -7.0);
        vorn::WorkHook watch;
        watch.find_nan = true;
        EXPECT_EQ(vorn::median::filter(img.data(), c.x, c.y, c.w, upper_position(c.w), res.data(), &watch),
                  vorn::median::Status::nan_found);
        EXPECT_EQ(res, std::vector<double>(img.size(), -7.0));
    }
    // -0.0 alone makes the image exotic too, but is filtered.
    std::vector<double> img = image(Content::levels, 20, 18, rng);
    img[100] = -0.0;
    std::vector<double> res(img.size(), -7.0);
    vorn::WorkHook watch;
    watch.find_nan = true;
    EXPECT_EQ(vorn::median::filter(img.data(), 20, 18, 3, upper_position(3), res.data(), &watch),
              vorn::median::Status::done);
    EXPECT_TRUE(same_bits(res, reference(img, 20, 18, 3)));
}
