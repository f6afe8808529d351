// The lines of a LAN file (band after band) to and from the layouts R holds,
// a block of lines at a time.
#include "lan/lan_lines.h"

#include <algorithm>
#include <cstdint>

namespace vorn::lan {

namespace {

// The band loop unrolled for the usual band counts; the order of the stores
// does not change which value lands where.
template <int B>
void unpack_fixed(const unsigned char* line, int columns, int* samples) {
    // Pixel c of band b moves from line[b * columns + c] to samples[c * B + b]: with B = 3 and 4
    // columns, pixel 2 of band 1 goes from line[6] to samples[7]. The indexes are widened before
    // the multiplication, so the products cannot overflow an int.
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < B; ++b) {
            samples[static_cast<int64_t>(c) * B + b] = line[static_cast<int64_t>(b) * columns + c];
        }
    }
}

// The inverse of unpack_fixed, with the two index formulas swapped. Nothing is range-checked here:
// a value keeps its low-order 8 bits, so 300 is stored as 44.
template <int B>
void pack_fixed(const int* samples, int columns, unsigned char* line) {
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < B; ++b) {
            line[static_cast<int64_t>(b) * columns + c] =
                static_cast<unsigned char>(samples[static_cast<int64_t>(c) * B + b]);
        }
    }
}

// A value is written as itself when it is a whole number from 0 to 255. The
// checks are folded into one flag so that the loops stay branch-free.
inline unsigned char checked_byte(int v, unsigned& bad) {
    // The unsigned cast turns a negative value into a very large one, so a single comparison tests
    // both ends: -1 becomes 4294967295. R's integer NA, the smallest int, is caught the same way.
    // The flag is only ever ORed, so one bad value marks the whole run.
    bad |= static_cast<unsigned>(v) > 255u;
    return static_cast<unsigned char>(v);
}

inline unsigned char checked_byte(double v, unsigned& bad) {
    // Clamped to -1..256 first, NaN to -1 (the operand order makes maxsd and
    // minsd of it), so that the conversion is defined and no branch is taken.
    const double clamped = std::min(256.0, std::max(-1.0, v));
    // The clamp bounds lie one step outside the valid range, so 300.0 becomes 256 and NaN becomes
    // -1, and the range test flags both. Truncation can hide a fraction, which the comparison with
    // `clamped` catches: -0.5 converts to 0, within range, but 0 differs from -0.5.
    const int whole = static_cast<int>(clamped);
    bad |= static_cast<unsigned>(static_cast<unsigned>(whole) > 255u) |
           static_cast<unsigned>(static_cast<double>(whole) != clamped);
    return static_cast<unsigned char>(whole);
}

inline int16_t checked_int16(int v, unsigned& bad) {
    // R's integer NA is the smallest int, far below -32768, so it is flagged without a test of its
    // own.
    bad |= static_cast<unsigned>(v < -32768 || v > 32767);
    return static_cast<int16_t>(v);
}

inline int16_t checked_int16(double v, unsigned& bad) {
    // The same scheme as for bytes, with bounds one step beyond the 16-bit range: 40000.0 becomes
    // 32768 and NaN becomes -32769, both flagged below.
    const double clamped = std::min(32768.0, std::max(-32769.0, v));
    const int whole = static_cast<int>(clamped);
    bad |= static_cast<unsigned>(whole < -32768 || whole > 32767) |
           static_cast<unsigned>(static_cast<double>(whole) != clamped);
    return static_cast<int16_t>(whole);
}

// The unnamed pointer is never read; its type alone selects the overload, so that the templates
// below can name the output type by passing their destination pointer.
inline unsigned char checked_sample(int v, unsigned& bad, unsigned char*) { return checked_byte(v, bad); }
inline unsigned char checked_sample(double v, unsigned& bad, unsigned char*) { return checked_byte(v, bad); }
inline int16_t checked_sample(int v, unsigned& bad, int16_t*) { return checked_int16(v, bad); }
inline int16_t checked_sample(double v, unsigned& bad, int16_t*) { return checked_int16(v, bad); }

