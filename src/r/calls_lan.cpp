// The routines behind read_lan(), lan_info() and write_lan(). A file is opened
// once: its header sizes the result and its lines fill it, so a file that
// changes meanwhile cannot make the two disagree. Every problem becomes an R
// error that names the function, the argument and the file, raised once the
// C++ objects of the call are gone.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include <sys/stat.h>

#include "lan/lan_file.h"
#include "lan/lan_lines.h"
#include "lan/lan_output.h"
#include "lan/lan_write.h"
#include "r/calls.h"
#include "r/glue.h"

namespace {

using vorn::lan::Problem;

// The open file of read_lan() is held by an external pointer while R
// allocates the result, so that an allocation error cannot leak it.
void close_lan_file(SEXP holder) {
    delete static_cast<vorn::lan::LanFile*>(R_ExternalPtrAddr(holder));
    R_ClearExternalPtr(holder);
}

// Problems of the header say the file is no LAN file; later ones that it
// could not be read as one.
bool header_problem(Problem p) {
    return p == Problem::cannot_open || p == Problem::cannot_read || p == Problem::short_header ||
           p == Problem::negative_count || p == Problem::too_many_samples || p == Problem::unknown_pack ||
           p == Problem::fractional_count;
}

[[noreturn]] void file_error(const char* fn, const char* arg, const char* path, Problem p,
                             vorn::lan::Role role) {
    if (p == Problem::not_regular) {
        Rf_errorcall(R_NilValue, "%s(): `%s` is not a regular file ('%s'): %s", fn, arg, path,
                     vorn::lan::problem_text(p, role));
    }
    Rf_errorcall(R_NilValue, "%s(): `%s` %s ('%s'): %s", fn, arg,
                 header_problem(p) ? "is not a valid LAN file" : "could not be read as a LAN file", path,
                 vorn::lan::problem_text(p, role));
}

SEXP named_counts(const vorn::lan::Counts& k) {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(out)[0] = k.bands;
    INTEGER(out)[1] = k.rows;
    INTEGER(out)[2] = k.columns;
    vorn::r::set_names(out, {"bands", "rows", "columns"});
    UNPROTECT(1);
    return out;
}

int pack_bits(vorn::lan::Pack pack) { return static_cast<int>(pack); }

// R's integer or double array `x`, read in place.
vorn::lan::ArraySamples array_samples(SEXP x, const vorn::lan::Counts& shape, int skip = 0) {
    vorn::lan::ArraySamples samples;
    if (TYPEOF(x) == REALSXP) {
        samples.doubles = REAL(x);
    } else {
        samples.ints = INTEGER(x);
    }
    samples.shape = shape;
    samples.skip = skip;
    return samples;
}

void format_value(double v, char* out, size_t size) {
    if (std::isinf(v)) {
        std::snprintf(out, size, "%s", v > 0 ? "Inf" : "-Inf");
    } else {
        std::snprintf(out, size, "%.7g", v);
    }
}

// Says why `x` cannot be written, in the order of the checks: missing
// values, then the range, then whole numbers. Only reached once the write
// found a bad value, so a sound scene pays for no extra pass.
[[noreturn]] void sample_error(SEXP x, int bits, const char* fn = "write_lan") {
    const R_xlen_t n = XLENGTH(x);
    double lo = R_PosInf, hi = R_NegInf;
    bool whole = true;
    for (R_xlen_t i = 0; i < n; ++i) {
        double v;
        if (TYPEOF(x) == INTSXP) {
            if (INTEGER(x)[i] == NA_INTEGER) Rf_errorcall(R_NilValue, "%s(): `x` must not contain NA or NaN.", fn);
            v = INTEGER(x)[i];
        } else {
            v = REAL(x)[i];
            if (std::isnan(v)) Rf_errorcall(R_NilValue, "%s(): `x` must not contain NA or NaN.", fn);
        }
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        whole = whole && v == std::trunc(v);
    }
    const double least = bits == 16 ? -32768 : 0, most = bits == 16 ? 32767 : 255;
    if (lo < least || hi > most) {
        char a[32], b[32];
        format_value(lo, a, sizeof a);
        format_value(hi, b, sizeof b);
        Rf_errorcall(R_NilValue,
                     "%s(): `x` must hold values from %g to %g for %d-bit samples; its values range "
                     "from %s to %s.",
                     fn, least, most, bits, a, b);
    }
    if (!whole) Rf_errorcall(R_NilValue, "%s(): `x` must hold whole numbers; round() it first.", fn);
    Rf_errorcall(R_NilValue, "%s(): `x` holds a value that a LAN file cannot hold.", fn);
}

// A header given, or `template`'s, that announces other counts than `x` has.
[[noreturn]] void counts_error(const char* header, const vorn::lan::Counts& x, const vorn::lan::Counts& announced) {
    Rf_errorcall(R_NilValue,
                 "write_lan(): `x` has %d rows, %d columns and %d bands, but %s announces %d rows, %d columns "
                 "and %d bands.",
                 x.rows, x.columns, x.bands, header, announced.rows, announced.columns, announced.bands);
}

// A list with `names`, its elements to be set by the caller.
SEXP named_list(std::initializer_list<const char*> names) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(names.size())));
    vorn::r::set_names(out, names);
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" SEXP vorn_lan_info(SEXP file) {
    const char* path = vorn::r::string_arg(file, "lan_info", "file");
    Problem problem;
    vorn::lan::Counts counts;
    {
        vorn::lan::LanFile lan_file;
        problem = lan_file.open(path, true);
        counts = lan_file.counts();
    }
    if (problem != Problem::none) file_error("lan_info", "file", path, problem, vorn::lan::Role::file);
    return named_counts(counts);
}

