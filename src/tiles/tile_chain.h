// A tile of a tiled job computed without R: a block of a LAN file's rows is
// read, each band goes through a chain of the package's own operators in
// buffers that are kept from one tile to the next, and the tile's own rows
// are then written to their byte range of the output or summarised for a
// global step. The operators are the ones the R functions call, with the
// same options, so a band gets the bits it gets in memory.
#ifndef VORN_TILES_TILE_CHAIN_H
#define VORN_TILES_TILE_CHAIN_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/scratch.h"
#include "core/work_hook.h"
#include "lan/lan_file.h"
#include "operations/operation.h"

namespace vorn::tiles {

// How a band lies in the buffers. by_column is R's [row, column] order; by_line
// is the file's, each of the block's rows one run of `columns` values, which
// R would see as the band's transpose. Operators whose result at a pixel is
// a function of the set of values in its square window alone (the medians,
// minimum and maximum) give the transpose of their result on a transposed
// band, so a chain of those runs in the file's order and skips two
// transpositions; sums depend on the order of their terms and need R's.
enum class Layout { by_column, by_line };

struct Tile {
    int first;  // the tile's own rows, [first, first + rows)
    int rows;
    int lo;     // the block read: rows [lo, hi), halos included
    int hi;
};

enum class Outcome {
    done,
    bad_sample,   // a value the output's samples cannot hold
    no_level,     // a value to count is no whole level 0..255
    failed,       // the read or a step failed (`problem` says how, for a read)
    write_failed, // the rows could not be written (`problem`, `error_number`)
};

struct Result {
    Outcome outcome = Outcome::done;
    lan::Problem problem = lan::Problem::none;
    int error_number = 0;
};

// The buffers of a process, kept between tiles so that no tile pays for
// fresh pages, the operators' scratch included, all of it from the working
// storage's one hook (core/scratch.h); released by the caller when a job
// ends.
struct Workspace {
    BufferPool pool;
    KeptArray<unsigned char> raw_in, raw_out;
    KeptArray<std::int16_t> words_in, words_out;  // 16-bit samples, in line order
    KeptArray<double> a, b;
    // The other threads' piece buffers and pools, where a tile's pieces run
    // on threads (the calling thread's are the ones above).
    struct Piece {
        BufferPool pool;
        KeptArray<double> a, b;
    };
    std::vector<std::unique_ptr<Piece>> pieces;
    void release();
};

// What takes a tile's own rows for a GDAL output in place of `values`:
// take() gets band `band`'s columns [c0, c1) of the tile's rows, row r and
// column c0 + c at own[r * row_step + c * column_step], and returns false
// where a value does not fit the output (the tile is then a bad_sample).
class RowTaker {
public:
    virtual ~RowTaker() = default;

    // What a taker saw of a piece: the least and greatest values it took,
    // whether a cell was NA, NaN or the flag, and whether one did not fit.
    struct Seen {
        double lo = 0, hi = 0;
        bool missing = false, nan_seen = false, flag_seen = false, unfit = false;
    };
    // take_apart() writes a piece's cells, which the pieces of a tile may do
    // at once, and leaves what it saw in `seen`; note() then adds that, piece
    // after piece in the pieces' order, and returns false where a value did
    // not fit. take() is the two in turn.
    virtual void take_apart(int band, int c0, int c1, const double* own, std::int64_t row_step,
                            std::int64_t column_step, Seen& seen) = 0;
    virtual bool note(int band, const Seen& seen) = 0;
    bool take(int band, int c0, int c1, const double* own, std::int64_t row_step, std::int64_t column_step) {
        Seen seen;
        take_apart(band, c0, c1, own, row_step, column_step, seen);
        return note(band, seen);
    }
};

// Runs `steps` on the tile, then writes its own rows (`finish` none) or adds
// what a global operation's first pass gathers from them (`finish` counts or
// range) to `gathered`, band after band (gathered_per_band() doubles each, as
// Gathering::clear() leaves them before the first tile); `input` must hold
// 8- or 16-bit samples, and `output` (for the write) is a LAN file of the
// same counts made at full size. `stats[i]` holds, band after band, what the
// first pass gathered for step i where it is a global step; `binning` the
// levels that counts count. With `values` (and `finish` none) the own rows
// are put there instead of written, as doubles band after band, each band's
// rows one after the other (the order in which terra takes a block's cells),
// for an output of another format; with `taker`, they go to it instead.
// `tick` may throw to stop the tile.
Result run_tile(const char* input, const char* output, const std::vector<Operation>& steps,
                const std::vector<const double*>& stats, Layout layout, const Tile& tile, Gather finish,
                double* gathered, Workspace& work, const WorkHook& tick,
                const LevelBinning& binning = LevelBinning::whole_levels(), double* values = nullptr,
                RowTaker* taker = nullptr);

}  // namespace vorn::tiles

#endif