// The columns of a band lie `rows` values apart in the array, a jump that the
// hardware prefetcher does not follow, so a loop that takes one column at a
// time waits for memory at every column. The conversions below take a tile of
// kTile columns at once, each column's run of the block's rows, and ask for
// the next tile's runs ahead (together about four times faster on a 7 x 3000
// x 3000 scene than column by column).
const int kTile = 8;

// The direction is a template parameter because the builtin needs a compile-time constant for it.
// The call is only a hint: leaving it out, as other compilers do, changes no result.
template <bool Write, typename T>
inline void prefetch_runs(const T* first, int64_t stride, int runs, int values) {
#if defined(__GNUC__) || defined(__clang__)
    // One request per 64 bytes is enough: a step of 16 ints or 8 doubles.
    const int per_line = 64 / static_cast<int>(sizeof(T));
    for (int j = 0; j < runs; ++j) {
        for (int i = 0; i < values; i += per_line) __builtin_prefetch(first + j * stride + i, Write ? 1 : 0);
    }
#else
    (void)first;
    (void)stride;
    (void)runs;
    (void)values;
#endif
}

template <typename T, typename Out>
bool gather_lines_of(const T* in, const Counts& k, int first_row, int lines, Out* buffer) {
    // Held in 64 bits so that `plane` and the column offsets below are computed in 64 bits too.
    const int64_t rows = k.rows;
    const int64_t plane = rows * k.columns;
    // Used as a number of samples, not bytes: it steps an Out pointer, so for int16_t a line spans
    // twice as many bytes.
    const int64_t line = line_bytes(k);
    unsigned bad = 0;
    for (int b = 0; b < k.bands; ++b) {
        // `in` is the start of the whole array, not of the block. With 100 rows and 50 columns,
        // band 2 from row 10 on starts at 2 * 5000 + 10 = 10010.
        const T* src = in + b * plane + first_row;
        Out* dst = buffer + static_cast<int64_t>(b) * k.columns;
        int c = 0;
        for (; c + kTile <= k.columns; c += kTile) {
            const T* s = src + c * rows;
            // The next tile may be narrower than kTile: with 20 columns and c = 8 only 4 remain.
            // After the last column it is 0, and nothing is requested.
            const int ahead = std::min(kTile, k.columns - c - kTile);
            prefetch_runs<false>(s + kTile * rows, rows, ahead, lines);
            // Rows are the outer loop, so each pass writes kTile neighbouring samples of one line
            // while reading one value from each of the tile's columns.
            for (int i = 0; i < lines; ++i) {
                Out* d = dst + i * line + c;
                for (int j = 0; j < kTile; ++j) d[j] = checked_sample(s[j * rows + i], bad, d);
            }
        }
        // The up to 7 columns that fill no tile; an image narrower than kTile is handled here
        // entirely.
        for (; c < k.columns; ++c) {
            const T* s = src + c * rows;
            for (int i = 0; i < lines; ++i) dst[i * line + c] = checked_sample(s[i], bad, dst);
        }
    }
    // The flag is looked at only after the whole block is converted. On false the buffer therefore
    // also holds the offending values, cut to the sample type, and nothing tells which ones they
    // are.
    return bad == 0;
}

}  // namespace

void unpack_line_reference(const unsigned char* line, int bands, int columns, int* samples) {
    // Works for any band count, and does nothing for zero bands or columns. With 2 bands and 3
    // columns, line positions 0 1 2 3 4 5 land at samples 0 2 4 1 3 5.
    for (int b = 0; b < bands; ++b) {
        for (int c = 0; c < columns; ++c) {
            samples[static_cast<int64_t>(c) * bands + b] = line[static_cast<int64_t>(b) * columns + c];
        }
    }
}