extern "C" SEXP vorn_read_lan(SEXP file) {
    const char* path = vorn::r::string_arg(file, "read_lan", "file");
    SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(holder, close_lan_file, TRUE);
    vorn::lan::LanFile* lan_file = new (std::nothrow) vorn::lan::LanFile;
    if (lan_file == nullptr) Rf_errorcall(R_NilValue, "read_lan(): not enough memory");
    R_SetExternalPtrAddr(holder, lan_file);

    Problem problem = lan_file->open(path, true);
    const vorn::lan::Counts counts = lan_file->counts();
    const bool oversized = problem == Problem::none && vorn::lan::empty_scene_oversized(counts);
    if (problem == Problem::none && vorn::lan::sample_count(counts) > 0) problem = lan_file->check_length();
    if (problem != Problem::none || oversized) {
        close_lan_file(holder);
        UNPROTECT(1);
        if (oversized) {
            Rf_errorcall(R_NilValue,
                         "read_lan(): `file` is not a valid LAN file ('%s'): its header announces no "
                         "samples, with %d bands, %d rows and %d columns (at most %d of each make sense "
                         "without samples).",
                         path, counts.bands, counts.rows, counts.columns, vorn::lan::kEmptySceneMaxCount);
        }
        file_error("read_lan", "file", path, problem, vorn::lan::Role::file);
    }

    // The result is sized from the header of this same opening.
    SEXP out = PROTECT(vorn::r::alloc_vector(INTSXP, static_cast<R_xlen_t>(vorn::lan::sample_count(counts))));
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(dim)[0] = counts.rows;
    INTEGER(dim)[1] = counts.columns;
    INTEGER(dim)[2] = counts.bands;
    Rf_setAttrib(out, R_DimSymbol, dim);
    // The header goes with the samples: read_lan() takes the map from it.
    SEXP header = PROTECT(Rf_allocVector(RAWSXP, vorn::lan::kHeaderBytes));
    std::memcpy(RAW(header), lan_file->header(), vorn::lan::kHeaderBytes);
    Rf_setAttrib(out, Rf_install("lan_header"), header);
    UNPROTECT(1);
    int* samples = INTEGER(out);

    vorn::r::Failure failure;
    vorn::r::guarded(failure, "read_lan", [&] {
        vorn::r::InterruptCheck check;
        problem = vorn::lan::read_array(*lan_file, samples, vorn::r::interrupt_hook(check));
    });
    close_lan_file(holder);
    UNPROTECT(3);
    failure.raise();
    if (problem != Problem::none) file_error("read_lan", "file", path, problem, vorn::lan::Role::file);
    return out;
}

