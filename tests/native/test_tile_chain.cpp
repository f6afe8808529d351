// Tiles computed natively: the blocks a pool keeps for the next call, and a
// chain run tile by tile, band by band in pieces of columns, against the
// operators on whole bands.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/scratch.h"
#include "core/threads.h"
#include "failing_calloc.h"
#include "equalize.h"
#include "lan/lan_output.h"
#include "tiles/tile_chain.h"
#include "window/window_operators.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Both scopes share one pool, so a block given back in the first can be found again in the second.
// Within a scope the handles are declared after it and so are destroyed before it, while the pool
// is still active.
TEST(BufferPool, KeepsBlocksForTheNextCallWhileActive) {
    vorn::BufferPool pool;
    void* kept = nullptr;
    {
        const vorn::PoolScope scope(pool);
        vorn::PooledDoubles a = vorn::pooled_doubles(1000);
        for (int i = 0; i < 1000; ++i) a[i] = 7.0;
        // Only the address is kept, for comparison; the block itself goes back when a is destroyed
        // at the end of this scope.
        kept = a.get();
    }
    {
        const vorn::PoolScope scope(pool);
        // A slightly smaller request takes the kept block; one made while it
        // is in use gets another.
        vorn::PooledDoubles b = vorn::pooled_doubles(900);
        EXPECT_EQ(b.get(), kept);
        vorn::PooledDoubles c = vorn::pooled_doubles(900);
        EXPECT_NE(c.get(), kept);
        // Handing b back makes the first block available again while c still holds another. The
        // next request, 950 * 8 = 7600 bytes, fits in its 8000.
        b.reset();
        // calloc's contract holds for a block that held values.
        auto* zeros = static_cast<double*>(vorn::pooled_calloc(950, sizeof(double)));
        // This must hold before the zeros mean anything: the block was filled with 7.0 above,
        // while a fresh one might be zero by chance.
        ASSERT_EQ(static_cast<void*>(zeros), kept);
        for (int i = 0; i < 950; ++i) ASSERT_EQ(zeros[i], 0.0);
        vorn::pooled_free(zeros);
        // Far larger blocks are not handed out for small requests.
        vorn::PooledDoubles small = vorn::pooled_doubles(100);
        EXPECT_NE(small.get(), kept);
        // The count times 8 is about twice SIZE_MAX, so the product does not fit in size_t; the
        // answer has to be null, not a block of the wrapped size.
        EXPECT_EQ(vorn::pooled_calloc(SIZE_MAX / 4, 8), nullptr);
    }
    EXPECT_FALSE(vorn::pool_active());
    // Without an active pool, blocks are malloc's (the sanitizer run checks
    // that nothing leaks or is freed twice).
    vorn::PooledDoubles plain = vorn::pooled_doubles(1000);
    EXPECT_NE(plain.get(), nullptr);
    pool.release();
}

// Builds a name without creating a file. The process id keeps concurrent runs apart and the serial
// keeps calls apart, so two calls with the same name differ and a caller must store the result to
// use it again.
std::string temp_path(const std::string& name) {
    static int serial = 0;
    return testing::TempDir() + "vorn-tiles-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" + name;
}

// Writes the low byte first whatever the host's byte order: 700 is 0x2BC and becomes BC 02 00 00.
// The cast to unsigned makes the shifts well defined for negative values. The buffer must already
// reach at + 4.
void put_int32(Bytes& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
}

// A file that cannot be opened gives an empty vector, which the size check in the caller then
// catches.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns a small image file for the length of a test: the constructor writes it and the destructor
// removes it. The same bytes stay in memory, so expected values come from there and not from the
// reader under test.
struct Scene {
    int bands = 2, rows = 37, columns = 700;
    Bytes file;  // header, then the lines
    std::string path;

    Scene() {
        // 128 + 2 * 37 * 700 = 51928 bytes; header bytes not set below stay zero.
        file.assign(128 + static_cast<size_t>(bands) * rows * columns, 0);
        put_int32(file, 8, bands);
        put_int32(file, 16, columns);
        put_int32(file, 20, rows);
        std::mt19937 random(12);
        // The fixed seed repeats the same image on each run. Samples lie between 20 and 219, so
        // they fit in a byte.
        for (size_t i = 128; i < file.size(); ++i) file[i] = static_cast<unsigned char>(20 + random() % 200);
        path = temp_path("scene.lan");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
    }
    ~Scene() { std::remove(path.c_str()); }
    // Each row holds one line per band, one after the other. Band 1, row 2, column 3 is at 128 +
    // (2 * 2 + 1) * 700 + 3 = 3631.
    double sample(int b, int r, int c) const {
        return file[128 + (static_cast<size_t>(r) * bands + b) * columns + c];
    }
};

