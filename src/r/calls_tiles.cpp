// The routines of tiled jobs: the native tile chain and its buffers, the
// rows of a block as cells for terra, and what a job asks of its paths (kind,
// identity, free space). The equalization's per-tile counts and maps are the
// intensity routines'.
#include "core/exact_fp.h"
#include "r/calls.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/statvfs.h>
#endif

#include "equalize.h"
#include "lan/lan_file.h"
#include "r/glue.h"
#include "r/window_names.h"
#include "tiles/tile_chain.h"

namespace {

const int kBins = vorn::Equalization::kBinCount;

}  // namespace

// A raw vector of `bytes` that is allocated and never written: a large
// allocation takes fresh pages from the system, which become memory only
// when touched, so it widens R's collection margin without using memory.
extern "C" SEXP vorn_untouched_reserve(SEXP bytes_arg) {
    if (TYPEOF(bytes_arg) != REALSXP || XLENGTH(bytes_arg) != 1 || !(REAL(bytes_arg)[0] >= 0) ||
        REAL(bytes_arg)[0] > 4503599627370496.0) {
        Rf_errorcall(R_NilValue, "untouched_reserve(): `bytes` must be a number of bytes.");
    }
    return Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(REAL(bytes_arg)[0]));
}

// A [row, column, band] integer array as the cells of its rows one after
// the other, a column per band: the order in which terra writes values.
// One pass, where aperm() and matrix() in R would copy twice.
extern "C" SEXP vorn_cells_by_row(SEXP x) {
    const char* fn = "cells_by_row";
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(x) != INTSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 3) {
        Rf_errorcall(R_NilValue, "%s(): `x` must be an integer [row, column, band] array.", fn);
    }
    const R_xlen_t rows = INTEGER(dim)[0], columns = INTEGER(dim)[1], bands = INTEGER(dim)[2];
    const R_xlen_t plane = rows * columns;
    if (plane > INT_MAX) Rf_errorcall(R_NilValue, "%s(): a block of more than %d cells.", fn, INT_MAX);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(plane), static_cast<int>(bands)));
    const int* in = INTEGER(x);
    double* cells = REAL(out);
    for (R_xlen_t b = 0; b < bands; ++b) {
        for (R_xlen_t c = 0; c < columns; ++c) {
            const int* column = in + b * plane + c * rows;
            double* to = cells + b * plane + c;
            for (R_xlen_t r = 0; r < rows; ++r) to[r * columns] = column[r] == NA_INTEGER ? NA_REAL : column[r];
        }
    }
    UNPROTECT(1);
    return out;
}

namespace {

vorn::tiles::Workspace tile_workspace;

SEXP field(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    }
    Rf_errorcall(R_NilValue, "tile_chain(): a step has no `%s`.", name);
    return R_NilValue;  // not reached
}

const char* field_string(SEXP list, const char* name) { return vorn::r::string_arg(field(list, name), "tile_chain", name); }

void pair_field(SEXP list, const char* name, double* out) {
    SEXP v = field(list, name);
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != 2) Rf_errorcall(R_NilValue, "tile_chain(): `%s` must be two numbers.", name);
    out[0] = REAL(v)[0];
    out[1] = REAL(v)[1];
}

// A step as the R side describes it (see native_step() in R/tiles.R).
vorn::tiles::Step chain_step(SEXP entry) {
    using vorn::tiles::Op;
    if (TYPEOF(entry) != VECSXP) Rf_errorcall(R_NilValue, "tile_chain(): a step must be a list.");
    vorn::tiles::Step step;
    const char* op = field_string(entry, "op");
    if (std::strcmp(op, "stat") == 0 || std::strcmp(op, "kernel") == 0) {
        if (!vorn::r::border_named(field_string(entry, "border"), step.border)) {
            Rf_errorcall(R_NilValue, "tile_chain(): unknown border mode.");
        }
        step.value = vorn::r::border_fill(step.border, vorn::r::double_arg(field(entry, "value"), "tile_chain", "value"));
    }
    if (std::strcmp(op, "stat") == 0) {
        step.op = Op::window_stat;
        if (!vorn::r::window_stat_named(field_string(entry, "stat"), step.stat)) {
            Rf_errorcall(R_NilValue, "tile_chain(): unknown window statistic.");
        }
        step.options.size = vorn::r::int_arg(field(entry, "size"), "tile_chain", "size");
        step.options.centre = vorn::r::logical_arg(field(entry, "centre"), "tile_chain", "centre");
        step.options.na_rm = vorn::r::logical_arg(field(entry, "na_rm"), "tile_chain", "na_rm");
    } else if (std::strcmp(op, "kernel") == 0) {
        step.op = Op::window_kernel;
        if (!vorn::r::window_kernel_named(field_string(entry, "kernel"), step.kernel)) {
            Rf_errorcall(R_NilValue, "tile_chain(): unknown kernel.");
        }
    } else if (std::strcmp(op, "equalize") == 0) {
        step.op = Op::equalize;
        step.equalize_below = std::strcmp(field_string(entry, "method"), "below") == 0;
    } else if (std::strcmp(op, "map") == 0) {
        step.op = Op::linear_map;
        step.from_band = Rf_isNull(field(entry, "from"));
        if (!step.from_band) pair_field(entry, "from", step.from);
        pair_field(entry, "to", step.to);
        pair_field(entry, "limits", step.limits);
    } else if (std::strcmp(op, "clip") == 0) {
        step.op = Op::clip;
        step.clip_below = vorn::r::logical_arg(field(entry, "lower"), "tile_chain", "lower");
    } else {
        Rf_errorcall(R_NilValue, "tile_chain(): unknown step '%s'.", op);
    }
    return step;
}

}  // namespace