// `bits`: 8 or 16, or 0 to take 8 where the values allow and 16 otherwise.
// With a template its header decides, and `bits` must agree with it.
extern "C" SEXP vorn_write_lan(SEXP x, SEXP file, SEXP header_or_template, SEXP bits_arg) {
    const vorn::r::Image img = vorn::r::image_arg(x, "write_lan", "x");
    if (!(TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP)) {
        Rf_errorcall(R_NilValue, "write_lan(): `x` must be an integer or double array.");
    }
    const char* path = vorn::r::string_arg(file, "write_lan", "file");
    const int asked_bits = vorn::r::int_arg(bits_arg, "write_lan", "bits");
    if (asked_bits != 0 && asked_bits != 8 && asked_bits != 16) {
        Rf_errorcall(R_NilValue, "write_lan(): `bits` must be 8 or 16.");
    }
    const bool own_header = TYPEOF(header_or_template) == RAWSXP;
    if (own_header && XLENGTH(header_or_template) != vorn::lan::kHeaderBytes) {
        Rf_errorcall(R_NilValue, "write_lan(): a LAN header has %d bytes.", vorn::lan::kHeaderBytes);
    }
    const char* template_path =
        own_header ? nullptr : vorn::r::string_arg(header_or_template, "write_lan", "template");
    const vorn::lan::Counts counts{img.bands, img.columns, img.rows};
    if (vorn::lan::check_counts(counts) != vorn::lan::CountCheck::ok) {
        Rf_errorcall(R_NilValue, "write_lan(): `x` has too many samples for a LAN file (at most %d).",
                     INT_MAX);
    }
    const vorn::lan::ArraySamples samples = array_samples(x, counts);
    // Plain data: the errors below must leave no C++ object behind.
    vorn::lan::SceneWrite written;
    // Allocated first, so that no allocation fails once the file is written.
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    vorn::r::Failure failure;
    vorn::r::guarded(failure, "write_lan", [&] {
        vorn::r::InterruptCheck check;
        vorn::lan::write_scene(written, path, own_header ? RAW(header_or_template) : nullptr, template_path,
                               samples, asked_bits, vorn::r::interrupt_hook(check));
    });
    failure.raise();
    const vorn::lan::Counts& announced = written.announced;
    const int pack = pack_bits(written.pack);
    switch (written.refusal) {
        case vorn::lan::SceneRefusal::none: break;
        case vorn::lan::SceneRefusal::header_counts: counts_error("the header", counts, announced);
        case vorn::lan::SceneRefusal::template_problem:
            file_error("write_lan", "template", template_path, written.template_problem,
                       vorn::lan::Role::template_file);
        case vorn::lan::SceneRefusal::template_counts: counts_error("`template`", counts, announced);
        case vorn::lan::SceneRefusal::template_4bit:
            Rf_errorcall(R_NilValue,
                         "write_lan(): `template` holds 4-bit samples, which write_lan() does not write; "
                         "write without a template and pass `map_info`.");
        case vorn::lan::SceneRefusal::template_bits:
            Rf_errorcall(R_NilValue, "write_lan(): `bits` is %d, but `template` holds %d-bit samples.",
                         asked_bits, pack);
    }
    const Problem problem = written.problem;
    const int error_number = written.error_number;
    if (problem == Problem::bad_sample) sample_error(x, written.range_bits);
    if (problem == Problem::not_regular) file_error("write_lan", "file", path, problem, vorn::lan::Role::file);
    if (problem == Problem::cannot_open) {
        Rf_errorcall(R_NilValue, "write_lan(): writing `file` failed ('%s'): the output file could not be opened (%s).",
                     path, std::strerror(error_number));
    }
    if (problem != Problem::none) {
        Rf_errorcall(R_NilValue, "write_lan(): writing `file` failed ('%s'): %s%s%s", path,
                     vorn::lan::problem_text(problem, vorn::lan::Role::file), error_number ? " " : "",
                     error_number ? std::strerror(error_number) : "");
    }
    SET_STRING_ELT(names, 0, Rf_mkChar(written.temp_name));
    SET_STRING_ELT(names, 1, Rf_mkChar(written.target_name));
    UNPROTECT(1);
    return names;
}