void pack_line_reference(const int* samples, int bands, int columns, unsigned char* line) {
    for (int b = 0; b < bands; ++b) {
        for (int c = 0; c < columns; ++c) {
            // Conversion to unsigned char keeps the low-order 8 bits: 256 -> 0, -1 -> 255.
            line[static_cast<int64_t>(b) * columns + c] =
                static_cast<unsigned char>(samples[static_cast<int64_t>(c) * bands + b]);
        }
    }
}

void unpack_line(const unsigned char* line, int bands, int columns, int* samples) {
    switch (bands) {
        // With one band the file's order and the pixel order are the same, so a widening copy is
        // enough.
        case 1: std::copy(line, line + columns, samples); return;
        case 2: unpack_fixed<2>(line, columns, samples); return;
        case 3: unpack_fixed<3>(line, columns, samples); return;
        case 4: unpack_fixed<4>(line, columns, samples); return;
        case 5: unpack_fixed<5>(line, columns, samples); return;
        case 6: unpack_fixed<6>(line, columns, samples); return;
        case 7: unpack_fixed<7>(line, columns, samples); return;
        case 8: unpack_fixed<8>(line, columns, samples); return;
        // Any count without an unrolled version gives the same result through the plain loops.
        default: unpack_line_reference(line, bands, columns, samples); return;
    }
}

void pack_line(const int* samples, int bands, int columns, unsigned char* line) {
    switch (bands) {
        case 1: pack_fixed<1>(samples, columns, line); return;
        case 2: pack_fixed<2>(samples, columns, line); return;
        case 3: pack_fixed<3>(samples, columns, line); return;
        case 4: pack_fixed<4>(samples, columns, line); return;
        case 5: pack_fixed<5>(samples, columns, line); return;
        case 6: pack_fixed<6>(samples, columns, line); return;
        case 7: pack_fixed<7>(samples, columns, line); return;
        case 8: pack_fixed<8>(samples, columns, line); return;
        default: pack_line_reference(samples, bands, columns, line); return;
    }
}

namespace {

// The mirror of gather_lines_of. No check is needed, since every byte or 16-bit value fits an int.
// Only rows first_row to first_row + lines - 1 of each column are written, so blocks of different
// rows can be scattered in any order.
template <typename In>
void scatter_lines_of(const In* buffer, const Counts& k, int first_row, int lines, int* out) {
    const int64_t rows = k.rows;
    const int64_t plane = rows * k.columns;
    const int64_t line = line_bytes(k);
    for (int b = 0; b < k.bands; ++b) {
        const In* src = buffer + static_cast<int64_t>(b) * k.columns;
        int* dst = out + b * plane + first_row;
        int c = 0;
        for (; c + kTile <= k.columns; c += kTile) {
            int* d = dst + c * rows;
            const int ahead = std::min(kTile, k.columns - c - kTile);
            // Here the array is the side being written, and its columns lie far apart, so the
            // request is for writing.
            prefetch_runs<true>(d + kTile * rows, rows, ahead, lines);
            for (int i = 0; i < lines; ++i) {
                const In* s = src + i * line + c;
                for (int j = 0; j < kTile; ++j) d[j * rows + i] = s[j];
            }
        }
        for (; c < k.columns; ++c) {
            int* d = dst + c * rows;
            for (int i = 0; i < lines; ++i) d[i] = src[i * line + c];
        }
    }
}

}  // namespace

void scatter_lines(const unsigned char* buffer, const Counts& k, int first_row, int lines, int* out) {
    scatter_lines_of(buffer, k, first_row, lines, out);
}

void scatter_lines(const int16_t* buffer, const Counts& k, int first_row, int lines, int* out) {
    scatter_lines_of(buffer, k, first_row, lines, out);
}

bool gather_lines(const int* in, const Counts& counts, int first_row, int lines, unsigned char* buffer) {
    return gather_lines_of(in, counts, first_row, lines, buffer);
}

bool gather_lines(const double* in, const Counts& counts, int first_row, int lines,
                  unsigned char* buffer) {
    return gather_lines_of(in, counts, first_row, lines, buffer);
}

bool gather_lines(const int* in, const Counts& counts, int first_row, int lines, int16_t* buffer) {
    return gather_lines_of(in, counts, first_row, lines, buffer);
}