// One tile of a tiled job without R's heap: see tiles/tile_chain.h. `tile` is
// c(first, rows, lo, hi); `finish` "write", "counts" or "range". Returns TRUE
// once the rows are written, or the gathered matrix; the message of a
// failed write; FALSE where the tile could not be done here (a value the
// output cannot hold, a failed read, no memory), for the R path to redo it
// and report what it meets in its words.
extern "C" SEXP vorn_tile_chain(SEXP input, SEXP output, SEXP steps, SEXP stats, SEXP layout, SEXP tile,
                                SEXP finish) {
    const char* fn = "tile_chain";
    const char* in_path = vorn::r::string_arg(input, fn, "input");
    const char* out_path = vorn::r::string_arg(output, fn, "output");
    if (TYPEOF(steps) != VECSXP || TYPEOF(stats) != VECSXP || XLENGTH(stats) != XLENGTH(steps)) {
        Rf_errorcall(R_NilValue, "%s(): `steps` and `stats` must be lists of one length.", fn);
    }
    if (TYPEOF(tile) != INTSXP || XLENGTH(tile) != 4) Rf_errorcall(R_NilValue, "%s(): `tile` must be 4 integers.", fn);
    const vorn::tiles::Tile t{INTEGER(tile)[0], INTEGER(tile)[1], INTEGER(tile)[2], INTEGER(tile)[3]};
    const char* how = vorn::r::string_arg(finish, fn, "finish");
    const vorn::tiles::Finish end = std::strcmp(how, "counts") == 0  ? vorn::tiles::Finish::counts
                                    : std::strcmp(how, "range") == 0 ? vorn::tiles::Finish::range
                                                                     : vorn::tiles::Finish::write;
    const bool by_line = std::strcmp(vorn::r::string_arg(layout, fn, "layout"), "line") == 0;
    // Read into R's memory first: an R error here must leave no C++ object behind.
    const R_xlen_t count = XLENGTH(steps);
    auto* chain = reinterpret_cast<vorn::tiles::Step*>(R_alloc(static_cast<std::size_t>(count) + 1, sizeof(vorn::tiles::Step)));
    auto* given = reinterpret_cast<const double**>(R_alloc(static_cast<std::size_t>(count) + 1, sizeof(const double*)));
    int bands = -1;
    {
        vorn::lan::LanFile probe;
        if (probe.open(in_path, true) == vorn::lan::Problem::none) bands = probe.counts().bands;
    }
    if (bands < 0) return Rf_ScalarLogical(FALSE);
    for (R_xlen_t i = 0; i < count; ++i) {
        new (chain + i) vorn::tiles::Step(chain_step(VECTOR_ELT(steps, i)));
        SEXP s = VECTOR_ELT(stats, i);
        given[i] = TYPEOF(s) == REALSXP ? REAL(s) : nullptr;
        const bool needs = chain[i].op == vorn::tiles::Op::equalize ||
                           (chain[i].op == vorn::tiles::Op::linear_map && chain[i].from_band);
        const R_xlen_t per_band = chain[i].op == vorn::tiles::Op::equalize ? kBins : 2;
        if (needs && (given[i] == nullptr || XLENGTH(s) != per_band * bands)) {
            Rf_errorcall(R_NilValue, "%s(): step %d's gathered values do not fit the scene's bands.", fn,
                         static_cast<int>(i + 1));
        }
    }
    SEXP out = R_NilValue;
    if (end == vorn::tiles::Finish::counts) out = Rf_allocMatrix(REALSXP, kBins, bands);
    if (end == vorn::tiles::Finish::range) out = Rf_allocMatrix(REALSXP, 2, bands);
    PROTECT(out);
    double* gathered = out == R_NilValue ? nullptr : REAL(out);
    // A band without samples gathers nothing: no count, the empty range.
    for (int b = 0; gathered != nullptr && b < bands; ++b) {
        if (end == vorn::tiles::Finish::counts) {
            std::fill(gathered + static_cast<R_xlen_t>(b) * kBins, gathered + static_cast<R_xlen_t>(b + 1) * kBins, 0.0);
        } else {
            gathered[2 * b] = R_PosInf;
            gathered[2 * b + 1] = R_NegInf;
        }
    }
    vorn::tiles::Result result;
    vorn::r::Failure failure;
    vorn::r::guarded(failure, fn, [&] {
        vorn::r::InterruptCheck check(16);
        const std::vector<vorn::tiles::Step> steps_in(chain, chain + count);
        const std::vector<const double*> stats_in(given, given + count);
        result = vorn::tiles::run_tile(in_path, out_path, steps_in, stats_in,
                                       by_line ? vorn::tiles::Layout::by_line : vorn::tiles::Layout::by_column, t,
                                       end, gathered, tile_workspace, vorn::r::interrupt_hook(check));
    });
    UNPROTECT(1);
    if (failure.kind == vorn::r::Failure::interrupt) failure.raise();
    if (failure.kind == vorn::r::Failure::none && result.outcome == vorn::tiles::Outcome::write_failed) {
        // In the words of the R path's write, which a retry could not be
        // trusted to meet again (a disk that is full now may not be then).
        char message[4096 + 512];
        std::snprintf(message, sizeof message, "writing rows %d to %d of '%s' failed: %s%s%s", t.first + 1,
                      t.first + t.rows, out_path,
                      result.problem == vorn::lan::Problem::cannot_open
                          ? "the file could not be opened."
                          : vorn::lan::problem_text(result.problem, vorn::lan::Role::file),
                      result.error_number ? " " : "", result.error_number ? std::strerror(result.error_number) : "");
        return Rf_mkString(message);
    }
    if (failure.kind != vorn::r::Failure::none || result.outcome != vorn::tiles::Outcome::done) {
        return Rf_ScalarLogical(FALSE);
    }
    return end == vorn::tiles::Finish::write ? Rf_ScalarLogical(TRUE) : out;
}