extern "C" SEXP vorn_lan_test_hook(SEXP what, SEXP n) {
    const char* name = vorn::r::string_arg(what, "lan_test_hook", "what");
    const int count = vorn::r::int_arg(n, "lan_test_hook", "n");
    if (std::strcmp(name, "truncate_after_blocks") == 0) {
        vorn::lan::test_hooks::truncate_after_blocks = count;
    } else if (std::strcmp(name, "fail_write_at") == 0) {
        vorn::lan::test_hooks::fail_write_at = count;
    } else {
        Rf_errorcall(R_NilValue, "lan_test_hook(): unknown hook '%s'.", name);
    }
    return R_NilValue;
}

// Rows [first, first + n) of a LAN file as an integer [row, column, band]
// array: what one tile of a tiled job reads. The counts come from this
// opening's header, as in read_lan().
extern "C" SEXP vorn_lan_read_rows(SEXP file, SEXP first_arg, SEXP n_arg) {
    const char* fn = "lan_read_rows";
    const char* path = vorn::r::string_arg(file, fn, "file");
    const int first = vorn::r::int_arg(first_arg, fn, "first");
    const int n = vorn::r::int_arg(n_arg, fn, "n");
    SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(holder, close_lan_file, TRUE);
    vorn::lan::LanFile* lan_file = new (std::nothrow) vorn::lan::LanFile;
    if (lan_file == nullptr) Rf_errorcall(R_NilValue, "%s(): not enough memory", fn);
    R_SetExternalPtrAddr(holder, lan_file);

    Problem problem = lan_file->open(path, true);
    const vorn::lan::Counts counts = lan_file->counts();
    if (problem == Problem::none && vorn::lan::sample_count(counts) > 0) problem = lan_file->check_length();
    if (problem != Problem::none) {
        close_lan_file(holder);
        UNPROTECT(1);
        file_error(fn, "file", path, problem, vorn::lan::Role::file);
    }
    // Wide arithmetic: `first` and `n` may each be up to INT_MAX.
    const long long from = static_cast<long long>(first) + 1, to = static_cast<long long>(first) + n;
    if (first < 0 || n < 0 || to > counts.rows) {
        close_lan_file(holder);
        UNPROTECT(1);
        Rf_errorcall(R_NilValue, "%s(): rows %lld to %lld are not all in the file's %d rows ('%s').", fn,
                     from, to, counts.rows, path);
    }
    SEXP out = PROTECT(vorn::r::alloc_vector(
        INTSXP, static_cast<R_xlen_t>(n) * counts.columns * counts.bands));
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(dim)[0] = n;
    INTEGER(dim)[1] = counts.columns;
    INTEGER(dim)[2] = counts.bands;
    Rf_setAttrib(out, R_DimSymbol, dim);
    int* samples = INTEGER(out);
    vorn::r::Failure failure;
    vorn::r::guarded(failure, fn, [&] {
        vorn::r::InterruptCheck check;
        problem = vorn::lan::read_rows(*lan_file, first, n, samples, vorn::r::interrupt_hook(check));
    });
    close_lan_file(holder);
    UNPROTECT(3);
    failure.raise();
    if (problem != Problem::none) file_error(fn, "file", path, problem, vorn::lan::Role::file);
    return out;
}

