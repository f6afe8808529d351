#include "core/exact_fp.h"

#include "window/window_operators.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "window/laplacian_operator.h"
#include "window/plain_operators.h"
#include "window/window_extrema.h"
#include "window/window_median.h"
#include "window/smooth5_operator.h"
#include "window/window_mean.h"
#include "core/scratch.h"
#include "core/threads.h"
#include "core/work_hook.h"

namespace vorn {

namespace {

// Scratch that is written in full before it is read: not zero-filled.
PooledDoubles scratch(std::size_t n) { return pooled_doubles(n); }

// A hook of our own that only ticks: the NaN look-out stays off, whatever
// the caller's hook asks.
WorkHook watch_of(const WorkHook& tick) {
    WorkHook watch;
    watch.call = tick.call;
    watch.data = tick.data;
    return watch;
}

// The median, the kernels and smooth5 index their image with 32-bit ints.
std::size_t int_indexed_plane(std::int64_t rows, std::int64_t cols) {
    if (static_cast<double>(rows) * static_cast<double>(cols) > INT_MAX) {
        throw std::length_error("the image padded for the window has more pixels than the filter can index (2^31 - 1)");
    }
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
}

// Result pixel (i, j) is padded pixel (i + h, j + h).
void copy_interior(const double* padded, std::int64_t rows, std::int64_t cols, std::int64_t h, double* result) {
    const std::int64_t padded_rows = rows + 2 * h;
    for (std::int64_t j = 0; j < cols; ++j) {
        std::memcpy(result + j * rows, padded + (j + h) * padded_rows + h,
                    static_cast<std::size_t>(rows) * sizeof(double));
    }
}

}  // namespace

namespace {

// A missing pixel stays missing, its own NA or NaN, even where the kernel
// weighs it by 0 (Sobel's centre): R's NA * 0 is NA too. Where the response
// is NaN already, from a weighted NaN, it is left as the arithmetic gave it.
// Columns are looked at in runs that the NaN search can take several at a
// time; `skip` is the frame that keeps the frame mode's value.
void keep_missing_pixels(const double* band, std::int64_t rows, std::int64_t cols, std::int64_t skip,
                         double* result) {
    if (rows <= 2 * skip || cols <= 2 * skip) return;
    for (std::int64_t j = skip; j < cols - skip; ++j) {
        const double* in = band + j * rows;
        double* out = result + j * rows;
        if (!any_nan(in + skip, rows - 2 * skip)) continue;
        for (std::int64_t i = skip; i < rows - skip; ++i) {
            if (std::isnan(in[i]) && !std::isnan(out[i])) out[i] = in[i];
        }
    }
}

}  // namespace

namespace {

// The mean, minimum and maximum in tiles run by parallel_blocks(): each tile
// of the result is computed from a strip of the padded band that covers it
// and its halo (pad_region()), never from the whole band padded, so scratch
// is sized by the window and a tile.
//
// The large windows' separable passes fold blocks of `size` cells (and of h
// without the centre) counted from the band's first row and column; a tile
// that starts at a multiple of those folds the same cells in the same order,
// NaN and sums alike, as the whole band's pass. Tiles also start at even rows
// and columns: the passes take two lines at a time in lanes and an odd one
// alone, and where NA and NaN meet in a sum, which of them the sum keeps may
// differ between the two; a line cut short by a tile must not end in an
// odd one either. So every pixel is the same bits whichever tile
// holds it and however many threads run. The 3 x 3
// cores compute each pixel from its own window and need no alignment, but
// take it at no cost. Tiles are the band's full height unless it is tall:
// then rows of about kTileRows, so that a large window's halo adds little
// to a tile's work. The tiles' bounds depend on the band and the window only.
// A tile on the calling thread ticks the caller's hook once a column, as the
// cores do; the others tick nothing.
class StatTiles {
public:
    static constexpr std::int64_t kTilePixels = std::int64_t(1) << 15;
    static constexpr std::int64_t kTileRows = 512;