// The buffers of the tiles done in this process, let go when a job ends.
extern "C" SEXP vorn_tile_release() {
    tile_workspace.release();
    return R_NilValue;
}

// What a tiled job needs to know of a path without opening it (a FIFO's
// open() would block): its kind ("missing", "regular", "directory", "fifo",
// "device", "socket" or "other", links followed), and for the job's check
// that its input stays the file it started with, the device, inode, size
// and modification time (seconds and nanoseconds) as doubles.
extern "C" SEXP vorn_file_identity(SEXP path_arg) {
    const char* path = vorn::r::string_arg(path_arg, "file_identity", "path");
    struct stat st;
    const char* kind = "missing";
    double identity[5] = {NA_REAL, NA_REAL, NA_REAL, NA_REAL, NA_REAL};
    if (stat(path, &st) == 0) {
        kind = S_ISREG(st.st_mode) ? "regular" : S_ISDIR(st.st_mode) ? "folder"
#if defined(S_ISFIFO)
             : S_ISFIFO(st.st_mode) ? "pipe"
#endif
#if defined(S_ISSOCK)
             : S_ISSOCK(st.st_mode) ? "socket"
#endif
             : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? "device" : "other";
        identity[0] = static_cast<double>(st.st_dev);
        identity[1] = static_cast<double>(st.st_ino);
        identity[2] = static_cast<double>(st.st_size);
        identity[3] = static_cast<double>(st.st_mtime);
#if defined(__APPLE__)
        identity[4] = static_cast<double>(st.st_mtimespec.tv_nsec);
#elif defined(__linux__) || defined(__FreeBSD__) || defined(__sun)
        identity[4] = static_cast<double>(st.st_mtim.tv_nsec);
#else
        identity[4] = 0;
#endif
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, Rf_mkString(kind));
    SEXP id = Rf_allocVector(REALSXP, 5);
    SET_VECTOR_ELT(out, 1, id);
    std::memcpy(REAL(id), identity, sizeof identity);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("kind"));
    SET_STRING_ELT(names, 1, Rf_mkChar("identity"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// The bytes free to an ordinary user on the file system that holds `path`,
// or NA where that cannot be told: a failed copy names a full disk as such.
extern "C" SEXP vorn_free_bytes(SEXP path_arg) {
    const char* path = vorn::r::string_arg(path_arg, "free_bytes", "path");
#if defined(_WIN32)
    (void)path;
    return Rf_ScalarReal(NA_REAL);
#else
    struct statvfs fs;
    if (statvfs(path, &fs) != 0) return Rf_ScalarReal(NA_REAL);
    return Rf_ScalarReal(static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize));
#endif
}