// A LAN file of `header` at its full size, under a temporary name beside
// `target`; returns that name.
extern "C" SEXP vorn_lan_create_sized(SEXP target, SEXP header) {
    const char* fn = "lan_create_sized";
    const char* path = vorn::r::string_arg(target, fn, "target");
    if (TYPEOF(header) != RAWSXP || XLENGTH(header) != vorn::lan::kHeaderBytes) {
        Rf_errorcall(R_NilValue, "%s(): a LAN header has %d bytes.", fn, vorn::lan::kHeaderBytes);
    }
    char temp[4096 + 64];
    int error_number = 0;
    const Problem problem = vorn::lan::create_sized(path, RAW(header), temp, sizeof temp, error_number);
    if (problem != Problem::none) {
        Rf_errorcall(R_NilValue, "writing '%s' failed: %s%s%s", path,
                     problem == Problem::cannot_open ? "the output file could not be created."
                                                     : vorn::lan::problem_text(problem, vorn::lan::Role::file),
                     error_number ? " " : "", error_number ? std::strerror(error_number) : "");
    }
    return Rf_mkString(temp);
}

// Writes rows [skip, skip + n) of `x`, a [row, column, band] array (or a
// matrix for one band), as rows [first, first + n) of the LAN file at `file`,
// as its header says (8- or 16-bit samples), touching no other byte of it.
// A tile's rows are written from the block they were computed in, uncopied.
extern "C" SEXP vorn_lan_write_rows(SEXP file, SEXP first_arg, SEXP x, SEXP skip_arg, SEXP n_arg) {
    const char* fn = "lan_write_rows";
    const char* path = vorn::r::string_arg(file, fn, "file");
    const int first = vorn::r::int_arg(first_arg, fn, "first");
    const vorn::r::Image img = vorn::r::image_arg(x, fn, "x");
    const int skip = vorn::r::int_arg(skip_arg, fn, "skip");
    const int n = vorn::r::int_arg(n_arg, fn, "n");
    // Wide arithmetic: `first`, `skip` and `n` may each be up to INT_MAX.
    const long long skip_to = static_cast<long long>(skip) + n;
    const long long from = static_cast<long long>(first) + 1, to = static_cast<long long>(first) + n;
    if (skip < 0 || n < 0 || skip_to > img.rows) {
        Rf_errorcall(R_NilValue, "%s(): rows %lld to %lld are not all in `x`'s %d rows.", fn,
                     static_cast<long long>(skip) + 1, skip_to, img.rows);
    }
    if (!(TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP)) {
        Rf_errorcall(R_NilValue, "%s(): `x` must be an integer or double array.", fn);
    }
    Problem problem = Problem::none;
    vorn::lan::Counts counts{0, 0, 0};
    vorn::lan::Pack pack = vorn::lan::Pack::bits8;
    {
        vorn::lan::LanFile out_file;
        problem = out_file.open(path, true);
        counts = out_file.counts();
        pack = out_file.pack();
    }
    if (problem != Problem::none) file_error(fn, "file", path, problem, vorn::lan::Role::file);
    if (pack == vorn::lan::Pack::bits4) Rf_errorcall(R_NilValue, "%s(): 4-bit samples are not written.", fn);
    if (img.columns != counts.columns || img.bands != counts.bands || first < 0 || to > counts.rows) {
        Rf_errorcall(R_NilValue,
                     "%s(): %d rows of %d columns and %d bands from row %lld do not fit the file's %d rows, "
                     "%d columns and %d bands ('%s').",
                     fn, n, img.columns, img.bands, from, counts.rows, counts.columns,
                     counts.bands, path);
    }
    const vorn::lan::ArraySamples samples = array_samples(x, {img.bands, img.columns, img.rows}, skip);
    int error_number = 0;
    vorn::r::Failure failure;
    vorn::r::guarded(failure, fn, [&] {
        vorn::r::InterruptCheck check;
        problem = vorn::lan::write_array_rows(path, counts, pack, first, n, samples,
                                              vorn::r::interrupt_hook(check), error_number);
    });
    failure.raise();
    if (problem == Problem::bad_sample) sample_error(x, pack_bits(pack), fn);
    if (problem != Problem::none) {
        Rf_errorcall(R_NilValue, "%s(): writing rows %lld to %lld of '%s' failed: %s%s%s", fn, from,
                     to, path,
                     problem == Problem::cannot_open ? "the file could not be opened."
                                                     : vorn::lan::problem_text(problem, vorn::lan::Role::file),
                     error_number ? " " : "", error_number ? std::strerror(error_number) : "");
    }
    return R_NilValue;
}