    StatTiles(WindowStat stat, const double* band, std::int64_t rows, std::int64_t cols,
              const WindowOptions& options, Border mode, double value, double* result, const WorkHook& tick)
        : stat_(stat), band_(band), rows_(rows), cols_(cols), options_(options), h_(window_halo(options.size)),
          mode_(mode), value_(value), result_(result), tick_(tick) {
        const std::int64_t fold = options.centre || h_ == 0 ? options.size : options.size * h_;
        const std::int64_t align = fold % 2 == 0 ? fold : 2 * fold;
        const auto aligned = [align](std::int64_t n) { return (n + align - 1) / align * align; };
        // Without the centre the passes also run down lines of a tile's
        // rows plus h + 1: even, as the whole band's are, only for an odd h.
        const bool cut_rows = options.centre || h_ % 2 == 1;
        // The mean without NA holds two more tile-sized blocks (the values
        // with NA as 0, and their count): its tiles take half the pixels.
        const std::int64_t pixels = stat == WindowStat::mean && options.na_rm ? kTilePixels / 2 : kTilePixels;
        tile_rows_ = rows <= 2 * kTileRows || !cut_rows ? rows : aligned(kTileRows);
        tile_cols_ = aligned(std::max<std::int64_t>({1, pixels / tile_rows_, 4 * h_}));
        // A wide alignment (15 without the centre: 210) can make both sides
        // long; each thread's strips and passes then hold several times a
        // tile's share, so the rows are cut again to the tile's pixels.
        if (tile_rows_ < rows && tile_rows_ * tile_cols_ > 2 * pixels) {
            tile_rows_ = aligned(std::max<std::int64_t>(1, pixels / tile_cols_));
        }
        row_tiles_ = (rows + tile_rows_ - 1) / tile_rows_;
        col_tiles_ = (cols + tile_cols_ - 1) / tile_cols_;
    }

    std::int64_t count() const { return row_tiles_ * col_tiles_; }

