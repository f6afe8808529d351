#include "core/exact_fp.h"

#include "tiles/tile_chain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "equalize.h"
#include "intensity/linear_map.h"
#include "intensity/unit_range.h"
#include "lan/lan_lines.h"
#include "lan/lan_output.h"

namespace vorn::tiles {

namespace {

const int kBins = Equalization::kBinCount;

// Grows `v` to `n` elements; capacity is kept, so a job's later tiles reuse it.
template <class T>
T* sized(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

bool fill_nothing(void*, int, int, unsigned char*) { return true; }

// The band's shape in the buffers: R's rows and columns of what the
// operators see.
struct Shape {
    std::int64_t rows, cols;
    std::int64_t row_step, column_step;  // of the block's row i, column c
};

Shape shape_of(Layout layout, int columns, int lines) {
    if (layout == Layout::by_line) return Shape{columns, lines, columns, 1};
    return Shape{lines, columns, 1, lines};
}

void equalize_band(const double* counts, const double* in, std::int64_t n, double* out, const WorkHook& tick) {
    std::int64_t whole[kBins];
    std::int64_t pixels = 0;
    for (int i = 0; i < kBins; ++i) {
        whole[i] = static_cast<std::int64_t>(counts[i]);
        pixels += whole[i];
    }
    Equalization equalization;
    equalization.add_counts(whole);
    if (equalization.nan_count() > 0 || equalization.out_of_range_count() > 0 || pixels == 0) {
        throw std::invalid_argument("the counts hold NaN, levels outside 0..255 or no pixel");
    }
    equalization.build_table(pixels);
    equalization.map(in, n, out, tick);
}

// The chain on one band, from work.a; returns the buffer that holds the result.
double* run_steps(const std::vector<Step>& steps, const std::vector<const double*>& stats, int band,
                  const Shape& s, Workspace& work, const WorkHook& tick) {
    double* from = work.a.data();
    double* to = work.b.data();
    const std::int64_t n = s.rows * s.cols;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        switch (step.op) {
            case Op::window_stat:
                window_stat(step.stat, from, s.rows, s.cols, step.options, step.border, step.value, to, tick);
                std::swap(from, to);
                break;
            case Op::window_kernel:
                window_kernel(step.kernel, from, s.rows, s.cols, step.border, step.value, to, tick);
                std::swap(from, to);
                break;
            case Op::equalize:
                equalize_band(stats[i] + static_cast<std::int64_t>(band) * kBins, from, n, to, tick);
                std::swap(from, to);
                break;
            case Op::linear_map: {
                const double* source = step.from_band ? stats[i] + 2 * static_cast<std::int64_t>(band) : step.from;
                linear_map(from, from, n, source[0], source[1], step.to[0], step.to[1], step.limits[0],
                           step.limits[1], tick);
                break;
            }
            case Op::clip:
                clip_values(from, from, n, step.clip_below, tick);
                break;
        }
    }
    return from;
}

// Counts over the band's rows [skip, skip + lines): runs of the buffer.
void count_rows(const double* v, const Shape& s, Layout layout, int skip, int lines, double* out) {
    Equalization equalization;
    if (layout == Layout::by_line) {
        equalization.count(v + skip * s.row_step, static_cast<std::int64_t>(lines) * s.rows);
    } else {
        for (std::int64_t c = 0; c < s.cols; ++c) equalization.count(v + c * s.rows + skip, lines);
    }
    for (int i = 0; i < kBins; ++i) out[i] = static_cast<double>(equalization.counts()[i]);
}

// R's range() of those rows: NaN for both where one is NA or NaN, else the
// smallest and largest value (Inf and -Inf for none). Which zero comes out
// of a band of both can follow the buffer's order, not R's; no sample
// written depends on it (both zeros are written as 0, and a stretch from
// either gives the same values otherwise).
void range_of_rows(const double* v, const Shape& s, Layout layout, int skip, int lines, double* out) {
    double low = INFINITY, high = -INFINITY;
    bool nan = false;
    auto run = [&](const double* p, std::int64_t n) {
        for (std::int64_t k = 0; k < n; ++k) {
            nan |= std::isnan(p[k]);
            low = p[k] < low ? p[k] : low;
            high = p[k] > high ? p[k] : high;
        }
    };
    if (layout == Layout::by_line) {
        run(v + skip * s.row_step, static_cast<std::int64_t>(lines) * s.rows);
    } else {
        for (std::int64_t c = 0; c < s.cols; ++c) run(v + c * s.rows + skip, lines);
    }
    out[0] = nan ? NAN : low;
    out[1] = nan ? NAN : high;
}

}  // namespace

void Workspace::release() {
    std::vector<unsigned char>().swap(raw_in);
    std::vector<unsigned char>().swap(raw_out);
    std::vector<std::int16_t>().swap(words_in);
    std::vector<std::int16_t>().swap(words_out);
    std::vector<double>().swap(a);
    std::vector<double>().swap(b);
    pool.release();
}

Result run_tile(const char* input, const char* output, const std::vector<Step>& steps,
                const std::vector<const double*>& stats, Layout layout, const Tile& tile, Finish finish,
                double* gathered, Workspace& work, const WorkHook& tick) {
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
    const std::size_t plane = static_cast<std::size_t>(lines) * static_cast<std::size_t>(k.columns);
    if (plane == 0) return result;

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
    if (finish == Finish::write) {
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
        finish == Finish::write ? sized(work.raw_out, out_values * (words_out != nullptr ? 2 : 1)) : nullptr;

    sized(work.a, plane);
    sized(work.b, plane);
    const Shape s = shape_of(layout, k.columns, lines);
    const int skip = tile.first - tile.lo;
    for (int band = 0; band < k.bands; ++band) {
        if (words != nullptr) {
            lan::band_from_lines(words, k, band, lines, work.a.data(), s.row_step, s.column_step);
        } else {
            lan::band_from_lines(raw, k, band, lines, work.a.data(), s.row_step, s.column_step);
        }
        const double* v = run_steps(steps, stats, band, s, work, tick);
        const double* own = v + skip * s.row_step;
        switch (finish) {
            case Finish::counts:
                count_rows(v, s, layout, skip, tile.rows, gathered + static_cast<std::int64_t>(band) * kBins);
                break;
            case Finish::range:
                range_of_rows(v, s, layout, skip, tile.rows, gathered + 2 * static_cast<std::int64_t>(band));
                break;
            case Finish::write: {
                const bool fits = words_out != nullptr
                                      ? lan::band_to_lines(own, s.row_step, s.column_step, k, band, tile.rows, words_out)
                                      : lan::band_to_lines(own, s.row_step, s.column_step, k, band, tile.rows, raw_out);
                if (!fits) {
                    result.outcome = Outcome::bad_sample;
                    return result;
                }
                break;
            }
        }
        tick();
    }
    if (finish != Finish::write) return result;
    if (words_out != nullptr) lan::encode_int16(words_out, static_cast<std::int64_t>(out_values), raw_out);
    int error_number = 0;
    problem = lan::write_rows(output, out_counts, out_pack, tile.first, tile.rows, raw_out, tile.rows,
                              lan::LineSource{fill_nothing, nullptr}, lan::BlockHook{}, error_number);
    if (problem != lan::Problem::none) {
        result.outcome = Outcome::write_failed;
        result.problem = problem;
        result.error_number = error_number;
    }
    return result;
}

}  // namespace vorn::tiles
