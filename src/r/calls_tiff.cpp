// The routines of GeoTIFF outputs written in pieces: the native writer of a
// worker's piece, the join of a tiled job's pieces into one file, and the
// ASCII tags (GDAL's metadata) that the R side reads from each piece to
// combine them.
#include "r/calls.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "r/glue.h"
#include "tiff/tiff_file.h"
#include "tiff/tiff_join.h"
#include "tiff/tiff_piece.h"

namespace {

const char* const kFn = "process_raster";

// A TIFF tag from R: a single integer (or whole double) from 0 to 65535.
bool tag_value(SEXP x, R_xlen_t i, int& tag) {
    double v = 0;
    if (TYPEOF(x) == INTSXP) {
        if (INTEGER(x)[i] == NA_INTEGER) return false;
        v = INTEGER(x)[i];
    } else if (TYPEOF(x) == REALSXP) {
        v = REAL(x)[i];
    } else {
        return false;
    }
    if (!(v >= 0 && v <= 65535) || v != static_cast<double>(static_cast<int>(v))) return false;
    tag = static_cast<int>(v);
    return true;
}

// GDAL's metadata text from R: NULL (nullptr) or a single string.
const char* metadata_arg(SEXP metadata) {
    if (Rf_isNull(metadata)) return nullptr;
    if (TYPEOF(metadata) != STRSXP || XLENGTH(metadata) != 1 || STRING_ELT(metadata, 0) == NA_STRING) {
        Rf_errorcall(R_NilValue, "%s(): `metadata` must be NULL or a single string.", kFn);
    }
    return Rf_translateCharUTF8(STRING_ELT(metadata, 0));
}

// A piece's count of rows: a whole number of at least 1.
double rows_arg_of(SEXP rows_arg) {
    const double rows = vorn::r::double_arg(rows_arg, kFn, "rows");
    if (!(rows >= 1) || rows != std::floor(rows)) Rf_errorcall(R_NilValue, "%s(): `rows` must be a whole number >= 1.", kFn);
    return rows;
}

}  // namespace

// Joins the pieces (paths in row order) into the first one, in place: see
// tiff/tiff_join.h. `drop`: the tags to leave out of the joined directory;
// `metadata`: NULL, or the text of GDAL's metadata tag for the whole image.
// Returns the path of the joined file (the first piece's).
//
// `remove_copied` (TRUE or FALSE): each piece but
// the first is removed once its blocks are copied.
extern "C" SEXP vorn_tiff_join(SEXP pieces, SEXP drop, SEXP metadata, SEXP remove_copied) {
    if (TYPEOF(pieces) != STRSXP || XLENGTH(pieces) < 1) {
        Rf_errorcall(R_NilValue, "%s(): `pieces` must be the paths of one or more GeoTIFF pieces.", kFn);
    }
    const R_xlen_t n = XLENGTH(pieces);
    const char** paths = reinterpret_cast<const char**>(R_alloc(static_cast<size_t>(n), sizeof(const char*)));
    for (R_xlen_t i = 0; i < n; ++i) {
        if (STRING_ELT(pieces, i) == NA_STRING) Rf_errorcall(R_NilValue, "%s(): `pieces` must not hold NA.", kFn);
        paths[i] = Rf_translateChar(STRING_ELT(pieces, i));
    }
    if (!Rf_isNull(drop) && TYPEOF(drop) != INTSXP && TYPEOF(drop) != REALSXP) {
        Rf_errorcall(R_NilValue, "%s(): `drop` must be NULL or TIFF tags (whole numbers from 0 to 65535).", kFn);
    }
    const R_xlen_t n_drop = Rf_isNull(drop) ? 0 : XLENGTH(drop);
    int* drops = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(n_drop) + 1, sizeof(int)));
    for (R_xlen_t i = 0; i < n_drop; ++i) {
        if (!tag_value(drop, i, drops[i])) {
            Rf_errorcall(R_NilValue, "%s(): `drop` must be NULL or TIFF tags (whole numbers from 0 to 65535).", kFn);
        }
    }
    const char* text = metadata_arg(metadata);
    const bool remove = vorn::r::logical_arg(remove_copied, kFn, "remove_copied");

    vorn::r::Failure failure;
    vorn::r::guarded(failure, kFn, [&] {
        vorn::r::InterruptCheck check;
        std::vector<std::string> files(paths, paths + n);
        std::vector<int> tags(drops, drops + n_drop);
        std::optional<std::string> meta;
        if (text != nullptr) meta = text;
        vorn::tiff::join_pieces(files, tags, meta, vorn::r::interrupt_hook(check), remove);
    });
    failure.raise();
    return Rf_ScalarString(STRING_ELT(pieces, 0));
}

