// LAN raster files: a 128-byte header (lan_header.h), then the samples,
// band-interleaved by line. One opening of a file that reads and screens its
// header, the problems that can arise and their texts, and the reads of its
// lines.
#ifndef VORN_LAN_LAN_FILE_H
#define VORN_LAN_LAN_FILE_H

#include <cstdint>
#include <cstdio>

#include "core/work_hook.h"
#include "lan/lan_header.h"

namespace vorn::lan {

enum class CountCheck { ok, negative, too_many };

// Screens the counts before any of them sizes a buffer or a loop: none may be
// negative, and bands * rows * columns must fit the int that indexes R's
// sample vector.
CountCheck check_counts(const Counts& counts);

// A scene without samples is bounded by nothing in its file, so its counts
// could send band-wise code through millions of empty bands. The R functions
// take such a scene only while every count stays at or below this.
const int kEmptySceneMaxCount = 65535;
bool empty_scene_oversized(const Counts& counts);

// bands * rows * columns; only for counts that check_counts accepted.
int64_t sample_count(const Counts& counts);

// Bytes of one line of the file: bands * columns for 8-bit samples, twice
// that for 16-bit ones, and bands * ceil(columns / 2) for 4-bit ones, whose
// every band line starts on a byte of its own.
int64_t line_bytes(const Counts& counts);
int64_t line_bytes(const Counts& counts, Pack pack);

// Lines moved per read or write: about 1 MiB of them, at least one. Fewer,
// larger transfers are markedly faster than one per line, and the buffer
// still grows only with the line, never with the number of lines.
int block_lines(const Counts& counts);

// Lines per block where the samples go to or come from a [row, column, band]
// array: as block_lines, but at least 16 lines while they fit 32 MiB, so that
// each column of a band moves as a run of rows rather than as single values
// a whole column apart.
int array_block_lines(const Counts& counts);

// What can go wrong with a LAN file. The texts name the file or the template
// as the `role` says.
enum class Problem {
    none,
    cannot_open,
    cannot_read,
    short_header,
    negative_count,
    too_many_samples,
    short_data,
    no_memory,
    cannot_write,
    bad_sample,
    unknown_pack,
    fractional_count,
    not_regular,
};
enum class Role { file, template_file };
const char* problem_text(Problem problem, Role role);

// One opening of a LAN file, from which both its counts and its samples come,
// so that a file that changes meanwhile cannot make them disagree.
class LanFile {
public:
    LanFile() = default;
    LanFile(const LanFile&) = delete;
    LanFile& operator=(const LanFile&) = delete;
    ~LanFile() { close(); }

    // Opens `path` for reading (see open_regular), reads the header and
    // screens its counts, taken as the entry points take them or, with
    // `declared`, as the header's signature declares them (see
    // declared_layout). The file stays open on success only.
    Problem open(const char* path, bool declared = false);
    // True once 128 header bytes were read, even if their counts are unusable.
    bool header_read() const { return header_read_; }
    const unsigned char* header() const { return header_; }
    const Counts& counts() const { return counts_; }
    Pack pack() const { return pack_; }
    // short_data when the file holds fewer bytes than its header announces.
    Problem check_length() const;
    // Reads `lines` whole lines of the file into `buffer`; short_data or
    // cannot_read when they are not all there.
    Problem read_lines(unsigned char* buffer, int lines);
    // Puts the next read at the start of line `row` (0-based), so that a block
    // of rows is read without the lines before it.
    Problem seek_line(int row);
    void close();

private:
    std::FILE* file_ = nullptr;
    const char* path_ = nullptr;
    bool header_read_ = false;
    unsigned char header_[kHeaderBytes] = {};
    Counts counts_{0, 0, 0};
    Pack pack_ = Pack::bits8;
    int64_t blocks_read_ = 0;
};

// Opens `path` ("rb", or "r+b" with `update`) only if it is a regular file,
// or a link to one: not_regular for a pipe, a device or a socket, cannot_open
// when it cannot be opened (errno tells why). A pipe without a writer would
// block the opening itself, beyond the reach of interrupts, so the path is
// looked at first and then opened without waiting; a pipe put in its place
// meanwhile is found by the opened descriptor and closed unread. A folder is
// opened as fopen() opens it, and fails at its first read, as the contract's
// reader has always reported it.
Problem open_regular(const char* path, bool update, std::FILE** out);

// Reads every sample of an opened file into `samples` in band-interleaved-by-
// pixel order (bands * rows * columns ints), with a zero-filled block buffer
// from Scratch (core/scratch.h): no_memory when it cannot be had, and then
// nothing is stored.
Problem read_interleaved(LanFile& file, int* samples);

// Reads every sample of an opened file straight into an [row, column, band]
// array of ints, unpacked as the file's pack() says (16-bit samples are
// signed). The block buffers are pooled working storage (core/scratch.h;
// std::bad_alloc when they cannot be had); `hook` runs after every block and
// may throw to stop the transfer (the R routines throw on a user interrupt).
Problem read_array(LanFile& file, int* out, const WorkHook& hook);

// Reads lines [first, first + lines) of an opened file into a [row, column,
// band] array of `lines` rows, unpacked as read_array does. One seek, then
// contiguous reads: the lines of a block of rows lie together in the file.
Problem read_rows(LanFile& file, int first, int lines, int* out, const WorkHook& hook);

// 16-bit samples are little-endian in the file.
void decode_int16(const unsigned char* packed, int64_t values, int16_t* out);
void encode_int16(const int16_t* values, int64_t count, unsigned char* out);

// Hooks for the tests: faults that a real file system shows only rarely.
namespace test_hooks {
// After this many blocks read (0: never), the file being read is cut to its
// header, as if another program truncated it meanwhile; then back to 0.
extern int truncate_after_blocks;
// The n-th write to an output from now on (0: never) fails as on a full disk;
// the close counts as a write. Counts down to 0.
extern int fail_write_at;
}  // namespace test_hooks

}  // namespace vorn::lan

#endif
