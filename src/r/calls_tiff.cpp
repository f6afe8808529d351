// The routines of GeoTIFF outputs written in pieces: the join of a tiled
// job's pieces into one file, and the ASCII tags (GDAL's metadata) that the R
// side reads from each piece to combine them.
#include "r/calls.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "r/glue.h"
#include "tiff/tiff_file.h"
#include "tiff/tiff_join.h"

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

}  // namespace

// Joins the pieces (paths in row order) into the first one, in place: see
// tiff/tiff_join.h. `drop`: the tags to leave out of the joined directory;
// `metadata`: NULL, or the text of GDAL's metadata tag for the whole image.
// Returns the path of the joined file (the first piece's).
extern "C" SEXP vorn_tiff_join(SEXP pieces, SEXP drop, SEXP metadata) {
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
    const char* text = nullptr;
    if (!Rf_isNull(metadata)) {
        if (TYPEOF(metadata) != STRSXP || XLENGTH(metadata) != 1 || STRING_ELT(metadata, 0) == NA_STRING) {
            Rf_errorcall(R_NilValue, "%s(): `metadata` must be NULL or a single string.", kFn);
        }
        text = Rf_translateCharUTF8(STRING_ELT(metadata, 0));
    }

    vorn::r::Failure failure;
    vorn::r::guarded(failure, kFn, [&] {
        vorn::r::InterruptCheck check;
        std::vector<std::string> files(paths, paths + n);
        std::vector<int> tags(drops, drops + n_drop);
        std::optional<std::string> meta;
        if (text != nullptr) meta = text;
        vorn::tiff::join_pieces(files, tags, meta, vorn::r::interrupt_hook(check));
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
