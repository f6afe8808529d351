// Reading LAN files: one opening that reads and screens the header, then the
// samples moved a block of lines of the file at a time (about 1 MiB, at
// least one line of bands * columns bytes), so that working storage does not
// grow with the number of lines: one allocation per pixel would cost a 7-band
// 8000 x 8000 scene 64 million allocations.
//
// A header shorter than 128 bytes, counts that are negative or announce more
// samples than an int can index, and a file shorter than the samples its
// header announces are each reported with a line of their own, followed by the
// place line, and the sample buffer is left untouched. Only regular files are
// read, so the length is known before the first sample is stored; a file cut
// short while it is read is found by the read that comes up short, and then
// the samples before the end have been stored. Every loop is bounded by the
// counts of the one header read, never by what the file holds, so nothing is
// stored past them.
#include "lan/lan_file.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/scratch.h"
#include "lan/lan_lines.h"

namespace vorn::lan {

namespace test_hooks {
int truncate_after_blocks = 0;
int fail_write_at = 0;
}  // namespace test_hooks

namespace {

// The bytes of a regular file, or -1 where the size is not known.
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

}  // namespace

CountCheck check_counts(const Counts& counts) {
    if (counts.bands < 0 || counts.columns < 0 || counts.rows < 0) return CountCheck::negative;
    // Each count is below 2^31, so every partial product fits in 64 bits.
    const int64_t limit = std::numeric_limits<int>::max();
    const int64_t line = static_cast<int64_t>(counts.bands) * counts.columns;
    if (line > limit || line * counts.rows > limit) return CountCheck::too_many;
    return CountCheck::ok;
}

bool empty_scene_oversized(const Counts& counts) {
    return sample_count(counts) == 0 &&
           std::max({counts.bands, counts.columns, counts.rows}) > kEmptySceneMaxCount;
}

int64_t sample_count(const Counts& counts) {
    return static_cast<int64_t>(counts.bands) * counts.columns * counts.rows;
}

int64_t line_bytes(const Counts& counts) {
    return static_cast<int64_t>(counts.bands) * counts.columns;
}

int64_t line_bytes(const Counts& counts, Pack pack) {
    switch (pack) {
        case Pack::bits4: return static_cast<int64_t>(counts.bands) * ((static_cast<int64_t>(counts.columns) + 1) / 2);
        case Pack::bits16: return 2 * line_bytes(counts);
        case Pack::bits8: break;
    }
    return line_bytes(counts);
}

int block_lines(const Counts& counts) {
    const int64_t kBlockBytes = 1 << 20;
    const int64_t line = line_bytes(counts);
    int64_t lines = line > 0 ? kBlockBytes / line : 1;
    if (lines < 1) lines = 1;
    if (lines > counts.rows) lines = counts.rows;
    return static_cast<int>(lines);
}

int array_block_lines(const Counts& counts) {
    const int64_t kMinRun = 16;
    const int64_t kMaxBytes = int64_t(32) << 20;
    const int64_t line = std::max<int64_t>(line_bytes(counts), 1);
    int64_t lines = block_lines(counts);
    if (lines < kMinRun) lines = std::max<int64_t>(lines, std::min(kMinRun, kMaxBytes / line));
    return static_cast<int>(std::min<int64_t>(lines, counts.rows));
}

const char* problem_text(Problem problem, Role role) {
    const bool t = role == Role::template_file;
    switch (problem) {
        case Problem::none: return "";
        case Problem::cannot_open: return t ? "The template could not be opened." : "The file could not be opened.";
        case Problem::cannot_read: return t ? "The template could not be read." : "The file could not be read.";
        case Problem::short_header:
            return t ? "The template is shorter than its 128-byte header."
                     : "The file is shorter than its 128-byte header.";
        case Problem::negative_count:
            return t ? "The template holds a negative band, row or column count."
                     : "The header holds a negative band, row or column count.";
        case Problem::too_many_samples:
            return t ? "The template's counts give more than 2147483647 samples."
                     : "The header's counts give more than 2147483647 samples.";
        case Problem::short_data: return "The file is shorter than its header announces.";
        case Problem::no_memory: return "Working storage could not be allocated.";
        case Problem::cannot_write: return "The file could not be written.";
        case Problem::bad_sample: return "A sample is not a whole number from 0 to 255.";
        case Problem::unknown_pack:
            return t ? "The template's pack type is neither 4-, 8- nor 16-bit."
                     : "The header's pack type is neither 4-, 8- nor 16-bit.";
        case Problem::fractional_count:
            return t ? "The template's row or column count is not a whole number."
                     : "The header's row or column count is not a whole number.";
        case Problem::not_regular:
            return t ? "The template is not a regular file (it is a pipe, a device or a socket)."
                     : "The file is not a regular file (it is a pipe, a device or a socket).";
    }
    return "";
}

Problem open_regular(const char* path, bool update, std::FILE** out) {
    *out = nullptr;
#ifdef _WIN32
    struct _stat64 st;
    const auto other = [](const struct _stat64& s) {
        return (s.st_mode & _S_IFMT) != _S_IFREG && (s.st_mode & _S_IFMT) != _S_IFDIR;
    };
    if (_stat64(path, &st) == 0 && other(st)) return Problem::not_regular;
    std::FILE* f = std::fopen(path, update ? "r+b" : "rb");
    if (f == nullptr) return Problem::cannot_open;
    if (_fstat64(_fileno(f), &st) != 0 || other(st)) {
        std::fclose(f);
        return Problem::not_regular;
    }
#else
    struct stat st;
    const auto other = [](const struct stat& s) { return !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode); };
    if (stat(path, &st) == 0 && other(st)) return Problem::not_regular;
    int flags = (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    const int fd = ::open(path, flags);
    if (fd < 0) return Problem::cannot_open;
    if (fstat(fd, &st) != 0 || other(st)) {
        ::close(fd);
        return Problem::not_regular;
    }
    // Reads of a regular file never wait anyway; the flag goes so that the
    // stream behaves as one fopen() gave.
    const int status = fcntl(fd, F_GETFL);
    std::FILE* f = status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1
                       ? nullptr
                       : fdopen(fd, update ? "r+b" : "rb");
    if (f == nullptr) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return Problem::cannot_open;
    }
#endif
    *out = f;
    return Problem::none;
}

