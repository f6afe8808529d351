// Reading LAN files: the counts of the header, and the samples converted from
// the file's band-interleaved-by-line order to R's band-interleaved-by-pixel
// vector.
//
// The reader works a block of lines of the file at a time (about 1 MiB, at
// least one line of bands * columns bytes), so its working storage does not
// grow with the number of lines: one allocation per pixel would cost a 7-band
// 8000 x 8000 scene 64 million allocations.
//
// A header shorter than 128 bytes, counts that are negative or announce more
// samples than an int can index, and a file shorter than the samples its
// header announces are each reported with a line of their own, followed by the
// place line, and the sample buffer is left untouched. The length is known
// before the first sample is stored for regular files; a pipe or device can
// only be found short while it is read, and then the samples before the end
// have been stored.
#include "lan_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "console.h"

unsigned char header_lan[128];

namespace lan {

namespace {

int32_t little_endian_int32(const unsigned char* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// The band loop unrolled for the usual band counts; the order of the stores
// does not change which value lands where.
template <int B>
void unpack_fixed(const unsigned char* line, int columns, int* samples) {
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < B; ++b) {
            samples[static_cast<int64_t>(c) * B + b] = line[static_cast<int64_t>(b) * columns + c];
        }
    }
}

template <int B>
void pack_fixed(const int* samples, int columns, unsigned char* line) {
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < B; ++b) {
            line[static_cast<int64_t>(b) * columns + c] =
                static_cast<unsigned char>(samples[static_cast<int64_t>(c) * B + b]);
        }
    }
}

// The bytes of a regular file, or -1 where the size is not known in advance
// (a pipe, a device).
int64_t regular_file_bytes(std::FILE* f) {
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<int64_t>(st.st_size);
}

// Reads the header into `header`; on failure writes the reason and returns
// false. `header_lan` is not touched here.
bool read_header(std::FILE* f, unsigned char* header) {
    if (std::fread(header, 1, kHeaderBytes, f) == static_cast<size_t>(kHeaderBytes)) return true;
    if (std::ferror(f)) {
        Rcerr << "The file could not be read." << std::endl;
    } else {
        Rcerr << "The file is shorter than its 128-byte header." << std::endl;
    }
    return false;
}

bool counts_usable(const Counts& counts) {
    switch (check_counts(counts)) {
        case CountCheck::ok:
            return true;
        case CountCheck::negative:
            Rcerr << "The header holds a negative band, row or column count." << std::endl;
            return false;
        case CountCheck::too_many:
            Rcerr << "The header's counts give more than 2147483647 samples." << std::endl;
            return false;
    }
    return false;
}

}  // namespace

Counts header_counts(const unsigned char* header) {
    return Counts{little_endian_int32(header + 8), little_endian_int32(header + 16),
                  little_endian_int32(header + 20)};
}

CountCheck check_counts(const Counts& counts) {
    if (counts.bands < 0 || counts.columns < 0 || counts.rows < 0) return CountCheck::negative;
    // Each count is below 2^31, so every partial product fits in 64 bits.
    const int64_t limit = std::numeric_limits<int>::max();
    const int64_t line = static_cast<int64_t>(counts.bands) * counts.columns;
    if (line > limit || line * counts.rows > limit) return CountCheck::too_many;
    return CountCheck::ok;
}

int64_t sample_count(const Counts& counts) {
    return static_cast<int64_t>(counts.bands) * counts.columns * counts.rows;
}

int64_t line_bytes(const Counts& counts) {
    return static_cast<int64_t>(counts.bands) * counts.columns;
}

int block_lines(const Counts& counts) {
    const int64_t kBlockBytes = 1 << 20;
    const int64_t line = line_bytes(counts);
    int64_t lines = line > 0 ? kBlockBytes / line : 1;
    if (lines < 1) lines = 1;
    if (lines > counts.rows) lines = counts.rows;
    return static_cast<int>(lines);
}

void unpack_line_reference(const unsigned char* line, int bands, int columns, int* samples) {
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
        case 1: std::copy(line, line + columns, samples); return;
        case 2: unpack_fixed<2>(line, columns, samples); return;
        case 3: unpack_fixed<3>(line, columns, samples); return;
        case 4: unpack_fixed<4>(line, columns, samples); return;
        case 5: unpack_fixed<5>(line, columns, samples); return;
        case 6: unpack_fixed<6>(line, columns, samples); return;
        case 7: unpack_fixed<7>(line, columns, samples); return;
        case 8: unpack_fixed<8>(line, columns, samples); return;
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

// Opens a LAN file for reading and takes its header: into header_lan once
// all 128 bytes are read, and its counts once they are usable. On a failure
// the file is closed, the lines are written with `place` last, and null is
// returned.
std::FILE* open_with_header(const char* path, const char* place, Counts* counts) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        Rcerr << "The file could not be opened." << std::endl;
        Rcerr << place << std::endl;
        return nullptr;
    }
    unsigned char header[kHeaderBytes];
    if (!read_header(f, header)) {
        Rcerr << place << std::endl;
        std::fclose(f);
        return nullptr;
    }
    std::memcpy(header_lan, header, sizeof header);
    *counts = header_counts(header);
    if (!counts_usable(*counts)) {
        Rcerr << place << std::endl;
        std::fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace lan

extern "C" void getImgData(char** file, int* bands, int* rows, int* columns) {
    lan::Counts counts;
    std::FILE* f = lan::open_with_header(file[0], "in lan::getImgData()", &counts);
    if (f == nullptr) return;
    // The header stores columns before rows; callers get bands, rows, columns.
    *bands = counts.bands;
    *rows = counts.rows;
    *columns = counts.columns;
    std::fclose(f);
}

extern "C" void readLAN(char** file, int* samples) {
    lan::Counts counts;
    std::FILE* f = lan::open_with_header(file[0], "in lan::readLAN()", &counts);
    if (f == nullptr) return;
    const int64_t total = lan::sample_count(counts);
    if (total == 0) {
        std::fclose(f);
        return;
    }
    const int64_t file_bytes = lan::regular_file_bytes(f);
    if (file_bytes >= 0 && file_bytes - lan::kHeaderBytes < total) {
        Rcerr << "The file is shorter than its header announces." << std::endl;
        Rcerr << "in lan::readLAN()" << std::endl;
        std::fclose(f);
        return;
    }

    const size_t line_bytes = static_cast<size_t>(lan::line_bytes(counts));
    const int block = lan::block_lines(counts);
    unsigned char* buffer = static_cast<unsigned char*>(std::calloc(line_bytes * block, 1));
    if (buffer == nullptr) {
        Rcerr << "in readLAN()" << std::endl;
        std::fclose(f);
        return;
    }
    for (int r = 0; r < counts.rows; r += block) {
        const int lines = std::min(block, counts.rows - r);
        if (std::fread(buffer, line_bytes, lines, f) != static_cast<size_t>(lines)) {
            Rcerr << (std::ferror(f) ? "The file could not be read."
                                     : "The file is shorter than its header announces.")
                  << std::endl;
            Rcerr << "in lan::readLAN()" << std::endl;
            break;
        }
        for (int i = 0; i < lines; ++i) {
            lan::unpack_line(buffer + i * line_bytes, counts.bands, counts.columns,
                             samples + static_cast<int64_t>(r + i) * static_cast<int64_t>(line_bytes));
        }
    }
    std::free(buffer);
    std::fclose(f);
}
