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

#include "lan/lan_file.h"
#include "r/glue.h"
#include "r/operation.h"
#include "tiles/sample_types.h"
#include "tiles/tile_chain.h"
#include "tiff/tiff_piece.h"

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

// Rows [skip, skip + n) of a [row, column, band] array of integers or
// doubles as the cells of its rows one after the other, band after band:
// the order in which terra writes a block's values. One pass, where
// aperm() and matrix() in R would copy twice.
extern "C" SEXP vorn_cells_by_row(SEXP x, SEXP skip_arg, SEXP n_arg) {
    const char* fn = "cells_by_row";
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 3) {
        Rf_errorcall(R_NilValue, "%s(): `x` must be a numeric [row, column, band] array.", fn);
    }
    const R_xlen_t rows = INTEGER(dim)[0], columns = INTEGER(dim)[1], bands = INTEGER(dim)[2];
    const int skip = vorn::r::int_arg(skip_arg, fn, "skip");
    const int n = vorn::r::int_arg(n_arg, fn, "n");
    if (skip < 0 || n < 0 || skip + static_cast<R_xlen_t>(n) > rows) {
        Rf_errorcall(R_NilValue, "%s(): rows outside the block.", fn);
    }
    const R_xlen_t plane = rows * columns;
    const R_xlen_t own = static_cast<R_xlen_t>(n) * columns;
    SEXP out = PROTECT(Rf_allocVector(REALSXP, own * bands));
    double* cells = REAL(out);
    const bool ints = TYPEOF(x) == INTSXP;
    for (R_xlen_t b = 0; b < bands; ++b) {
        for (R_xlen_t c = 0; c < columns; ++c) {
            const R_xlen_t from = b * plane + c * rows + skip;
            double* to = cells + b * own + c;
            if (ints) {
                const int* column = INTEGER(x) + from;
                for (R_xlen_t r = 0; r < n; ++r) to[r * columns] = column[r] == NA_INTEGER ? NA_REAL : column[r];
            } else {
                const double* column = REAL(x) + from;
                for (R_xlen_t r = 0; r < n; ++r) to[r * columns] = column[r];
            }
        }
    }
    UNPROTECT(1);
    return out;
}

namespace {

vorn::tiles::Workspace tile_workspace;

}  // namespace

