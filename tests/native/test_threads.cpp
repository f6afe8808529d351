// parallel_blocks(): every block run once, on up to the set number of
// threads, the caller's tick between waves, and a block's failure thrown on
// the calling thread, the first in block order; the fixed kernels and the
// window mean, minimum and maximum on threads give the bits of one thread
// (and the statistics those of the band padded whole), and a failed allocation in a thread is std::bad_alloc.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/scratch.h"
#include "core/threads.h"
#include "failing_calloc.h"
#include "window/border.h"
#include "window/window_extrema.h"
#include "window/window_mean.h"
#include "window/window_operators.h"

namespace {

using Threads = vorn::ScopedThreadCount;

struct Stop {};

}  // namespace

TEST(Threads, CountsAreKeptWithinOneAndTheCap) {
    Threads keep(1);
    vorn::set_thread_count(0);
    EXPECT_EQ(vorn::requested_threads(), 1);
    vorn::set_thread_count(-5);
    EXPECT_EQ(vorn::requested_threads(), 1);
    vorn::set_thread_count(1 << 20);
    EXPECT_EQ(vorn::requested_threads(), vorn::kMostThreads);
    vorn::set_thread_count(3);
    EXPECT_EQ(vorn::requested_threads(), 3);
    EXPECT_EQ(vorn::thread_count(), vorn::threads_available() ? 3 : 1);
}

TEST(Threads, EveryBlockRunsOnceForAnyCountOfBlocksAndThreads) {
    for (int threads : {1, 2, 3, 8}) {
        Threads keep(threads);
        for (std::int64_t count : {0, 1, 2, 7, 8, 9, 33, 100}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            int ticks = 0;
            const vorn::WorkHook tick{[](void* c) { ++*static_cast<int*>(c); }, &ticks};
            vorn::parallel_blocks(count, [&](std::int64_t b) { ++runs[static_cast<std::size_t>(b)]; }, tick);
            for (std::int64_t b = 0; b < count; ++b) EXPECT_EQ(runs[b].load(), 1) << threads << ", " << count << ", " << b;
            // A tick between waves, none before the first or after the last.
            const std::int64_t wave = vorn::kBlocksPerWave * vorn::thread_count();
            const std::int64_t waves = (count + wave - 1) / wave;
            EXPECT_EQ(ticks, waves > 0 ? waves - 1 : 0) << threads << ", " << count;
        }
    }
}