// What the R side knows of LAN headers it asks here: the signature, the
// sample size, the map, and the headers it writes.

namespace {

// A raw vector of the 128 header bytes.
const unsigned char* header_arg(SEXP header, const char* fn) {
    if (TYPEOF(header) != RAWSXP || XLENGTH(header) != vorn::lan::kHeaderBytes) {
        Rf_errorcall(R_NilValue, "%s(): a LAN header has %d bytes.", fn, vorn::lan::kHeaderBytes);
    }
    return RAW(header);
}

SEXP raw_header(const unsigned char* bytes, size_t size) {
    SEXP out = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size));
    if (size > 0) std::memcpy(RAW(out), bytes, size);
    return out;
}

SEXP xy(double x, double y) {
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = x;
    REAL(out)[1] = y;
    vorn::r::set_names(out, {"x", "y"});
    UNPROTECT(1);
    return out;
}

// A map as R passes it: c(map_type, origin x, origin y, pixel x, pixel y).
vorn::lan::Map map_arg(SEXP map, const char* fn) {
    if (TYPEOF(map) != REALSXP || XLENGTH(map) != 5) {
        Rf_errorcall(R_NilValue, "%s(): `map` must be NULL or 5 numbers.", fn);
    }
    const double* v = REAL(map);
    if (!(std::fabs(v[0]) <= 32767 && v[0] == std::trunc(v[0]))) {
        Rf_errorcall(R_NilValue, "%s(): the map type must be a whole number from -32767 to 32767.", fn);
    }
    return vorn::lan::Map{static_cast<int>(v[0]), {v[1], v[2]}, {v[3], v[4]}};
}

}  // namespace

// The start of a file that may be no LAN file at all: list(signature, bits,
// header), whether it starts with a LAN signature, the sample size it
// declares (see declared_bits) and its first 128 bytes, fewer for a shorter
// file and none for one that cannot be opened (whose reading as a LAN file
// then says why).
extern "C" SEXP vorn_lan_header_of(SEXP file) {
    const char* path = vorn::r::string_arg(file, "lan_header_of", "file");
    unsigned char bytes[vorn::lan::kHeaderBytes];
    size_t size = 0;
    std::FILE* f = nullptr;
    if (vorn::lan::open_regular(path, false, &f) == Problem::none) {
        size = std::fread(bytes, 1, sizeof bytes, f);
        std::fclose(f);
    }
    SEXP out = PROTECT(named_list({"signature", "bits", "header"}));
    SET_VECTOR_ELT(out, 0, Rf_ScalarLogical(vorn::lan::has_signature(bytes, size)));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(vorn::lan::declared_bits(bytes, size)));
    SET_VECTOR_ELT(out, 2, raw_header(bytes, size));
    UNPROTECT(1);
    return out;
}

// The header of a tiled job's output from its input's header, for `bits` 8
// or 16, or 0 for the input's sample size (see output_header): list(header,
// bits).
extern "C" SEXP vorn_lan_output_header(SEXP input, SEXP bits_arg) {
    const char* fn = "lan_output_header";
    const unsigned char* in = header_arg(input, fn);
    const int bits = vorn::r::int_arg(bits_arg, fn, "bits");
    if (bits != 0 && bits != 8 && bits != 16) Rf_errorcall(R_NilValue, "%s(): `bits` must be 0, 8 or 16.", fn);
    unsigned char header[vorn::lan::kHeaderBytes];
    const int written = vorn::lan::output_header(in, bits, header);
    SEXP out = PROTECT(named_list({"header", "bits"}));
    SET_VECTOR_ELT(out, 0, raw_header(header, sizeof header));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(written));
    UNPROTECT(1);
    return out;
}