std::vector<vorn::Operation> median_then_minimum() {
    vorn::Operation median;
    median.op = vorn::OpKind::window_stat;
    median.stat = vorn::WindowStat::median;
    median.options.size = 5;
    vorn::Operation minimum = median;
    minimum.stat = vorn::WindowStat::minimum;
    minimum.options.size = 3;
    minimum.border = vorn::Border::reflect;
    return {median, minimum};
}

// The chain on a whole band, as a [row, column] matrix.
std::vector<double> whole_band(const Scene& s, int b) {
    const int64_t n = static_cast<int64_t>(s.rows) * s.columns;
    std::vector<double> band(n), once(n), twice(n);
    for (int c = 0; c < s.columns; ++c) {
        for (int r = 0; r < s.rows; ++r) band[static_cast<size_t>(c) * s.rows + r] = s.sample(b, r, c);
    }
    const std::vector<vorn::Operation> steps = median_then_minimum();
    vorn::window_stat(steps[0].stat, band.data(), s.rows, s.columns, steps[0].options, steps[0].border, 0.0, once.data());
    vorn::window_stat(steps[1].stat, once.data(), s.rows, s.columns, steps[1].options, steps[1].border, 0.0, twice.data());
    return twice;
}

// On one thread and with the pieces on several.
TEST(TileChain, TilesInPiecesOfColumnsGiveTheWholeBandsBits) {
    const Scene scene;
    const std::vector<vorn::Operation> steps = median_then_minimum();
    const std::vector<const double*> stats(steps.size(), nullptr);
    const int halo = 3;
    for (const int threads : {1, 4}) {
    const vorn::ScopedThreadCount count(threads);
    for (const vorn::tiles::Layout layout : {vorn::tiles::Layout::by_line, vorn::tiles::Layout::by_column}) {
        SCOPED_TRACE(threads);
        char temp[4096 + 64];
        int error_number = 0;
        ASSERT_EQ(vorn::lan::create_sized(temp_path("out.lan").c_str(), scene.file.data(), temp, sizeof temp,
                                          error_number),
                  vorn::lan::Problem::none);
        std::vector<double> counts(static_cast<size_t>(scene.bands) * vorn::Equalization::kBinCount, 0.0);
        vorn::tiles::Workspace work;
        // Tiles of 4 rows: shorter than the chain's halo, and wide enough
        // for several pieces of columns.
        for (int first = 0; first < scene.rows; first += 4) {
            const int rows = std::min(4, scene.rows - first);
            const vorn::tiles::Tile tile{first, rows, std::max(0, first - halo), std::min(scene.rows, first + rows + halo)};
            vorn::tiles::Result done = vorn::tiles::run_tile(scene.path.c_str(), temp, steps, stats, layout, tile,
                                                              vorn::Gather::none, nullptr, work, {});
            ASSERT_EQ(done.outcome, vorn::tiles::Outcome::done);
            done = vorn::tiles::run_tile(scene.path.c_str(), temp, steps, stats, layout, tile,
                                         vorn::Gather::counts, counts.data(), work, {});
            ASSERT_EQ(done.outcome, vorn::tiles::Outcome::done);
        }
        work.release();
        const Bytes out = read_bytes(temp);
        std::remove(temp);
        ASSERT_EQ(out.size(), scene.file.size());
        for (int b = 0; b < scene.bands; ++b) {
            const std::vector<double> want = whole_band(scene, b);
            vorn::Equalization whole;
            whole.count(want.data(), static_cast<int64_t>(want.size()));
            for (int i = 0; i < vorn::Equalization::kBinCount; ++i) {
                ASSERT_EQ(counts[static_cast<size_t>(b) * vorn::Equalization::kBinCount + i],
                          static_cast<double>(whole.counts()[i]));
            }
            for (int r = 0; r < scene.rows; ++r) {
                for (int c = 0; c < scene.columns; ++c) {
                    ASSERT_EQ(out[128 + (static_cast<size_t>(r) * scene.bands + b) * scene.columns + c],
                              want[static_cast<size_t>(c) * scene.rows + r])
                        << "band " << b << ", row " << r << ", column " << c;
                }
            }
        }
    }
    }
}