// The text of ASCII tag `tag` of the first directory of the TIFF at `path`,
// or NA when it has none.
extern "C" SEXP vorn_tiff_ascii_tag(SEXP path, SEXP tag) {
    const char* file = vorn::r::string_arg(path, kFn, "path");
    int number = 0;
    if (XLENGTH(tag) != 1 || !tag_value(tag, 0, number)) {
        Rf_errorcall(R_NilValue, "%s(): `tag` must be a TIFF tag (a whole number from 0 to 65535).", kFn);
    }
    // The text is handed over through a plain pointer: an allocation error
    // below may jump over it (leaking it, never running a destructor).
    std::string* text = nullptr;
    vorn::r::Failure failure;
    vorn::r::guarded(failure, kFn, [&] {
        std::optional<std::string> got = vorn::tiff::ascii_tag(file, static_cast<std::uint16_t>(number));
        if (got) text = new std::string(std::move(*got));
    });
    failure.raise();
    if (text == nullptr) return Rf_ScalarString(NA_STRING);
    if (text->size() > static_cast<std::size_t>(INT_MAX)) {
        delete text;
        Rf_errorcall(R_NilValue, "%s(): tag %d of '%s' is longer than an R string can be.", kFn, number, file);
    }
    SEXP out = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(out, 0, Rf_mkCharLenCE(text->data(), static_cast<int>(text->size()), CE_UTF8));
    delete text;
    UNPROTECT(1);
    return out;
}

