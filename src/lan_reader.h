// LAN raster files: a 128-byte header, then one unsigned byte per sample,
// band-interleaved by line. The reader's entry points and what the writer
// shares with it: the header's counts, their screening, and the conversion
// between one line of the file and the band-interleaved-by-pixel samples
// that R holds.
#ifndef VORN_LAN_READER_H
#define VORN_LAN_READER_H

#include <cstdint>

#include "vorn_export.h"

// The header of the last LAN file that getImgData or readLAN opened, byte for
// byte. C linkage keeps the symbol's plain name on every platform.
extern "C" VORN_EXPORT unsigned char header_lan[128];

extern "C" VORN_EXPORT void getImgData(char** file, int* bands, int* rows, int* columns);
extern "C" VORN_EXPORT void readLAN(char** file, int* samples);

namespace lan {

const int kHeaderBytes = 128;

// The three counts the library reads from a header (little-endian int32 at
// offsets 8, 16 and 20); every other header byte is carried unchanged.
struct Counts {
    int bands;
    int columns;
    int rows;
};

Counts header_counts(const unsigned char* header);

enum class CountCheck { ok, negative, too_many };

// Screens the counts before any of them sizes a buffer or a loop: none may be
// negative, and bands * rows * columns must fit the int that indexes R's
// sample vector.
CountCheck check_counts(const Counts& counts);

// bands * rows * columns; only for counts that check_counts accepted.
int64_t sample_count(const Counts& counts);

// Bytes of one line of the file: bands * columns.
int64_t line_bytes(const Counts& counts);

// Lines moved per read or write: about 1 MiB of them, at least one. Fewer,
// larger transfers are markedly faster than one per line, and the buffer
// still grows only with the line, never with the number of lines.
int block_lines(const Counts& counts);

// One line of the file (band after band, each `columns` bytes) to the
// samples of its pixels (pixel after pixel, each `bands` values), and back.
// Values go out as their low-order 8 bits.
void unpack_line(const unsigned char* line, int bands, int columns, int* samples);
void pack_line(const int* samples, int bands, int columns, unsigned char* line);

// Plain loops that define the conversions; the tests hold the faster ones
// above to them.
void unpack_line_reference(const unsigned char* line, int bands, int columns, int* samples);
void pack_line_reference(const int* samples, int bands, int columns, unsigned char* line);

}  // namespace lan

#endif
