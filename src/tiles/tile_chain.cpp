#include "core/exact_fp.h"

#include "tiles/tile_chain.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/threads.h"
#include "lan/lan_lines.h"
#include "lan/lan_output.h"

namespace vorn::tiles {

namespace {

// Grows `v` to `n` elements; capacity is kept, so a job's later tiles reuse it.
template <class T>
T* sized(KeptArray<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

bool fill_nothing(void*, int, int, unsigned char*) { return true; }

// A band's piece in the buffers: columns [s0, s0 + width) of the block's
// lines, as R's rows and columns of what the operators see.
struct Shape {
    std::int64_t rows, cols;
    std::int64_t row_step, column_step;  // of the block's line i, column c
};

Shape shape_of(Layout layout, int width, int lines) {
    if (layout == Layout::by_line) return Shape{width, lines, width, 1};
    return Shape{lines, width, 1, lines};
}

// Runs over the piece's own lines [skip, skip + lines) and own columns
// [offset, offset + count): run(start, length).
template <class Run>
void own_runs(const double* v, const Shape& s, Layout layout, int skip, int lines, int offset, int count, Run&& run) {
    if (layout == Layout::by_line) {
        for (int i = skip; i < skip + lines; ++i) run(v + i * s.row_step + offset, count);
    } else {
        for (int c = offset; c < offset + count; ++c) run(v + c * s.column_step + skip, lines);
    }
}

// The chain on one band's piece, from `a` (with `b` beside it, each as long);
// returns the one of the two that holds the result.
double* run_steps(const std::vector<Operation>& steps, const std::vector<const double*>& stats, int band,
                  const Shape& s, double* a, double* b, const WorkHook& tick) {
    double* from = a;
    double* to = b;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Operation& op = steps[i];
        const Gather gather = gather_of(op);
        const double* part = gather == Gather::none
                                 ? nullptr
                                 : stats[i] + static_cast<std::int64_t>(band) * gathered_per_band(gather);
        apply_operation(op, part, from, s.rows, s.cols, to, tick);
        std::swap(from, to);
    }
    return from;
}

// Adds what `finish` gathers from the piece's own samples to the band's
// part; false at a value to count that is no whole level (the R path then
// reports it in equalize_histogram()'s words). Which of two zeros a range
// keeps can follow the buffer's order, not R's; no sample written depends on
// it (both zeros are written as 0, and a stretch from either gives the same
// values otherwise).
bool gather_own(Gather finish, const LevelBinning& binning, const double* v, const Shape& s, Layout layout,
                int skip, int lines, int offset, int count, double* part) {
    Gathering gathering(finish, binning);
    own_runs(v, s, layout, skip, lines, offset, count, [&](const double* p, std::int64_t n) { gathering.add(p, n); });
    return gathering.merge_into(part);
}

// Columns a piece owns: about 32 thousand samples of the block, so that a
// piece's buffers and the operators' scratch stay in a core's own cache.
int piece_columns(int lines) { return std::max(256, (32768 / std::max(1, lines)) / 64 * 64); }

}  // namespace

void Workspace::release() {
    raw_in.release();
    raw_out.release();
    words_in.release();
    words_out.release();
    a.release();
    b.release();
    pool.release();
    pieces.clear();
}

Result run_tile(const char* input, const char* output, const std::vector<Operation>& steps,
                const std::vector<const double*>& stats, Layout layout, const Tile& tile, Gather finish,
                double* gathered, Workspace& work, const WorkHook& tick, const LevelBinning& binning,
                double* values, RowTaker* taker) {
    Result result;
    const PoolScope scope(work.pool);
    auto fail = [&](lan::Problem problem) {
        result.outcome = Outcome::failed;
        result.problem = problem;
        return result;
    };
    lan::LanFile in;
    lan::Problem problem = in.open(input, true);
    if (problem == lan::Problem::none && lan::sample_count(in.counts()) > 0) problem = in.check_length();
    if (problem != lan::Problem::none) return fail(problem);
    const lan::Counts k = in.counts();
    const lan::Pack pack = in.pack();
    if (pack == lan::Pack::bits4) throw std::invalid_argument("4-bit samples are read by the R path");
    if (tile.lo < 0 || tile.lo > tile.first || tile.first + tile.rows > tile.hi || tile.hi > k.rows) {
        throw std::invalid_argument("the tile's rows are not all in the file");
    }
    const int lines = tile.hi - tile.lo;
    const std::int64_t line = lan::line_bytes(k);
    if (static_cast<std::int64_t>(lines) * k.columns == 0) return result;

    unsigned char* raw = sized(work.raw_in, static_cast<std::size_t>(lan::line_bytes(k, pack) * lines));
    problem = in.seek_line(tile.lo);
    if (problem == lan::Problem::none) problem = in.read_lines(raw, lines);
    in.close();
    if (problem != lan::Problem::none) return fail(problem);
    const std::int16_t* words = nullptr;
    if (pack == lan::Pack::bits16) {
        std::int16_t* w = sized(work.words_in, static_cast<std::size_t>(line * lines));
        lan::decode_int16(raw, line * lines, w);
        words = w;
    }

    lan::Counts out_counts{0, 0, 0};
    lan::Pack out_pack = lan::Pack::bits8;
    const bool writing = finish == Gather::none && values == nullptr && taker == nullptr;
    if (writing) {
        lan::LanFile out;
        problem = out.open(output, true);
        out_counts = out.counts();
        out_pack = out.pack();
        if (problem != lan::Problem::none) return fail(problem);
        if (out_pack == lan::Pack::bits4 || out_counts.bands != k.bands || out_counts.columns != k.columns ||
            out_counts.rows != k.rows) {
            throw std::invalid_argument("the output does not have the input's counts");
        }
    }
    const std::size_t out_values = static_cast<std::size_t>(line) * static_cast<std::size_t>(tile.rows);
    std::int16_t* words_out = out_pack == lan::Pack::bits16 ? sized(work.words_out, out_values) : nullptr;
    unsigned char* raw_out =
        writing ? sized(work.raw_out, out_values * (words_out != nullptr ? 2 : 1)) : nullptr;

    std::int64_t halo = 0;
    for (const Operation& op : steps) halo += halo_of(op);
    const int width = piece_columns(lines);
    const int most = static_cast<int>(std::min<std::int64_t>(k.columns, width + 2 * halo));
    const std::size_t piece_values = static_cast<std::size_t>(most) * static_cast<std::size_t>(lines);
    const int skip = tile.first - tile.lo;
    // Band `band`'s piece of own columns [c0, c0 + width), with the columns
    // its steps read around it; as with the rows, the operators give a
    // piece's own columns the bits they give them in the whole band.
    // Where `gathering` or `seen` is given, what the piece gathers, or what
    // the taker saw of it, goes there, for the caller to add in the pieces'
    // order.
    auto piece = [&](int band, int c0, double* a, double* b, const WorkHook& hook, Gathering* gathering,
                     RowTaker::Seen* seen) {
        const int c1 = std::min(k.columns, c0 + width);
        const int s0 = static_cast<int>(std::max<std::int64_t>(0, c0 - halo));
        const int s1 = static_cast<int>(std::min<std::int64_t>(k.columns, c1 + halo));
        const Shape s = shape_of(layout, s1 - s0, lines);
        if (words != nullptr) {
            lan::band_from_lines(words, k, band, lines, s0, s1 - s0, a, s.row_step, s.column_step);
        } else {
            lan::band_from_lines(raw, k, band, lines, s0, s1 - s0, a, s.row_step, s.column_step);
        }
        const double* v = run_steps(steps, stats, band, s, a, b, hook);
        const int offset = c0 - s0;
        const double* own = v + skip * s.row_step + offset * s.column_step;
        if (gathering != nullptr) {
            own_runs(v, s, layout, skip, tile.rows, offset, c1 - c0,
                     [&](const double* p, std::int64_t n) { gathering->add(p, n); });
        } else if (finish != Gather::none) {
            if (!gather_own(finish, binning, v, s, layout, skip, tile.rows, offset, c1 - c0,
                            gathered + static_cast<std::int64_t>(band) * gathered_per_band(finish))) {
                return Outcome::no_level;
            }
        } else if (seen != nullptr) {
            taker->take_apart(band, c0, c1, own, s.row_step, s.column_step, *seen);
        } else if (taker != nullptr) {
            if (!taker->take(band, c0, c1, own, s.row_step, s.column_step)) return Outcome::bad_sample;
        } else if (values != nullptr) {
            double* band_values = values + static_cast<std::int64_t>(band) * tile.rows * k.columns;
            for (int r = 0; r < tile.rows; ++r) {
                double* to = band_values + static_cast<std::int64_t>(r) * k.columns + c0;
                const double* from = own + r * s.row_step;
                for (int c = 0; c < c1 - c0; ++c) to[c] = from[c * s.column_step];
            }
        } else {
            const bool fits =
                words_out != nullptr
                    ? lan::band_to_lines(own, s.row_step, s.column_step, k, band, tile.rows, c0, c1 - c0, words_out)
                    : lan::band_to_lines(own, s.row_step, s.column_step, k, band, tile.rows, c0, c1 - c0, raw_out);
            if (!fits) return Outcome::bad_sample;
        }
        return Outcome::done;
    };
    const int per_band = (k.columns + width - 1) / width;
    const std::int64_t count = static_cast<std::int64_t>(per_band) * k.bands;
    // The pieces run on threads, each through the chain on one (its
    // operators' blocks then stay on it), on buffers of its thread's own: a
    // piece is sized for one core's cache, and blocks on threads inside it
    // cost more than they gain (a 7-band 8000^2 job of a 5 x 5 median and a
    // 15 x 15 mean took 1.27x as long so). Each writes rows or cells of its
    // own (a taker's cells through take_apart()), and gathers into a
    // Gathering of its own or leaves what the taker saw, which are added in
    // the pieces' order, as on one thread; the first piece in order that
    // fails decides the tile's outcome.
    const int threads = thread_count();
    if (threads > 1 && count > 1) {
        while (work.pieces.size() + 1 < static_cast<std::size_t>(threads)) {
            work.pieces.push_back(std::make_unique<Workspace::Piece>());
        }
        std::vector<Outcome> outcomes(static_cast<std::size_t>(count), Outcome::done);
        std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
        std::vector<Gathering> gatherings(finish == Gather::none ? 0 : static_cast<std::size_t>(count),
                                          Gathering(finish, binning));
        std::vector<RowTaker::Seen> seen(taker == nullptr ? 0 : static_cast<std::size_t>(count));
        parallel_blocks(
            count,
            [&](std::int64_t block) {
                const std::size_t at = static_cast<std::size_t>(block);
                try {
                    const int slot = thread_slot();
                    Workspace::Piece* own =
                        slot == 0 ? nullptr : work.pieces[static_cast<std::size_t>(slot - 1)].get();
                    double* a = sized(own != nullptr ? own->a : work.a, piece_values);
                    double* b = sized(own != nullptr ? own->b : work.b, piece_values);
                    const PoolScope pool(own != nullptr ? own->pool : work.pool);
                    outcomes[at] = piece(static_cast<int>(block / per_band),
                                         static_cast<int>(block % per_band) * width, a, b, WorkHook{},
                                         gatherings.empty() ? nullptr : &gatherings[at],
                                         seen.empty() ? nullptr : &seen[at]);
                } catch (...) {
                    failures[at] = std::current_exception();
                }
            },
            tick);
        // What one thread would have met first: a piece's outcome or failure.
        for (std::size_t at = 0; at < outcomes.size(); ++at) {
            if (failures[at]) std::rethrow_exception(failures[at]);
            if (outcomes[at] != Outcome::done) {
                result.outcome = outcomes[at];
                return result;
            }
            const int band = static_cast<int>(static_cast<std::int64_t>(at) / per_band);
            if (!gatherings.empty() &&
                !gatherings[at].merge_into(gathered + static_cast<std::int64_t>(band) * gathered_per_band(finish))) {
                result.outcome = Outcome::no_level;
                return result;
            }
            if (!seen.empty() && !taker->note(band, seen[at])) {
                result.outcome = Outcome::bad_sample;
                return result;
            }
        }
    } else {
        const ScopedThreadCount one(1);
        double* a = sized(work.a, piece_values);
        double* b = sized(work.b, piece_values);
        for (int band = 0; band < k.bands; ++band) {
            for (int c0 = 0; c0 < k.columns; c0 += width) {
                const Outcome o = piece(band, c0, a, b, tick, nullptr, nullptr);
                if (o != Outcome::done) {
                    result.outcome = o;
                    return result;
                }
                tick();
            }
        }
    }
    if (!writing) return result;
    if (words_out != nullptr) lan::encode_int16(words_out, static_cast<std::int64_t>(out_values), raw_out);
    int error_number = 0;
    problem = lan::write_rows(output, out_counts, out_pack, tile.first, tile.rows, raw_out, tile.rows,
                              lan::LineSource{fill_nothing, nullptr}, WorkHook{}, error_number);
    if (problem != lan::Problem::none) {
        result.outcome = Outcome::write_failed;
        result.problem = problem;
        result.error_number = error_number;
    }
    return result;
}

}  // namespace vorn::tiles