TEST(TileChain, AValueTheSamplesCannotHoldIsReportedAndAMissingFileFails) {
    const Scene scene;
    vorn::Operation stretch;
    stretch.op = vorn::OpKind::linear_map;
    stretch.from[0] = 0;
    stretch.from[1] = 3;
    stretch.limits[0] = -INFINITY;
    stretch.limits[1] = INFINITY;
    const std::vector<vorn::Operation> steps{stretch};
    const std::vector<const double*> stats{nullptr};
    char temp[4096 + 64];
    int error_number = 0;
    ASSERT_EQ(vorn::lan::create_sized(temp_path("out.lan").c_str(), scene.file.data(), temp, sizeof temp, error_number),
              vorn::lan::Problem::none);
    vorn::tiles::Workspace work;
    const vorn::tiles::Tile tile{0, 5, 0, 5};
    EXPECT_EQ(vorn::tiles::run_tile(scene.path.c_str(), temp, steps, stats, vorn::tiles::Layout::by_line, tile,
                                    vorn::Gather::none, nullptr, work, {})
                  .outcome,
              vorn::tiles::Outcome::bad_sample);
    const vorn::tiles::Result missing =
        vorn::tiles::run_tile(temp_path("none.lan").c_str(), temp, steps, stats, vorn::tiles::Layout::by_line, tile,
                              vorn::Gather::none, nullptr, work, {});
    EXPECT_EQ(missing.outcome, vorn::tiles::Outcome::failed);
    EXPECT_EQ(missing.problem, vorn::lan::Problem::cannot_open);
    std::remove(temp);
}

// A tile's buffers and its operators' blocks all come from the working
// storage's one hook: each failed allocation throws std::bad_alloc with no
// block of the pool left taken, and a job's next tile of the same size takes
// nothing new.
TEST(TileChain, EveryFailedAllocationThrowsAndTheNextTileTakesNothingNew) {
    const Scene scene;
    const std::vector<vorn::Operation> steps = median_then_minimum();
    const std::vector<const double*> stats(steps.size(), nullptr);
    char temp[4096 + 64];
    int error_number = 0;
    ASSERT_EQ(vorn::lan::create_sized(temp_path("out.lan").c_str(), scene.file.data(), temp, sizeof temp, error_number),
              vorn::lan::Problem::none);
    const vorn::tiles::Tile tile{4, 4, 1, 11};
    auto run = [&](vorn::tiles::Workspace& work) {
        return vorn::tiles::run_tile(scene.path.c_str(), temp, steps, stats, vorn::tiles::Layout::by_column, tile,
                                     vorn::Gather::none, nullptr, work, {});
    };
    Bytes want;
    {
        vorn::tiles::Workspace work;
        ASSERT_EQ(run(work).outcome, vorn::tiles::Outcome::done);
        want = read_bytes(temp);
    }
    // The output as it was made, its samples zero, before each attempt.
    Bytes blank = want;
    std::fill(blank.begin() + 128, blank.end(), 0);
    ASSERT_NE(blank, want);
    int failures = 0;
    for (failure_test::fail_at = 1;; ++failure_test::fail_at) {
        std::ofstream(temp, std::ios::binary).write(reinterpret_cast<const char*>(blank.data()),
                                                    static_cast<std::streamsize>(blank.size()));
        vorn::tiles::Workspace work;
        failure_test::allocations = 0;
        vorn::scratch_allocator = failure_test::failing_calloc;
        bool threw = false;
        vorn::tiles::Result done;
        try {
            done = run(work);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        EXPECT_EQ(work.pool.in_use(), 0u) << "allocation " << failure_test::fail_at;
        if (failure_test::allocations < failure_test::fail_at) {
            EXPECT_FALSE(threw);
            EXPECT_EQ(done.outcome, vorn::tiles::Outcome::done);
            // The next tile finds every block it needs kept.
            failure_test::allocations = 0;
            EXPECT_EQ(run(work).outcome, vorn::tiles::Outcome::done);
            EXPECT_EQ(failure_test::allocations, 0);
            vorn::scratch_allocator = std::calloc;
            break;
        }
        vorn::scratch_allocator = std::calloc;
        if (threw) {
            ++failures;
        } else {
            // The median's room for keys, which its survey can do without.
            EXPECT_EQ(done.outcome, vorn::tiles::Outcome::done) << "allocation " << failure_test::fail_at;
            EXPECT_EQ(read_bytes(temp), want) << "allocation " << failure_test::fail_at;
        }
        work.release();
    }
    // The line buffers, the padded bands and the median's storage at least.
    EXPECT_GT(failures, 4);
    std::remove(temp);
}

}  // namespace
