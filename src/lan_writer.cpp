// Writing LAN files: the template's 128 header bytes unchanged, then the
// samples of R's band-interleaved-by-pixel vector in the file's
// band-interleaved-by-line order, each as its low-order 8 bits.
//
// Everything that can fail before the first byte is written is settled before
// the output is opened, because opening it truncates it and the template may
// be the output itself: the template is read and screened, and the working
// storage (a block of lines of the file, as for reading) is taken first. A failure up to there leaves
// any existing output file as it was. Write and close errors (a full disk) are
// detected and reported; the output then holds what reached it.
#include "lan_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "lan_reader.h"

unsigned char header_lan2[128];

namespace {

// Reads the template's header; on failure writes the reason, if there is more
// to say than the place line, and returns false. A template that cannot be
// opened gets the place line alone.
bool read_template(const char* name, unsigned char* header) {
    std::FILE* t = std::fopen(name, "rb");
    if (t == nullptr) return false;
    const size_t got = std::fread(header, 1, lan::kHeaderBytes, t);
    const bool failed = std::ferror(t) != 0;
    std::fclose(t);
    if (got == static_cast<size_t>(lan::kHeaderBytes)) return true;
    Rcerr << (failed ? "The template could not be read."
                     : "The template is shorter than its 128-byte header.")
          << std::endl;
    return false;
}

bool counts_usable(const lan::Counts& counts) {
    switch (lan::check_counts(counts)) {
        case lan::CountCheck::ok:
            return true;
        case lan::CountCheck::negative:
            Rcerr << "The template holds a negative band, row or column count." << std::endl;
            return false;
        case lan::CountCheck::too_many:
            Rcerr << "The template's counts give more than 2147483647 samples." << std::endl;
            return false;
    }
    return false;
}

}  // namespace

void writeLAN(char** template_file, char** output_file, int* samples) {
    unsigned char header[lan::kHeaderBytes];
    if (!read_template(template_file[0], header)) {
        Rcerr << "in save::writeLAN()" << std::endl;
        return;
    }
    std::memcpy(header_lan2, header, sizeof header);
    const lan::Counts counts = lan::header_counts(header);
    if (!counts_usable(counts)) {
        Rcerr << "in save::writeLAN()" << std::endl;
        return;
    }

    const int64_t total = lan::sample_count(counts);
    const size_t line_bytes = static_cast<size_t>(lan::line_bytes(counts));
    const int block = lan::block_lines(counts);
    unsigned char* buffer = nullptr;
    if (total > 0) {
        buffer = static_cast<unsigned char*>(std::calloc(line_bytes * block, 1));
        if (buffer == nullptr) {
            Rcerr << "in save::writeLAN()" << std::endl;
            return;
        }
    }

    std::FILE* out = std::fopen(output_file[0], "wb");
    if (out == nullptr) {
        Rcerr << "in lan::writeLAN()" << std::endl;
        std::free(buffer);
        return;
    }
    bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
    for (int r = 0; ok && total > 0 && r < counts.rows; r += block) {
        const int lines = std::min(block, counts.rows - r);
        for (int i = 0; i < lines; ++i) {
            lan::pack_line(samples + static_cast<int64_t>(r + i) * static_cast<int64_t>(line_bytes),
                           counts.bands, counts.columns, buffer + i * line_bytes);
        }
        ok = std::fwrite(buffer, line_bytes, lines, out) == static_cast<size_t>(lines);
    }
    // Buffered bytes reach the file only here, so a full disk often shows
    // itself at the close alone.
    if (std::fclose(out) != 0) ok = false;
    std::free(buffer);
    if (!ok) {
        Rcerr << "The file could not be written." << std::endl;
        Rcerr << "in lan::writeLAN()" << std::endl;
    }
}