// One tile of a tiled job without R's heap: see tiles/tile_chain.h. `steps`
// are the operations' descriptions (R/operations.R), `tile` is
// c(first, rows, lo, hi); `finish` "write", or the description of the
// global operation whose first pass this is. Returns TRUE
// once the rows are written, or the gathered matrix; the message of a
// failed write; FALSE where the tile could not be done here (a value the
// output cannot hold, a failed read, no memory), for the R path to redo it
// and report what it meets in its words.
//
// `finish` "strips" hands the rows to the native GeoTIFF writer, as
// `writer` = list(template, path, nodata, whole, type, missing_ok, flag)
// says (see vorn_tiff_piece_append() and vorn_check_samples()), once every
// value fits the output's type; it returns list(c(missing, flagged, the
// bands' least values, their greatest), offsets, counts, planes) of the
// strips written, or FALSE for the R path.
extern "C" SEXP vorn_tile_chain(SEXP input, SEXP output, SEXP steps, SEXP stats, SEXP layout, SEXP tile,
                                SEXP finish, SEXP writer) {
    const char* fn = "tile_chain";
    const char* in_path = vorn::r::string_arg(input, fn, "input");
    const char* out_path = vorn::r::string_arg(output, fn, "output");
    if (TYPEOF(steps) != VECSXP || TYPEOF(stats) != VECSXP || XLENGTH(stats) != XLENGTH(steps)) {
        Rf_errorcall(R_NilValue, "%s(): `steps` and `stats` must be lists of one length.", fn);
    }
    if (TYPEOF(tile) != INTSXP || XLENGTH(tile) != 4) Rf_errorcall(R_NilValue, "%s(): `tile` must be 4 integers.", fn);
    const vorn::tiles::Tile t{INTEGER(tile)[0], INTEGER(tile)[1], INTEGER(tile)[2], INTEGER(tile)[3]};
    // "write", or the description of the global operation whose first pass
    // this is: it names what it gathers, and the levels it counts.
    vorn::Operation global;
    const bool gathering = TYPEOF(finish) == VECSXP;
    bool to_values = false, to_strips = false;
    if (gathering) {
        global = vorn::r::operation_arg(finish, fn);
    } else {
        const char* how = vorn::r::string_arg(finish, fn, "finish");
        to_values = std::strcmp(how, "values") == 0;
        to_strips = std::strcmp(how, "strips") == 0;
        if (!to_values && !to_strips && std::strcmp(how, "write") != 0) {
            Rf_errorcall(R_NilValue, "%s(): `finish` must be \"write\", \"values\", \"strips\" or an operation.", fn);
        }
    }
    // The native writer's arguments, read before any C++ object exists.
    const char* template_path = nullptr;
    const char* strips_path = nullptr;
    double nodata = NA_REAL, flag = NA_REAL;
    bool missing_ok = false, has_whole = false;
    double whole[2] = {0, 0};
    vorn::tiles::SampleType sample_type{};
    if (to_strips) {
        if (TYPEOF(writer) != VECSXP || XLENGTH(writer) != 7) {
            Rf_errorcall(R_NilValue, "%s(): `writer` must be a list of 7 for \"strips\".", fn);
        }
        template_path = vorn::r::string_arg(VECTOR_ELT(writer, 0), fn, "template");
        strips_path = vorn::r::string_arg(VECTOR_ELT(writer, 1), fn, "path");
        nodata = vorn::r::double_arg(VECTOR_ELT(writer, 2), fn, "nodata");
        SEXP w = VECTOR_ELT(writer, 3);
        if (!Rf_isNull(w)) {
            if (TYPEOF(w) != REALSXP || XLENGTH(w) != 2) Rf_errorcall(R_NilValue, "%s(): `whole` must be c(first, rows).", fn);
            has_whole = true;
            whole[0] = REAL(w)[0];
            whole[1] = REAL(w)[1];
        }
        if (!vorn::tiles::sample_type_of(vorn::r::string_arg(VECTOR_ELT(writer, 4), fn, "type"), sample_type)) {
            Rf_errorcall(R_NilValue, "%s(): unknown sample type.", fn);
        }
        missing_ok = vorn::r::logical_arg(VECTOR_ELT(writer, 5), fn, "missing_ok");
        flag = vorn::r::double_arg(VECTOR_ELT(writer, 6), fn, "flag");
    }
    const vorn::Gather end = gathering ? vorn::gather_of(global) : vorn::Gather::none;
    if (gathering && end == vorn::Gather::none) Rf_errorcall(R_NilValue, "%s(): the operation gathers nothing.", fn);
    const vorn::LevelBinning binning = vorn::level_binning(global);
    const bool by_line = std::strcmp(vorn::r::string_arg(layout, fn, "layout"), "line") == 0;
    // Read into R's memory first: an R error here must leave no C++ object behind.
    const R_xlen_t count = XLENGTH(steps);
    auto* chain = reinterpret_cast<vorn::Operation*>(R_alloc(static_cast<std::size_t>(count) + 1, sizeof(vorn::Operation)));
    auto* given = reinterpret_cast<const double**>(R_alloc(static_cast<std::size_t>(count) + 1, sizeof(const double*)));
    int bands = -1;
    int columns = 0;
    {
        vorn::lan::LanFile probe;
        if (probe.open(in_path, true) == vorn::lan::Problem::none) {
            bands = probe.counts().bands;
            columns = probe.counts().columns;
        }
    }
    if (bands < 0) return Rf_ScalarLogical(FALSE);
    for (R_xlen_t i = 0; i < count; ++i) {
        new (chain + i) vorn::Operation(vorn::r::operation_arg(VECTOR_ELT(steps, i), fn));
        SEXP s = VECTOR_ELT(stats, i);
        given[i] = TYPEOF(s) == REALSXP ? REAL(s) : nullptr;
        const vorn::Gather gather = vorn::gather_of(chain[i]);
        const R_xlen_t per_band = vorn::gathered_per_band(gather);
        if (gather != vorn::Gather::none && (given[i] == nullptr || XLENGTH(s) != per_band * bands)) {
            Rf_errorcall(R_NilValue, "%s(): step %d's gathered values do not fit the scene's bands.", fn,
                         static_cast<int>(i + 1));
        }
    }
    SEXP out = R_NilValue;
    if (end != vorn::Gather::none) out = Rf_allocMatrix(REALSXP, vorn::gathered_per_band(end), bands);
    if (to_values) {
        if (t.rows < 0) Rf_errorcall(R_NilValue, "%s(): `tile` must have rows.", fn);
        out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(t.rows) * columns * bands);
    }
    if (to_strips) {
        if (t.rows < 0) Rf_errorcall(R_NilValue, "%s(): `tile` must have rows.", fn);
        out = Rf_allocVector(REALSXP, 2 + 2 * static_cast<R_xlen_t>(bands));
    }
    PROTECT(out);
    double* gathered = out == R_NilValue || to_strips ? nullptr : REAL(out);
    // A band without samples gathers nothing: no count, the empty range.
    for (int b = 0; gathered != nullptr && b < bands; ++b) {
        vorn::Gathering::clear(end, gathered + static_cast<R_xlen_t>(b) * vorn::gathered_per_band(end));
    }
    vorn::tiles::Result result;
    // The strips written, handed out of the guarded block through a plain
    // pointer, deleted on every path below.
    vorn::tiff::StripsWritten* written = nullptr;
    vorn::r::Failure failure;
    vorn::r::guarded(failure, fn, [&] {
        vorn::r::InterruptCheck check(16);
        const std::vector<vorn::Operation> steps_in(chain, chain + count);
        const std::vector<const double*> stats_in(given, given + count);
        const vorn::tiles::Layout order = by_line ? vorn::tiles::Layout::by_line : vorn::tiles::Layout::by_column;
        if (!to_strips) {
            result = vorn::tiles::run_tile(in_path, out_path, steps_in, stats_in, order, t, end, gathered,
                                           tile_workspace, vorn::r::interrupt_hook(check), binning,
                                           to_values ? REAL(out) : nullptr);
            return;
        }
        // The chain's rows go straight into the output's strips, checked as
        // they are converted; a value the type cannot hold is the R path's
        // to report, in its words.
        std::optional<double> missing_as;
        if (!ISNAN(nodata)) missing_as = nodata;
        std::optional<vorn::tiff::WholeImage> placed;
        if (has_whole) {
            placed = vorn::tiff::WholeImage{static_cast<std::uint64_t>(whole[0]), static_cast<std::uint64_t>(whole[1])};
        }
        const vorn::tiff::PieceForm form = vorn::tiff::read_piece_form(template_path);
        const vorn::tiff::CellCheck fits{sample_type, missing_ok, flag};
        vorn::tiff::TileStrips strips(form, static_cast<std::uint64_t>(t.rows), missing_as, &fits);
        result = vorn::tiles::run_tile(in_path, out_path, steps_in, stats_in, order, t, end, gathered, tile_workspace,
                                       vorn::r::interrupt_hook(check), binning, nullptr, &strips);
        if (result.outcome != vorn::tiles::Outcome::done) return;
        written = new vorn::tiff::StripsWritten;
        vorn::tiff::StripsWritten& w = *written;
        w = strips.write(strips_path, placed, vorn::r::interrupt_hook(check));
        double* o = REAL(out);
        o[0] = w.missing;
        o[1] = w.flagged;
        for (int b = 0; b < bands; ++b) {
            o[2 + b] = w.minimum[static_cast<std::size_t>(b)];
            o[2 + bands + b] = w.maximum[static_cast<std::size_t>(b)];
        }
    });
    if (failure.kind != vorn::r::Failure::none || result.outcome != vorn::tiles::Outcome::done) {
        delete written;
        written = nullptr;
    }
    if (written != nullptr) {
        // list(c(missing, flagged, least values, greatest), offsets, counts, planes)
        SEXP strips = PROTECT(Rf_allocVector(VECSXP, 4));
        SET_VECTOR_ELT(strips, 0, out);
        SEXP at = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(written->offsets.size()));
        SET_VECTOR_ELT(strips, 1, at);
        for (std::size_t i = 0; i < written->offsets.size(); ++i) REAL(at)[i] = static_cast<double>(written->offsets[i]);
        SEXP bytes = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(written->counts.size()));
        SET_VECTOR_ELT(strips, 2, bytes);
        for (std::size_t i = 0; i < written->counts.size(); ++i) REAL(bytes)[i] = static_cast<double>(written->counts[i]);
        SET_VECTOR_ELT(strips, 3, Rf_ScalarInteger(static_cast<int>(written->planes)));
        delete written;
        UNPROTECT(2);
        return strips;
    }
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
    return end == vorn::Gather::none && !to_values && !to_strips ? Rf_ScalarLogical(TRUE) : out;
}