TEST(Threads, BlocksRunOnSeveralThreadsAndTheCallersHooksOnlyOnItsOwn) {
    if (!vorn::threads_available()) GTEST_SKIP() << "built without OpenMP";
    Threads keep(4);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0}, claimed_elsewhere{0};
    vorn::parallel_blocks(16, [&](std::int64_t) {
        const bool here = std::this_thread::get_id() == caller;
        if (!here) ++elsewhere;
        if (vorn::on_calling_thread() != here) ++claimed_elsewhere;
        // Long enough that one thread cannot take every block.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    // Teams shrink to the processors not busy: only a machine with two free
    // has to show a second thread.
    double load = 0.0;
    if (getloadavg(&load, 1) == 1 && std::thread::hardware_concurrency() >= load + 2) {
        EXPECT_GT(elsewhere.load(), 0);
    }
    EXPECT_EQ(claimed_elsewhere.load(), 0);
    EXPECT_TRUE(vorn::on_calling_thread());
}

TEST(Threads, TheFirstFailureInBlockOrderIsThrownAndLaterBlocksAreSkipped) {
    for (int threads : {1, 2, 3, 8}) {
        Threads keep(threads);
        // Blocks 5 and 3 fail (5 may fail first in time): block 3's is thrown.
        const std::int64_t wave = vorn::kBlocksPerWave * vorn::thread_count();
        std::atomic<int> after{0};
        try {
            vorn::parallel_blocks(3 * wave, [&](std::int64_t b) {
                if (b == 5) throw std::invalid_argument("five");
                if (b == 3) throw std::bad_alloc();
                if (b >= wave) ++after;  // waves after the failed one never start
            });
            ADD_FAILURE() << "no exception, " << threads << " threads";
        } catch (const std::bad_alloc&) {
        } catch (...) {
            ADD_FAILURE() << "not block 3's exception, " << threads << " threads";
        }
        EXPECT_EQ(after.load(), 0) << threads;
        // Any type at all, not only std::exception's (the glue's interrupt).
        EXPECT_THROW(vorn::parallel_blocks(9, [](std::int64_t b) {
                         if (b == 8) throw Stop{};
                     }),
                     Stop);
    }
}

TEST(Threads, ATickThatThrowsStopsBeforeTheNextWave) {
    for (int threads : {1, 3}) {
        Threads keep(threads);
        const std::int64_t wave = vorn::kBlocksPerWave * vorn::thread_count();
        std::atomic<std::int64_t> ran{0};
        int ticks = 0;
        const vorn::WorkHook tick{[](void* c) {
                                      if (++*static_cast<int*>(c) == 2) throw Stop{};
                                  },
                                  &ticks};
        EXPECT_THROW(vorn::parallel_blocks(10 * wave, [&](std::int64_t) { ++ran; }, tick), Stop);
        EXPECT_EQ(ran.load(), 2 * wave) << threads;
    }
}

TEST(Threads, NestedCallsRunTheirBlocksOnTheirOwnThread) {
    Threads keep(4);
    std::atomic<int> inner{0}, inner_elsewhere{0};
    vorn::parallel_blocks(8, [&](std::int64_t) {
        const std::thread::id outer = std::this_thread::get_id();
        vorn::parallel_blocks(5, [&](std::int64_t) {
            ++inner;
            if (std::this_thread::get_id() != outer) ++inner_elsewhere;
        });
    });
    EXPECT_EQ(inner.load(), 40);
    EXPECT_EQ(inner_elsewhere.load(), 0);
}

using vorn::Border;
using vorn::WindowKernel;

namespace {

std::vector<double> kernel_of(WindowKernel k, const std::vector<double>& band, std::int64_t rows, std::int64_t cols,
                              Border mode) {
    std::vector<double> out(band.size(), 7.0);
    vorn::window_kernel(k, band.data(), rows, cols, mode, -3.0, out.data());
    return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The same values, where NaN stands against NaN of any payload: which of
// two NaNs a sum keeps follows the order in which the compiler puts its
// operands (R leaves NA + NaN open too), and the whole band's reference
// sums through loops of another shape, which a build of other flags (the
// sanitizers') orders otherwise. The thread counts are held to the bits.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

}  // namespace

TEST(Threads, TheFixedKernelsGiveTheBitsOfOneThreadOnAnyCount) {
    std::mt19937_64 rng(24);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    // Many blocks of columns (a short band), a tall band of a few, bands
    // under four halos high in several blocks of full-height strips (6 rows:
    // smooth5's only), and the shapes padded whole or in one block.
    const std::int64_t shapes[][2] = {{20, 5000}, {3000, 37}, {1, 70000}, {6, 12000}, {3, 900}, {900, 3}, {9, 9}};
    for (const auto& shape : shapes) {
        const std::int64_t rows = shape[0], cols = shape[1];
        std::vector<double> band(static_cast<std::size_t>(rows * cols));
        for (std::size_t i = 0; i < band.size(); ++i) {
            const std::uint64_t r = rng() % 100;
            band[i] = r == 0 ? std::nan("") : (r == 1 ? -0.0 : (r == 2 ? HUGE_VAL : u(rng)));
        }
        for (WindowKernel k : {WindowKernel::laplacian, WindowKernel::sobel_v, WindowKernel::sobel_h,
                               WindowKernel::smooth5}) {
            for (Border mode : {Border::replicate, Border::reflect, Border::constant, Border::na, Border::frame}) {
                std::vector<double> one;
                {
                    Threads keep(1);
                    one = kernel_of(k, band, rows, cols, mode);
                }
                for (int threads : {2, 3, 8}) {
                    Threads keep(threads);
                    EXPECT_TRUE(same_bits(kernel_of(k, band, rows, cols, mode), one))
                        << rows << " x " << cols << ", kernel " << static_cast<int>(k) << ", mode "
                        << static_cast<int>(mode) << ", " << threads << " threads";
                }
            }
        }
    }
}

using namespace failure_test;

// Fails the call's first, second, ... allocation in turn until it makes
// none that fails: each failure must reach the calling thread as
// bad_alloc. Returns how many did.
template <class Call>
int bad_allocs_of_each_failure(Call&& call) {
    int failures = 0;
    for (fail_at = 1;; ++fail_at) {
        allocations = 0;
        vorn::scratch_allocator = failing_calloc;
        bool threw = false;
        try {
            call();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        vorn::scratch_allocator = std::calloc;
        if (allocations < fail_at) break;
        EXPECT_TRUE(threw) << "allocation " << fail_at;
        failures += threw;
    }
    return failures;
}

TEST(Threads, AFailedAllocationInAThreadIsBadAllocOnTheCallingThread) {
    Threads keep(4);
    std::vector<double> band(40 * 3000, 1.5), out(band.size());
    const int failures = bad_allocs_of_each_failure([&] {
        vorn::window_kernel(WindowKernel::laplacian, band.data(), 40, 3000, Border::reflect, 0, out.data());
    });
    // Two strips for each block of columns.
    EXPECT_GT(failures, 10);
}

namespace {

std::vector<double> stat_of(vorn::WindowStat stat, const std::vector<double>& band, std::int64_t rows,
                            std::int64_t cols, const vorn::WindowOptions& options, Border mode) {
    std::vector<double> out(band.size(), 7.0);
    vorn::window_stat(stat, band.data(), rows, cols, options, mode, -3.0, out.data());
    return out;
}

// The statistic as computed before tiles: the band padded whole, the core
// run over it once.
std::vector<double> whole_band_stat(vorn::WindowStat stat, const std::vector<double>& band, std::int64_t rows,
                                    std::int64_t cols, const vorn::WindowOptions& options, Border mode) {
    const std::int64_t h = vorn::window_halo(options.size);
    std::vector<double> padded(vorn::padded_size(rows, cols, h)), out(band.size(), 7.0);
    vorn::pad_band(band.data(), rows, cols, h, mode, -3.0, padded.data());
    if (stat == vorn::WindowStat::mean) {
        vorn::window_mean(padded.data(), rows, cols, options, out.data());
    } else {
        const auto which = stat == vorn::WindowStat::minimum ? vorn::Extremum::minimum : vorn::Extremum::maximum;
        vorn::window_extremum(which, padded.data(), rows, cols, options, out.data());
    }
    if (mode == Border::frame) vorn::fill_frame(out.data(), rows, cols, h, -3.0);
    return out;
}

// A NaN of R's NA payload: a window that holds both it and a plain NaN shows
// which of them it kept.
double na_like() {
    const std::uint64_t bits = 0x7FF00000000007A2ULL;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

TEST(Threads, TheWindowStatisticsGiveTheBitsOfOneThreadOnAnyCount) {
    using vorn::WindowStat;
    std::mt19937_64 rng(25);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    // Tiles of full height across a short band, a tall band in tiles of rows
    // and columns, one row, and a tall band a few tiles wide.
    const std::int64_t shapes[][2] = {{20, 5000}, {3000, 37}, {1, 70000}, {2100, 230}};
    for (const auto& shape : shapes) {
        const std::int64_t rows = shape[0], cols = shape[1];
        std::vector<double> band(static_cast<std::size_t>(rows * cols));
        for (std::size_t i = 0; i < band.size(); ++i) {
            const std::uint64_t r = rng() % 100;
            band[i] = r == 0 ? std::nan("")
                             : (r == 1 ? na_like() : (r == 2 ? -0.0 : (r == 3 ? HUGE_VAL : u(rng))));
        }
        for (WindowStat stat : {WindowStat::mean, WindowStat::minimum, WindowStat::maximum}) {
            // Sizes 1 and 3, large windows of an odd and an even halo, and
            // one whose alignment without the centre (210) is wider than
            // a tile's share of rows.
            for (std::int64_t size : {1, 3, 7, 9, 15}) {
                for (int variant = 0; variant < 4; ++variant) {
                    vorn::WindowOptions options;
                    options.size = size;
                    options.centre = variant % 2 == 0;
                    options.na_rm = variant >= 2;
                    for (Border mode : {Border::replicate, Border::reflect, Border::constant, Border::na, Border::frame}) {
                        std::vector<double> one;
                        {
                            Threads keep(1);
                            one = stat_of(stat, band, rows, cols, options, mode);
                        }
                        EXPECT_TRUE(same_values(one, whole_band_stat(stat, band, rows, cols, options, mode)))
                            << rows << " x " << cols << ", stat " << static_cast<int>(stat) << ", size " << size
                            << ", variant " << variant << ", mode " << static_cast<int>(mode) << ", the whole band";
                        for (int threads : {2, 3, 8}) {
                            Threads keep(threads);
                            EXPECT_TRUE(same_bits(stat_of(stat, band, rows, cols, options, mode), one))
                                << rows << " x " << cols << ", stat " << static_cast<int>(stat) << ", size " << size
                                << ", variant " << variant << ", mode " << static_cast<int>(mode) << ", " << threads
                                << " threads";
                        }
                    }
                }
            }
        }
    }
}

TEST(Threads, AFailedAllocationInAWindowStatisticsThreadIsBadAllocOnTheCallingThread) {
    Threads keep(4);
    const std::int64_t rows = 1500, cols = 300;
    std::vector<double> band(static_cast<std::size_t>(rows * cols), 1.5), out(band.size());
    vorn::WindowOptions options;
    options.size = 5;
    options.na_rm = true;
    const int failures = bad_allocs_of_each_failure([&] {
        vorn::window_stat(vorn::WindowStat::mean, band.data(), rows, cols, options, Border::reflect, 0, out.data());
    });
    // Several allocations in each tile, and several tiles.
    EXPECT_GT(failures, 10);
}
