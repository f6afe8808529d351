// Writing LAN files: an output that replaces its target only once it is
// complete, the block loop that fills it, and files written a block of
// rows at a time by several processes.
#ifndef VORN_LAN_LAN_OUTPUT_H
#define VORN_LAN_LAN_OUTPUT_H

#include <cstddef>
#include <cstdio>

#include "lan/lan_file.h"

namespace vorn::lan {

// Which existing targets an output may have besides regular files. A pipe
// is never one: opening it blocks until a reader comes, beyond the reach of
// interrupts, and a rename would replace the pipe itself. The R functions
// write regular files only; the contract's writer opens a device (/dev/null)
// as fopen() would, and writes it in place.
enum class Targets { regular_only, devices_in_place };

// An output file that is written under a temporary name in the target's
// folder and renamed over the target only once every byte reached it, so a
// failed write (a full disk) leaves an existing file as it was.
class LanOutput {
public:
    LanOutput() = default;
    LanOutput(const LanOutput&) = delete;
    LanOutput& operator=(const LanOutput&) = delete;
    ~LanOutput() { discard(); }

    // not_regular for a target that `targets` does not allow.
    Problem open(const char* target, Targets targets = Targets::devices_in_place);
    Problem write(const void* data, size_t size, size_t count);
    // Closes the file and, with `place`, puts it in place; on failure nothing
    // is left of it. Without `place` the complete file stays under
    // temp_name(), for the caller to rename over target_name() (together with
    // a file that goes beside it) or to remove.
    Problem commit(bool place = true);
    // Closes and removes an output that was not committed.
    void discard();
    // errno of the last failure, for the message.
    int error_number() const { return errno_; }
    // Whether the output opened last is a regular file (as a new target
    // always is), not a device written in place: only a regular file can
    // have a sidecar beside it.
    bool regular_file() const { return regular_; }
    // After commit(false): the temporary file ("" when the target was written
    // in place), and the path it is to be renamed to (a link's target).
    const char* temp_name() const { return kept_; }
    const char* target_name() const { return target_; }

private:
    bool fail_now();
    static const size_t kPathBytes = 4096 + 64;
    std::FILE* file_ = nullptr;
    char target_[kPathBytes] = {0};
    char temp_[kPathBytes] = {0};   // empty when written in place
    char kept_[kPathBytes] = {0};   // the temporary file left by commit(false)
    int errno_ = 0;
    bool regular_ = false;
};

// Fills `lines` lines of the file from row `first_row` on into `buffer`;
// false stops the write with Problem::bad_sample.
struct LineSource {
    bool (*fill)(void* data, int first_row, int lines, unsigned char* buffer) = nullptr;
    void* data = nullptr;
};

// Writes `header` and then every line of `counts`, `block` lines at a time
// through `buffer` (line_bytes(counts, pack) * block bytes; unused without
// samples), to `target`, replacing it only on success (or, without `place`,
// leaving the complete file to the caller: see LanOutput::commit). `hook`
// runs after every block.
Problem write_file(LanOutput& out, const char* target, const unsigned char* header,
                   const Counts& counts, unsigned char* buffer, int block, const LineSource& source,
                   const WorkHook& hook, Pack pack = Pack::bits8,
                   Targets targets = Targets::devices_in_place, bool place = true);

// Files written a block of rows at a time, each block by whichever process
// computed it: the file is made at its full size first, and every block then
// goes to its own byte range, so writers never touch each other's bytes.

// Makes `header` followed by room for every line that it announces (zeros)
// under a fresh temporary name beside `target`, `.<name>.XXXXXX`, written to
// `temp`, with the permissions a new file gets. The caller renames it over
// the target once every block is in. `error_number` gets errno on failure.
Problem create_sized(const char* target, const unsigned char* header, char* temp, size_t capacity,
                     int& error_number);

// Writes lines [first, first + lines) of the file at `path`, whose header
// gave `counts` and `pack`, `block` lines at a time through `buffer`, filled
// by `source` (its rows counted from `first`). The file, which must be a
// regular one (see open_regular), is opened for update and only that byte
// range is written.
Problem write_rows(const char* path, const Counts& counts, Pack pack, int first, int lines,
                   unsigned char* buffer, int block, const LineSource& source, const WorkHook& hook,
                   int& error_number);

}  // namespace vorn::lan

#endif