Problem LanFile::open(const char* path, bool declared) {
    close();
    header_read_ = false;
    blocks_read_ = 0;
    path_ = path;
    const Problem opened = open_regular(path, false, &file_);
    if (opened != Problem::none) return opened;
    Problem problem = Problem::none;
    if (std::fread(header_, 1, kHeaderBytes, file_) != static_cast<size_t>(kHeaderBytes)) {
        problem = std::ferror(file_) ? Problem::cannot_read : Problem::short_header;
    } else {
        header_read_ = true;
        const Layout layout = declared ? declared_layout(header_) : Layout{header_counts(header_)};
        counts_ = layout.counts;
        pack_ = layout.pack;
        if (!layout.known) problem = Problem::unknown_pack;
        if (!layout.whole) problem = Problem::fractional_count;
        if (problem == Problem::none) {
            switch (check_counts(counts_)) {
                case CountCheck::ok: break;
                case CountCheck::negative: problem = Problem::negative_count; break;
                case CountCheck::too_many: problem = Problem::too_many_samples; break;
            }
        }
    }
    if (problem != Problem::none) close();
    return problem;
}

Problem LanFile::check_length() const {
    const int64_t bytes = regular_file_bytes(file_);
    if (bytes >= 0 && bytes - kHeaderBytes < line_bytes(counts_, pack_) * counts_.rows) {
        return Problem::short_data;
    }
    return Problem::none;
}

Problem LanFile::read_lines(unsigned char* buffer, int lines) {
    const size_t line = static_cast<size_t>(line_bytes(counts_, pack_));
    if (std::fread(buffer, line, static_cast<size_t>(lines), file_) != static_cast<size_t>(lines)) {
        return std::ferror(file_) ? Problem::cannot_read : Problem::short_data;
    }
#ifndef _WIN32
    if (++blocks_read_ == test_hooks::truncate_after_blocks) {
        test_hooks::truncate_after_blocks = 0;   // one fault per setting
        if (truncate(path_, kHeaderBytes) != 0) return Problem::cannot_read;
    }
#endif
    return Problem::none;
}