// A tiled job's output header with the band count its chain of steps ends
// in, where a step changes it (rgb to grey); every other field as given.
extern "C" SEXP vorn_lan_header_bands(SEXP header, SEXP bands_arg) {
    const char* fn = "lan_header_bands";
    const unsigned char* in = header_arg(header, fn);
    const int bands = vorn::r::int_arg(bands_arg, fn, "bands");
    // A header with a signature holds the count in 16 bits.
    if (bands < 1 || bands > 32767) Rf_errorcall(R_NilValue, "%s(): `bands` must be from 1 to 32767.", fn);
    unsigned char out[vorn::lan::kHeaderBytes];
    std::memcpy(out, in, sizeof out);
    vorn::lan::set_bands(out, bands);
    return raw_header(out, sizeof out);
}

// The map a header holds: list(map_type, origin, pixel_size), each pair
// named x and y, or NULL for a header without a signature.
extern "C" SEXP vorn_lan_header_map(SEXP header) {
    vorn::lan::Map map;
    if (!vorn::lan::header_map(header_arg(header, "lan_header_map"), map)) return R_NilValue;
    SEXP out = PROTECT(named_list({"map_type", "origin", "pixel_size"}));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(map.type));
    SET_VECTOR_ELT(out, 1, xy(map.origin[0], map.origin[1]));
    SET_VECTOR_ELT(out, 2, xy(map.pixel_size[0], map.pixel_size[1]));
    UNPROTECT(1);
    return out;
}

// The library's own header of a scene of `counts` c(bands, rows, columns),
// with `map` (see map_arg; NULL for the plain grid) and samples of `bits` 8
// or 16.
extern "C" SEXP vorn_lan_own_header(SEXP counts, SEXP map, SEXP bits_arg) {
    const char* fn = "lan_own_header";
    if (TYPEOF(counts) != INTSXP || XLENGTH(counts) != 3) {
        Rf_errorcall(R_NilValue, "%s(): `counts` must be 3 integers.", fn);
    }
    const int* k = INTEGER(counts);
    const vorn::lan::Counts c{k[0], k[2], k[1]};
    const int bits = vorn::r::int_arg(bits_arg, fn, "bits");
    if (bits != 8 && bits != 16) Rf_errorcall(R_NilValue, "%s(): `bits` must be 8 or 16.", fn);
    const vorn::lan::Map m = Rf_isNull(map) ? vorn::lan::plain_map(c.rows) : map_arg(map, fn);
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, vorn::lan::kHeaderBytes));
    vorn::lan::own_header(c, m, bits == 16 ? vorn::lan::Pack::bits16 : vorn::lan::Pack::bits8, RAW(out));
    UNPROTECT(1);
    return out;
}

// What a header would store of the map c(origin x, origin y, pixel x, pixel
// y) (see stored_map): NULL where its floats hold it, and the four values
// they cannot all hold otherwise.
extern "C" SEXP vorn_lan_map_unfit(SEXP map) {
    if (TYPEOF(map) != REALSXP || XLENGTH(map) != 4) {
        Rf_errorcall(R_NilValue, "lan_map_unfit(): `map` must be 4 numbers.");
    }
    const double* v = REAL(map);
    const vorn::lan::StoredMap stored = vorn::lan::stored_map(vorn::lan::Map{0, {v[0], v[1]}, {v[2], v[3]}});
    if (stored.fits) return R_NilValue;
    SEXP out = Rf_allocVector(REALSXP, 4);
    for (int i = 0; i < 4; ++i) REAL(out)[i] = stored.values[i];
    return out;
}