// What the native writer makes of the template at `path`: list(why, compression),
// why NA when it can write pieces like it (else the reason it cannot), and
// the template's TIFF compression code.
extern "C" SEXP vorn_tiff_piece_refusal(SEXP path) {
    const char* file = vorn::r::string_arg(path, kFn, "template");
    char why[256] = {0};
    bool refused = false;
    double compression = 0;
    vorn::r::Failure failure;
    vorn::r::guarded(failure, kFn, [&] {
        const vorn::tiff::PieceForm form = vorn::tiff::read_piece_form(file);
        compression = static_cast<double>(form.layout.compression);
        const auto reason = vorn::tiff::piece_refusal(form);
        if (reason) {
            refused = true;
            std::snprintf(why, sizeof why, "%s", reason->c_str());
        }
    });
    failure.raise();
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, refused ? Rf_mkString(why) : Rf_ScalarString(NA_STRING));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(compression));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("why"));
    SET_STRING_ELT(names, 1, Rf_mkChar("compression"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// Starts the piece at `path` as an empty TIFF of the template's kind;
// `whole_rows` NULL, or the rows of the whole image whose file it is.
extern "C" SEXP vorn_tiff_piece_start(SEXP template_path, SEXP path, SEXP whole_rows) {
    const char* form_file = vorn::r::string_arg(template_path, kFn, "template");
    const char* file = vorn::r::string_arg(path, kFn, "path");
    std::optional<std::uint64_t> rows;
    if (!Rf_isNull(whole_rows)) rows = static_cast<std::uint64_t>(rows_arg_of(whole_rows));
    vorn::r::Failure failure;
    vorn::r::guarded(failure, kFn, [&] { vorn::tiff::start_piece(vorn::tiff::read_piece_form(form_file), file, rows); });
    failure.raise();
    return R_NilValue;
}

// Appends `rows` rows of `cells` (doubles as terra orders them) to the
// piece at `path`; `nodata`: the value NA becomes, NA for none. Returns
// list(offsets, counts, planes, minimum, maximum): see tiff/tiff_piece.h.
//
// `whole`: NULL, or c(first, rows) where `path` is the whole image's file
// of `rows` rows and these cells its rows from `first` (0-based) on.
extern "C" SEXP vorn_tiff_piece_append(SEXP template_path, SEXP path, SEXP cells, SEXP rows_arg, SEXP nodata_arg,
                                       SEXP whole_arg) {
    const char* form_file = vorn::r::string_arg(template_path, kFn, "template");
    const char* file = vorn::r::string_arg(path, kFn, "path");
    if (TYPEOF(cells) != REALSXP) Rf_errorcall(R_NilValue, "%s(): `cells` must be doubles.", kFn);
    const double rows = rows_arg_of(rows_arg);
    const double flag = vorn::r::double_arg(nodata_arg, kFn, "nodata");
    std::optional<vorn::tiff::WholeImage> whole;
    if (!Rf_isNull(whole_arg)) {
        if (TYPEOF(whole_arg) != REALSXP || XLENGTH(whole_arg) != 2 || !(REAL(whole_arg)[0] >= 0) ||
            !(REAL(whole_arg)[1] >= 1) || REAL(whole_arg)[0] != std::floor(REAL(whole_arg)[0]) ||
            REAL(whole_arg)[1] != std::floor(REAL(whole_arg)[1])) {
            Rf_errorcall(R_NilValue, "%s(): `whole` must be NULL or c(first, rows), whole numbers.", kFn);
        }
        whole = vorn::tiff::WholeImage{static_cast<std::uint64_t>(REAL(whole_arg)[0]),
                                       static_cast<std::uint64_t>(REAL(whole_arg)[1])};
    }
    vorn::tiff::StripsWritten* written = nullptr;
    vorn::r::Failure failure;
    vorn::r::guarded(failure, kFn, [&] {
        vorn::r::InterruptCheck check;
        const vorn::tiff::PieceForm form = vorn::tiff::read_piece_form(form_file);
        const double expected = rows * static_cast<double>(form.layout.width) * static_cast<double>(form.layout.samples);
        if (static_cast<double>(XLENGTH(cells)) != expected) {
            throw vorn::tiff::Error("the cells are not the piece's width and bands for the rows given.");
        }
        std::optional<double> nodata;
        if (!ISNAN(flag)) nodata = flag;
        written = new vorn::tiff::StripsWritten(vorn::tiff::append_strips(
            form, file, REAL(cells), static_cast<std::uint64_t>(rows), nodata, vorn::r::interrupt_hook(check), whole));
    });
    if (failure.kind != vorn::r::Failure::none) {
        delete written;
        failure.raise();
    }
    const auto doubles = [](const auto& v) {
        SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
        for (std::size_t i = 0; i < v.size(); ++i) REAL(x)[i] = static_cast<double>(v[i]);
        return x;
    };
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
    SET_VECTOR_ELT(out, 0, doubles(written->offsets));
    SET_VECTOR_ELT(out, 1, doubles(written->counts));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(static_cast<int>(written->planes)));
    SET_VECTOR_ELT(out, 3, doubles(written->minimum));
    SET_VECTOR_ELT(out, 4, doubles(written->maximum));
    delete written;
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 5));
    const char* labels[] = {"offsets", "counts", "planes", "minimum", "maximum"};
    for (int i = 0; i < 5; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// Ends the piece at `path`: its directory, of `rows` rows and the strips
// at `offsets` of `counts` bytes (plane after plane), with GDAL's metadata
// text `metadata` (NULL keeps the template's). NULL offsets and counts:
// the piece is the whole image's file, its strips where direct_layout()
// places them.
extern "C" SEXP vorn_tiff_piece_finish(SEXP template_path, SEXP path, SEXP rows_arg, SEXP offsets, SEXP counts,
                                       SEXP metadata) {
    const char* form_file = vorn::r::string_arg(template_path, kFn, "template");
    const char* file = vorn::r::string_arg(path, kFn, "path");
    const double rows = rows_arg_of(rows_arg);
    const bool direct = Rf_isNull(offsets) && Rf_isNull(counts);
    if (!direct && (TYPEOF(offsets) != REALSXP || TYPEOF(counts) != REALSXP)) {
        Rf_errorcall(R_NilValue, "%s(): `offsets` and `counts` must be doubles.", kFn);
    }
    const char* text = metadata_arg(metadata);
    const auto whole = [](SEXP x, std::vector<std::uint64_t>& to) {
        for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
            const double v = REAL(x)[i];
            if (!(v >= 0 && v < 18446744073709551616.0) || v != std::floor(v)) return false;
            to.push_back(static_cast<std::uint64_t>(v));
        }
        return true;
    };
    vorn::r::Failure failure;
    vorn::r::guarded(failure, kFn, [&] {
        std::vector<std::uint64_t> at, bytes;
        const vorn::tiff::PieceForm form = vorn::tiff::read_piece_form(form_file);
        if (direct) {
            vorn::tiff::DirectLayout d = vorn::tiff::direct_layout(form, static_cast<std::uint64_t>(rows));
            at = std::move(d.offsets);
            bytes = std::move(d.counts);
        } else if (!whole(offsets, at) || !whole(counts, bytes)) {
            throw vorn::tiff::Error("a strip's offset or byte count is not a whole number >= 0.");
        }
        std::optional<std::string> meta;
        if (text != nullptr) meta = text;
        vorn::tiff::finish_piece(form, file, static_cast<std::uint64_t>(rows), at, bytes, meta);
    });
    failure.raise();
    return R_NilValue;
}