bool gather_lines(const double* in, const Counts& counts, int first_row, int lines, int16_t* buffer) {
    return gather_lines_of(in, counts, first_row, lines, buffer);
}

namespace {

template <typename In>
void band_from(const In* in, const Counts& k, int band, int lines, int first_column, int count, double* v,
               int64_t row_step, int64_t column_step) {
    const int64_t line = line_bytes(k);
    for (int i = 0; i < lines; ++i) {
        // Unaliased, so that the runs of the file's order vectorize.
        const In* __restrict s = in + i * line + static_cast<int64_t>(band) * k.columns + first_column;
        // The promise made by __restrict binds the caller: `v` must not overlap the lines.
        double* __restrict d = v + i * row_step;
        if (column_step == 1) {
            for (int c = 0; c < count; ++c) d[c] = s[c];
        } else {
            for (int c = 0; c < count; ++c) d[c * column_step] = s[c];
        }
    }
}

// The inverse of band_from, with each value checked. Other bands, and columns outside the run,
// keep what the lines held, so a line can be assembled band by band. As in gather_lines_of, a bad
// value does not stop the loop.
template <typename Out>
bool band_to(const double* v, int64_t row_step, int64_t column_step, const Counts& k, int band, int lines,
             int first_column, int count, Out* out) {
    const int64_t line = line_bytes(k);
    unsigned bad = 0;
    for (int i = 0; i < lines; ++i) {
        const double* __restrict s = v + i * row_step;
        Out* __restrict d = out + i * line + static_cast<int64_t>(band) * k.columns + first_column;
        if (column_step == 1) {
            for (int c = 0; c < count; ++c) d[c] = checked_sample(s[c], bad, d);
        } else {
            for (int c = 0; c < count; ++c) d[c] = checked_sample(s[c * column_step], bad, d);
        }
    }
    return bad == 0;
}

}  // namespace

void band_from_lines(const unsigned char* in, const Counts& k, int band, int lines, int first_column, int count,
                     double* v, int64_t row_step, int64_t column_step) {
    band_from(in, k, band, lines, first_column, count, v, row_step, column_step);
}

void band_from_lines(const int16_t* in, const Counts& k, int band, int lines, int first_column, int count,
                     double* v, int64_t row_step, int64_t column_step) {
    band_from(in, k, band, lines, first_column, count, v, row_step, column_step);
}

bool band_to_lines(const double* v, int64_t row_step, int64_t column_step, const Counts& k, int band, int lines,
                   int first_column, int count, unsigned char* out) {
    return band_to(v, row_step, column_step, k, band, lines, first_column, count, out);
}

bool band_to_lines(const double* v, int64_t row_step, int64_t column_step, const Counts& k, int band, int lines,
                   int first_column, int count, int16_t* out) {
    return band_to(v, row_step, column_step, k, band, lines, first_column, count, out);
}

void unpack_nibbles(const unsigned char* packed, const Counts& k, int lines, unsigned char* out) {
    // Rounded up because each band's line starts on a byte of its own: 5 columns take 3 bytes, and
    // the last low nibble is not read.
    const int64_t band_bytes = (static_cast<int64_t>(k.columns) + 1) / 2;
    // Lines and bands are walked as one sequence, since both sides keep the same order and only
    // the length of each run differs.
    for (int64_t l = 0; l < static_cast<int64_t>(lines) * k.bands; ++l) {
        const unsigned char* src = packed + l * band_bytes;
        // The output has no padding: with 5 columns, run 2 is read from byte 6 and written from
        // byte 10. The buffers must be separate, as the first store of a pair would overwrite a
        // byte whose low nibble is still to be read.
        unsigned char* dst = out + l * k.columns;
        // The first pixel of a pair is the high nibble.
        for (int c = 0; c < k.columns; ++c) dst[c] = (c & 1) ? (src[c / 2] & 0x0f) : (src[c / 2] >> 4);
    }
}

}  // namespace vorn::lan