// The first value of `x` that the sample type named `type` (terra's name)
// cannot hold, and what else the output's no-data value depends on:
// c(index, why, missing, flagged), index 0 where every value fits (else
// 1-based, why 1 a fraction, 2 out of range, 3 NA), missing whether any
// value is NA or NaN, flagged whether any equals `flag` (NA for none). NA
// fits where `missing_ok`.
extern "C" SEXP vorn_check_samples(SEXP x, SEXP type, SEXP missing_ok, SEXP flag_arg) {
    const char* fn = "check_samples";
    vorn::tiles::SampleType t;
    if (!vorn::tiles::sample_type_of(vorn::r::string_arg(type, fn, "type"), t)) {
        Rf_errorcall(R_NilValue, "%s(): unknown sample type.", fn);
    }
    if (TYPEOF(x) != REALSXP) Rf_errorcall(R_NilValue, "%s(): `x` must be doubles.", fn);
    if (TYPEOF(flag_arg) != REALSXP || XLENGTH(flag_arg) != 1) Rf_errorcall(R_NilValue, "%s(): `flag` must be a double.", fn);
    const vorn::tiles::SampleScan scan = vorn::tiles::scan_samples(
        REAL(x), XLENGTH(x), t, vorn::r::logical_arg(missing_ok, fn, "missing_ok"), REAL(flag_arg)[0]);
    const vorn::tiles::FirstUnfit& first = scan.first;
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 4));
    REAL(out)[0] = first.why == vorn::tiles::Unfit::none ? 0 : static_cast<double>(first.index) + 1;
    REAL(out)[1] = static_cast<double>(static_cast<int>(first.why));
    REAL(out)[2] = scan.missing;
    REAL(out)[3] = scan.flagged;
    UNPROTECT(1);
    return out;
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
    vorn::r::set_names(out, {"kind", "identity"});
    UNPROTECT(1);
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