Problem LanFile::seek_line(int row) {
    const int64_t offset = kHeaderBytes + line_bytes(counts_, pack_) * row;
#ifdef _WIN32
    const bool moved = _fseeki64(file_, offset, SEEK_SET) == 0;
#else
    const bool moved = fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    return moved ? Problem::none : Problem::cannot_read;
}

void LanFile::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

Problem read_interleaved(LanFile& file, int* samples) {
    const Counts& k = file.counts();
    if (sample_count(k) == 0) return Problem::none;
    const size_t line = static_cast<size_t>(line_bytes(k));
    const int block = block_lines(k);
    Scratch scratch;
    unsigned char* buffer = scratch.take<unsigned char>(static_cast<int64_t>(line) * block);
    if (buffer == nullptr) return Problem::no_memory;
    Problem problem = Problem::none;
    for (int r = 0; r < k.rows && problem == Problem::none; r += block) {
        const int lines = std::min(block, k.rows - r);
        problem = file.read_lines(buffer, lines);
        for (int i = 0; problem == Problem::none && i < lines; ++i) {
            unpack_line(buffer + i * line, k.bands, k.columns,
                        samples + static_cast<int64_t>(r + i) * static_cast<int64_t>(line));
        }
    }
    return problem;
}

namespace {

// Lines [first, first + lines) of the file, from where the file stands, a
// block at a time into a [row, column, band] array of `out_rows` rows whose
// row 0 is line `first`.
Problem read_into_array(LanFile& file, int first, int lines, int* out, int out_rows,
                        const WorkHook& hook) {
    const Counts& k = file.counts();
    const Counts shape{k.bands, k.columns, out_rows};
    if (static_cast<int64_t>(lines) * line_bytes(k) == 0) return Problem::none;
    const int block = std::min(array_block_lines(k), lines);
    const size_t values = static_cast<size_t>(line_bytes(k)) * block;
    const Pooled<unsigned char> buffer =
        pooled_array<unsigned char>(static_cast<size_t>(line_bytes(k, file.pack())) * block);
    // Packed samples are first spread to one value each.
    Pooled<unsigned char> nibbles;
    Pooled<int16_t> words;
    if (file.pack() == Pack::bits4) nibbles = pooled_array<unsigned char>(values);
    if (file.pack() == Pack::bits16) words = pooled_array<int16_t>(values);
    for (int r = first; r < first + lines; r += block) {
        const int n = std::min(block, first + lines - r);
        const Problem problem = file.read_lines(buffer.get(), n);
        if (problem != Problem::none) return problem;
        const int at = r - first;
        switch (file.pack()) {
            case Pack::bits8: scatter_lines(buffer.get(), shape, at, n, out); break;
            case Pack::bits4:
                unpack_nibbles(buffer.get(), k, n, nibbles.get());
                scatter_lines(nibbles.get(), shape, at, n, out);
                break;
            case Pack::bits16:
                decode_int16(buffer.get(), line_bytes(k) * n, words.get());
                scatter_lines(words.get(), shape, at, n, out);
                break;
        }
        hook();
    }
    return Problem::none;
}

}  // namespace

Problem read_array(LanFile& file, int* out, const WorkHook& hook) {
    const Counts& k = file.counts();
    if (sample_count(k) == 0) return Problem::none;
    return read_into_array(file, 0, k.rows, out, k.rows, hook);
}

Problem read_rows(LanFile& file, int first, int lines, int* out, const WorkHook& hook) {
    if (static_cast<int64_t>(lines) * line_bytes(file.counts()) == 0) return Problem::none;
    const Problem problem = file.seek_line(first);
    if (problem != Problem::none) return problem;
    return read_into_array(file, first, lines, out, lines, hook);
}
void decode_int16(const unsigned char* packed, int64_t values, int16_t* out) {
    for (int64_t i = 0; i < values; ++i) out[i] = little_endian_int16(packed + 2 * i);
}

void encode_int16(const int16_t* values, int64_t count, unsigned char* out) {
    for (int64_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(values[i]);
        out[2 * i] = static_cast<unsigned char>(v & 0xff);
        out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}

}  // namespace vorn::lan
