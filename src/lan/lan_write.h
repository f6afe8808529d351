// What the R functions write from R's arrays: a whole scene as write_lan()
// writes it (the header and pack type it gets from a template or from the
// library's own header, and 8 bits tried before 16), and a tiled job's rows.
#ifndef VORN_LAN_LAN_WRITE_H
#define VORN_LAN_LAN_WRITE_H

#include <cstddef>

#include "lan/lan_file.h"
#include "lan/lan_output.h"

namespace vorn::lan {

// A [row, column, band] array of ints or doubles (R's integer or double
// arrays, read in place), `shape` its counts; rows from `skip` on are the
// first written.
struct ArraySamples {
    const int* ints = nullptr;        // one of the two is set
    const double* doubles = nullptr;
    Counts shape{0, 0, 0};
    int skip = 0;
};

// Whether every value is a whole number that 16 bits hold (R's NA, the
// int minimum, is none).
bool fits_int16(const ArraySamples& samples);

// Why write_scene() wrote nothing, before any problem of the output.
enum class SceneRefusal {
    none,
    header_counts,     // the header given announces counts other than the scene's
    template_problem,  // the template could not be opened as a LAN file
    template_counts,   // the template announces counts other than the scene's
    template_4bit,     // the template holds 4-bit samples, which are not written
    template_bits,     // `bits` asked for another sample size than the template's
};

// The outcome of write_scene(): plain data, so that it may outlive the C++
// objects of the write while the caller raises its error.
struct SceneWrite {
    SceneRefusal refusal = SceneRefusal::none;
    Problem template_problem = Problem::none;
    Counts announced{0, 0, 0};   // the counts of the header given or the template
    Pack pack = Pack::bits8;     // the samples written, or the template's
    Problem problem = Problem::none;   // of the output
    int error_number = 0;
    // bad_sample: the sample size whose range the values were to fit. Written
    // without a request, 8 bits failed and 16 did not fit either: 16.
    int range_bits = 8;
    // On success: the complete file under its temporary name ("" when the
    // target was written in place), and the path it is to be renamed to.
    char temp_name[4096 + 64] = {0};
    char target_name[4096 + 64] = {0};
};

// Writes every row of `samples` to `target` as write_lan() does, leaving the
// complete file under a temporary name for the caller to put in place with
// its sidecar (see LanOutput::commit). `asked_bits` is 8 or 16, or 0 for 8
// where the values allow and 16 otherwise.
//
// Without a template, `header` (the library's own, or one the caller made)
// must announce the scene's counts, and is written with the pack type of the
// samples; unasked, 8 bits are tried first, and a scene that needs more and
// fits 16 is written again with 16, before anything replaced `target`.
// With `template_path` (and `header` null), the template's 128 bytes are
// written unchanged: its counts must be the scene's, its samples 8- or
// 16-bit, and `asked_bits` either 0 or their size. Pipes are refused, as
// are devices. Working storage comes from new (std::bad_alloc); `hook` runs
// after every block.
void write_scene(SceneWrite& result, const char* target, const unsigned char* header,
                 const char* template_path, const ArraySamples& samples, int asked_bits,
                 const WorkHook& hook);

// Writes rows [skip, skip + lines) of `samples` as lines [first, first +
// lines) of the file at `path`, whose header gave `counts` and `pack` (8- or
// 16-bit), touching no other byte of it (see write_rows).
Problem write_array_rows(const char* path, const Counts& counts, Pack pack, int first, int lines,
                         const ArraySamples& samples, const WorkHook& hook, int& error_number);

}  // namespace vorn::lan

#endif
