// A tiled job's GeoTIFF pieces written without GDAL: the workers convert
// their tiles' cells to the output's type, compress them into strips, and
// give each piece the directory of a template that GDAL wrote for the job
// (a strip's rows of the output, with its georeferencing, type, no-data
// value, compression and layer names), its own rows and strips in place of
// the template's. The join then takes the pieces as GDAL's own.
//
// GDAL's block writer converted and compressed a cell in about 5 ns on one
// thread; this writer does it in a fraction, on the library's threads.
#ifndef VORN_TIFF_TIFF_PIECE_H
#define VORN_TIFF_TIFF_PIECE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/work_hook.h"
#include "tiff/tiff_file.h"
#include "tiles/sample_types.h"
#include "tiles/tile_chain.h"

namespace vorn::tiff {

// The template's directory and the layout it describes.
struct PieceForm {
    Directory dir;
    Layout layout;
};

// Reads the template at `path` (an Error for a file that is no TIFF).
PieceForm read_piece_form(const std::string& path);

// Why the native writer cannot write the blocks `form` describes (tiles,
// a compression other than none or LZW, a predictor other than horizontal
// differencing, another byte order than this machine's, a sample type it
// does not know), or none when it can.
std::optional<std::string> piece_refusal(const PieceForm& form);

// The strips that one append wrote: their offsets and byte counts plane
// after plane (one plane for pixel-interleaved samples, one per band for
// planar configuration 2), each plane's strips in row order; and each
// band's least and greatest value as the file holds it (NaN where every
// cell was NA).
struct StripsWritten {
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> counts;
    std::uint64_t planes = 1;
    std::vector<double> minimum;
    std::vector<double> maximum;
    // With a CellCheck: whether any cell was NaN, and whether any equalled its flag.
    bool missing = false;
    bool flagged = false;
};

// Starts the piece at `path`: an empty TIFF of the template's kind and
// byte order whose header points at no directory yet. With `whole_rows`,
// the whole image's file of that many rows, its length set at once to
// hold every strip where direct_layout() places it (as a LAN output's is:
// the workers then write into a file that no longer grows).
void start_piece(const PieceForm& form, const std::string& path,
                 std::optional<std::uint64_t> whole_rows = std::nullopt);

// Appends `rows` rows of cells, as terra orders them (band after band, each
// band's rows after one another), to the piece at `path` as strips of the
// template's rows: `rows` must be a whole number of strips unless they are
// the piece's last. NaN becomes `nodata` (NaN itself where there is none, in
// a floating-point type); the values must fit the type (whole and in range
// for whole numbers), which the caller checked. Strips are converted and
// compressed on the library's threads, a few at a time, and written in
// order; `tick` runs between them.
//
// With `whole` given, the file is instead the whole image's, of
// `whole->rows` rows and uncompressed strips each at its place in the
// layout of direct_layout(): the cells are its rows from `whole->first`
// on, and the strips go there, so that workers write their rows into the
// one file side by side.
struct WholeImage {
    std::uint64_t first = 0;
    std::uint64_t rows = 0;
};
//
// With `check` given, each cell is checked as it is converted (a pass of
// its own over a tile's cells cost as much as the conversion): whether it
// fits `check->type` as scan_samples() says, and whether any is NaN or
// the flag. A cell that does not fit throws UnfitCell, once the strips
// before its own are written.
struct CellCheck {
    tiles::SampleType type = tiles::SampleType::flt8s;
    bool missing_ok = true;
    double flag = 0;
};
// What a checked conversion asks of each value (the type's range, whole
// numbers or not, NaN allowed or not, the flag) and what it saw.
struct CellFit {
    double lo = 0, hi = 0;
    bool whole = false, missing_ok = true;
    double flag = 0;
    bool unfit = false, nan_seen = false, flag_seen = false;
};
class UnfitCell : public Error {
public:
    UnfitCell() : Error("a cell does not fit the output's type.") {}
};
// A tile's rows taken straight from the tile chain, band by band in pieces
// of columns, into strips like the template's (converted and checked as
// append_strips() says), then differenced, compressed and written: the
// chain's doubles never stand in a block of the tile's own.
class TileStrips : public tiles::RowTaker {
public:
    TileStrips(const PieceForm& form, std::uint64_t rows, std::optional<double> nodata, const CellCheck* check);
    void take_apart(int band, int c0, int c1, const double* own, std::int64_t row_step, std::int64_t column_step,
                    Seen& seen) override;
    bool note(int band, const Seen& seen) override;
    // Writes the strips (see append_strips()); throws where a NaN met a
    // whole-number type without a no-data value.
    StripsWritten write(const std::string& path, std::optional<WholeImage> whole, const WorkHook& tick);

private:
    template <class T>
    void take_as(int band, int c0, int c1, const double* own, std::int64_t row_step, std::int64_t column_step,
                 Seen& seen);

    const PieceForm& form_;
    std::uint64_t rows_ = 0, planes_ = 1, strips_down_ = 0;
    std::size_t sample_bytes_ = 1;
    std::optional<double> nodata_;
    std::vector<std::vector<unsigned char>> raw_;  // plane after plane, strips in row order
    std::vector<double> low_, high_;
    bool checked_ = false;
    CellFit fit_;  // the check's terms, where checked
    bool missing_ = false, nan_seen_ = false, flag_seen_ = false;
};

StripsWritten append_strips(const PieceForm& form, const std::string& path, const double* cells,
                            std::uint64_t rows, std::optional<double> nodata, const WorkHook& tick,
                            std::optional<WholeImage> whole = std::nullopt, const CellCheck* check = nullptr);

// Where the uncompressed strips of a whole image of `rows` rows lie in a
// file that holds them from byte 16 on, one after the other, plane after
// plane: offsets and byte counts, plane after plane.
struct DirectLayout {
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> counts;
};
DirectLayout direct_layout(const PieceForm& form, std::uint64_t rows);

// Ends the piece: the template's directory with the piece's `rows`, its
// strips (plane after plane, as the appends gave them) and, where given,
// GDAL's metadata text in place of the template's, then the header's
// pointer to it.
void finish_piece(const PieceForm& form, const std::string& path, std::uint64_t rows,
                  const std::vector<std::uint64_t>& offsets, const std::vector<std::uint64_t>& counts,
                  const std::optional<std::string>& metadata);

// TIFF's LZW of `n` bytes (codes packed from the most significant bit, the
// code width growing one code early, a Clear code first and whenever the
// table fills, an end-of-information code last), appended to `out`.
void lzw_encode(const unsigned char* in, std::size_t n, std::vector<unsigned char>& out);

}  // namespace vorn::tiff

#endif