    // Tiles go down each column of tiles first, so that neighbouring tiles
    // of a wave share their cache lines of the band.
    void run(std::int64_t tile) const {
        const std::int64_t r0 = (tile % row_tiles_) * tile_rows_, c0 = (tile / row_tiles_) * tile_cols_;
        const std::int64_t nr = std::min(tile_rows_, rows_ - r0), nc = std::min(tile_cols_, cols_ - c0);
        const PooledDoubles strip = pooled_doubles(padded_size(nr, nc, h_));
        pad_region(band_, rows_, cols_, mode_, value_, r0 - h_, c0 - h_, nr + 2 * h_, nc + 2 * h_, strip.get());
        // A full-height tile is written where it lies; a shorter one through
        // scratch of its own, then copied column by column.
        const bool whole_columns = nr == rows_;
        PooledDoubles own;
        if (!whole_columns) own = pooled_doubles(static_cast<std::size_t>(nr * nc));
        double* out = whole_columns ? result_ + c0 * rows_ : own.get();
        WorkHook watch;
        if (on_calling_thread()) {
            watch.call = tick_.call;
            watch.data = tick_.data;
        }
        if (stat_ == WindowStat::mean) {
            window_mean(strip.get(), nr, nc, options_, out, watch);
        } else {
            const Extremum which = stat_ == WindowStat::minimum ? Extremum::minimum : Extremum::maximum;
            window_extremum(which, strip.get(), nr, nc, options_, out, watch);
        }
        if (!whole_columns) {
            for (std::int64_t j = 0; j < nc; ++j) {
                std::memcpy(result_ + (c0 + j) * rows_ + r0, out + j * nr, static_cast<std::size_t>(nr) * sizeof(double));
            }
        }
    }

private:
    WindowStat stat_;
    const double* band_;
    std::int64_t rows_, cols_;
    WindowOptions options_;
    std::int64_t h_;
    Border mode_;
    double value_;
    double* result_;
    const WorkHook& tick_;
    std::int64_t tile_rows_ = 0, tile_cols_ = 0, row_tiles_ = 0, col_tiles_ = 0;
};

}  // namespace

std::int64_t kernel_halo(WindowKernel kernel) { return kernel == WindowKernel::smooth5 ? 2 : 1; }

void window_stat(WindowStat stat, const double* band, std::int64_t rows, std::int64_t cols,
                 const WindowOptions& options, Border mode, double value, double* result, const WorkHook& tick) {
    if (rows < 0 || cols < 0) throw std::invalid_argument("band extents must not be negative");
    if (stat == WindowStat::median || stat == WindowStat::upper_median) {
        window_median(band, rows, cols, options.size, stat == WindowStat::upper_median, options.na_rm, mode, value,
                      result, tick);
        return;
    }
    const std::int64_t h = window_halo(options.size);
    padded_size(rows, cols, h);
    if (rows == 0 || cols == 0) return;
    const StatTiles tiles(stat, band, rows, cols, options, mode, value, result, tick);
    parallel_blocks(tiles.count(), [&](std::int64_t b) { tiles.run(b); }, tick);
    if (mode == Border::frame) fill_frame(result, rows, cols, h, value);
}

namespace {

// A column block of a band's interior holds about this many pixels (256 kB
// of doubles), and an even number of columns: a block is long enough to
// outweigh handing it to a thread, and the blocks' bounds depend on the
// band's shape alone, never on the number of threads.
const std::int64_t kBlockPixels = std::int64_t(1) << 15;

std::int64_t block_columns(std::int64_t rows) {
    const std::int64_t w = std::max<std::int64_t>(2, kBlockPixels / std::max<std::int64_t>(rows, 1));
    return w + (w % 2);
}

// One fixed kernel on a band, in column blocks run by parallel_blocks().
//
// Each interior column (at least h from the left and right edges) is
// computed in place, as the whole band's pass computes it: the same column
// height, so the same rows in SIMD lanes and the same arithmetic, whichever
// block holds it. The pixels whose window reaches past an edge are computed
// through small strips of the padded band (pad_region(), 3h wide), which
// give them the values the padded band would, in the same order: the top and
// bottom strips of each block's columns, and the left and right strips of
// the band's full height as two blocks of their own. No padded copy of the
// band, and every result pixel is written by one block only. Blocks are
// even columns wide, so the 5 x 5 kernel pairs the same columns as on the
// whole band. A block that runs on the calling thread ticks the caller's
// hook once a column, as the kernels do; the others tick nothing.
class KernelBlocks {
public:
    KernelBlocks(WindowKernel kernel, const double* band, std::int64_t rows, std::int64_t cols, Border mode,
                 double value, double* result, const WorkHook& tick)
        : kernel_(kernel), band_(band), rows_(rows), cols_(cols), h_(kernel_halo(kernel)), mode_(mode),
          value_(value), result_(result), tick_(tick), width_(block_columns(rows)),
          thin_(mode != Border::frame && rows < 4 * h_),
          interior_blocks_(thin_ ? (cols + width_ - 1) / width_ : (cols - 2 * h_ + width_ - 1) / width_) {}

    // Blocks: 0, the left edge; 1 .. interior blocks, the interior columns;
    // then the right edge. A band under four halos high has no interior to
    // compute in place: each block is one strip of the padded band's full
    // height, as the band padded whole would give it.
    std::int64_t count() const { return thin_ ? interior_blocks_ : interior_blocks_ + 2; }

    void run(std::int64_t block) const {
        if (thin_) {
            const std::int64_t c0 = block * width_, n = std::min(width_, cols_ - c0);
            WorkHook w = watch();
            strip(0, c0, rows_, n, w);
            if (w.nan_found) keep_missing(c0, c0 + n);
        } else if (block == 0) {
            edge(0);
        } else if (block == count() - 1) {
            edge(cols_ - h_);
        } else {
            const std::int64_t c0 = h_ + (block - 1) * width_;
            interior(c0, std::min(c0 + width_, cols_ - h_));
        }
    }

private:
    // Only Sobel's kernels weigh their own pixel by 0: the Laplacian's and
    // smooth5's give NaN at a NaN pixel by themselves. Sobel's look for NaN
    // while they read the band anyway, so a band without one costs no second
    // pass.
    bool looks_out() const { return kernel_ == WindowKernel::sobel_v || kernel_ == WindowKernel::sobel_h; }

