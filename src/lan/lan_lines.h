// The conversions between the lines of a LAN file and the layouts R holds:
// band-interleaved-by-pixel samples and [row, column, band] arrays.
#ifndef VORN_LAN_LAN_LINES_H
#define VORN_LAN_LAN_LINES_H

#include <cstdint>

#include "lan/lan_file.h"

namespace vorn::lan {

// One line of the file (band after band, each `columns` bytes) to the
// samples of its pixels (pixel after pixel, each `bands` values), and back.
// Values go out as their low-order 8 bits.
void unpack_line(const unsigned char* line, int bands, int columns, int* samples);
void pack_line(const int* samples, int bands, int columns, unsigned char* line);

// Plain loops that define the conversions; the tests hold the faster ones
// above to them.
void unpack_line_reference(const unsigned char* line, int bands, int columns, int* samples);
void pack_line_reference(const int* samples, int bands, int columns, unsigned char* line);

// `lines` lines of the file, the first of them row `first_row`, to and from
// a [row, column, band] array of `counts.rows` rows. The gathers return false,
// with the buffer partly filled, where a value is not a whole number from 0
// to 255 (NA and NaN included).
void scatter_lines(const unsigned char* buffer, const Counts& counts, int first_row, int lines,
                   int* out);
void scatter_lines(const int16_t* buffer, const Counts& counts, int first_row, int lines, int* out);
bool gather_lines(const int* in, const Counts& counts, int first_row, int lines,
                  unsigned char* buffer);
bool gather_lines(const double* in, const Counts& counts, int first_row, int lines,
                  unsigned char* buffer);
// As above into 16-bit lines, for whole numbers from -32768 to 32767.
bool gather_lines(const int* in, const Counts& counts, int first_row, int lines, int16_t* buffer);
bool gather_lines(const double* in, const Counts& counts, int first_row, int lines, int16_t* buffer);

// Columns [first_column, first_column + count) of one band of `lines` lines
// of the file (each counts.bands * counts.columns samples, band after band)
// to and from doubles, sample (i, c) of that run at v[i * row_step + c *
// column_step]: row_step = count and column_step = 1 keep the file's order,
// row_step = 1 and column_step = lines make a [row, column] matrix. The
// puts return false, with the lines partly written, where a value is not a
// whole number that the samples hold.
void band_from_lines(const unsigned char* lines_in, const Counts& counts, int band, int lines, int first_column,
                     int count, double* v, int64_t row_step, int64_t column_step);
void band_from_lines(const int16_t* lines_in, const Counts& counts, int band, int lines, int first_column,
                     int count, double* v, int64_t row_step, int64_t column_step);
bool band_to_lines(const double* v, int64_t row_step, int64_t column_step, const Counts& counts, int band,
                   int lines, int first_column, int count, unsigned char* lines_out);
bool band_to_lines(const double* v, int64_t row_step, int64_t column_step, const Counts& counts, int band,
                   int lines, int first_column, int count, int16_t* lines_out);

// Packed 4-bit lines to one value per sample (bands * columns per line).
void unpack_nibbles(const unsigned char* packed, const Counts& counts, int lines, unsigned char* out);

}  // namespace vorn::lan

#endif