    WorkHook watch() const {
        WorkHook watch;
        if (on_calling_thread()) {
            watch.call = tick_.call;
            watch.data = tick_.data;
        }
        watch.find_nan = looks_out();
        return watch;
    }

    // The whole kernel, frame included, on an x-column, y-row image.
    void whole(const double* img, int x, int y, double* res, WorkHook& watch) const {
        switch (kernel_) {
            case WindowKernel::laplacian: vorn::laplacian::filter(img, x, y, res, &watch); break;
            case WindowKernel::sobel_v:
                vorn::plain_filters::filter(vorn::plain_filters::Operator::sobel_v, img, x, y, res, &watch);
                break;
            case WindowKernel::sobel_h:
                vorn::plain_filters::filter(vorn::plain_filters::Operator::sobel_h, img, x, y, res, &watch);
                break;
            case WindowKernel::smooth5: vorn::smooth5::filter(img, x, y, res, &watch); break;
        }
    }

    // Result columns [c0, c1), rows [h, rows - h), computed in place.
    void in_place(std::int64_t c0, std::int64_t c1, WorkHook& watch) const {
        const std::int64_t offset = (c0 - h_) * rows_;
        const double* img = band_ + offset;
        double* res = result_ + offset;
        const std::int64_t x = c1 - c0 + 2 * h_;
        switch (kernel_) {
            case WindowKernel::laplacian: vorn::laplacian::interior(img, x, rows_, res, &watch); break;
            case WindowKernel::sobel_v:
                vorn::plain_filters::interior(vorn::plain_filters::Operator::sobel_v, img, x, rows_, res, &watch);
                break;
            case WindowKernel::sobel_h:
                vorn::plain_filters::interior(vorn::plain_filters::Operator::sobel_h, img, x, rows_, res, &watch);
                break;
            case WindowKernel::smooth5: vorn::smooth5::interior(img, x, rows_, res, &watch); break;
        }
    }

    // Band rows [r0, r0 + nr) by columns [c0, c0 + nc) of the result, from
    // the padded cells h around them.
    void strip(std::int64_t r0, std::int64_t c0, std::int64_t nr, std::int64_t nc, WorkHook& watch) const {
        const std::int64_t pr = nr + 2 * h_, pc = nc + 2 * h_;
        const std::size_t n = static_cast<std::size_t>(pr * pc);
        const PooledDoubles in = pooled_doubles(n);
        const PooledDoubles out = pooled_doubles(n);
        pad_region(band_, rows_, cols_, mode_, value_, r0 - h_, c0 - h_, pr, pc, in.get());
        whole(in.get(), static_cast<int>(pc), static_cast<int>(pr), out.get(), watch);
        for (std::int64_t j = 0; j < nc; ++j) {
            std::memcpy(result_ + (c0 + j) * rows_ + r0, out.get() + (j + h_) * pr + h_,
                        static_cast<std::size_t>(nr) * sizeof(double));
        }
    }

    void fill(std::int64_t r0, std::int64_t c0, std::int64_t nr, std::int64_t nc) const {
        for (std::int64_t j = c0; j < c0 + nc; ++j) std::fill_n(result_ + j * rows_ + r0, nr, value_);
    }

    // A missing pixel stays missing, its own NA or NaN, even where the
    // kernel weighs it by 0 (Sobel's centre): R's NA * 0 is NA too. Where the
    // response is NaN already, from a weighted NaN, it is left as the
    // arithmetic gave it. Columns [c0, c1), the frame mode's frame left out.
    void keep_missing(std::int64_t c0, std::int64_t c1) const {
        const std::int64_t skip = mode_ == Border::frame ? h_ : 0;
        for (std::int64_t j = std::max(c0, skip); j < std::min(c1, cols_ - skip); ++j) {
            const double* in = band_ + j * rows_;
            double* out = result_ + j * rows_;
            if (!any_nan(in + skip, rows_ - 2 * skip)) continue;
            for (std::int64_t i = skip; i < rows_ - skip; ++i) {
                if (std::isnan(in[i]) && !std::isnan(out[i])) out[i] = in[i];
            }
        }
    }

    // The h columns from c0, every row.
    void edge(std::int64_t c0) const {
        if (mode_ == Border::frame) {
            fill(0, c0, rows_, h_);
            return;
        }
        WorkHook w = watch();
        strip(0, c0, rows_, h_, w);
        if (w.nan_found) keep_missing(c0, c0 + h_);
    }

    void interior(std::int64_t c0, std::int64_t c1) const {
        WorkHook w = watch();
        in_place(c0, c1, w);
        if (mode_ == Border::frame) {
            fill(0, c0, h_, c1 - c0);
            fill(rows_ - h_, c0, h_, c1 - c0);
        } else {
            strip(0, c0, h_, c1 - c0, w);
            strip(rows_ - h_, c0, h_, c1 - c0, w);
        }
        if (w.nan_found) keep_missing(c0, c1);
    }

    WindowKernel kernel_;
    const double* band_;
    std::int64_t rows_, cols_, h_;
    Border mode_;
    double value_;
    double* result_;
    const WorkHook& tick_;
    std::int64_t width_;
    bool thin_;
    std::int64_t interior_blocks_;
};

// A band less than four halos wide (and at least four high), padded whole
// and run on one thread: every pixel reads the padded band.
void kernel_padded(WindowKernel kernel, const double* band, std::int64_t rows, std::int64_t cols, Border mode,
                   double value, double* result, const WorkHook& tick) {
    const std::int64_t h = kernel_halo(kernel);
    const std::size_t n = int_indexed_plane(rows + 2 * h, cols + 2 * h);
    const PooledDoubles padded = scratch(n);
    pad_band(band, rows, cols, h, mode, value, padded.get());
    const PooledDoubles out = scratch(n);
    const int x = static_cast<int>(cols + 2 * h), y = static_cast<int>(rows + 2 * h);
    WorkHook watch = watch_of(tick);
    watch.find_nan = kernel == WindowKernel::sobel_v || kernel == WindowKernel::sobel_h;
    switch (kernel) {
        case WindowKernel::laplacian: vorn::laplacian::filter(padded.get(), x, y, out.get(), &watch); break;
        case WindowKernel::sobel_v:
            vorn::plain_filters::filter(vorn::plain_filters::Operator::sobel_v, padded.get(), x, y, out.get(), &watch);
            break;
        case WindowKernel::sobel_h:
            vorn::plain_filters::filter(vorn::plain_filters::Operator::sobel_h, padded.get(), x, y, out.get(), &watch);
            break;
        case WindowKernel::smooth5: vorn::smooth5::filter(padded.get(), x, y, out.get(), &watch); break;
    }
    copy_interior(out.get(), rows, cols, h, result);
    if (watch.nan_found) keep_missing_pixels(band, rows, cols, 0, result);
}

}  // namespace

void window_kernel(WindowKernel kernel, const double* band, std::int64_t rows, std::int64_t cols, Border mode,
                   double value, double* result, const WorkHook& tick) {
    if (rows < 0 || cols < 0) throw std::invalid_argument("band extents must not be negative");
    if (rows == 0 || cols == 0) return;
    const std::int64_t h = kernel_halo(kernel);
    if (mode == Border::frame) {
        int_indexed_plane(rows, cols);
        if (rows <= 2 * h || cols <= 2 * h) {
            fill_frame(result, rows, cols, h, value);
            return;
        }
    } else if (rows < 4 * h) {
        // The padded band's extent, as before blocks: the same limit.
        int_indexed_plane(rows + 2 * h, cols + 2 * h);
    } else if (cols < 4 * h) {
        kernel_padded(kernel, band, rows, cols, mode, value, result, tick);
        return;
    } else {
        int_indexed_plane(rows, cols);
    }
    const KernelBlocks blocks(kernel, band, rows, cols, mode, value, result, tick);
    parallel_blocks(blocks.count(), [&](std::int64_t b) { blocks.run(b); }, tick);
}

}  // namespace vorn
