// GeoTIFF pieces joined into one GeoTIFF without decoding a block: a tiled
// job's workers each write their run of rows as a piece (compressed on the
// worker), and the main session appends the blocks of pieces 2..n to piece 1
// as bytes and gives it a directory for the whole image.
#ifndef VORN_TIFF_TIFF_JOIN_H
#define VORN_TIFF_TIFF_JOIN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/work_hook.h"

namespace vorn::tiff {

// Joins `pieces`, given in row order, into the first of them, in place.
//
// Every piece must be a TIFF with exactly one image directory, of the byte
// order and kind (classic or BigTIFF), width, samples, bits and format per
// sample, compression, predictor, planar configuration, photometric
// interpretation and block shape of piece 1, and every piece but the last a
// whole number of rows of blocks; all of it, and that a classic output stays
// below 4 GB, is checked before a byte is written (an Error names the piece
// and what differs).
//
// The blocks of pieces 2..n are then copied after the end of piece 1 in
// large chunks, with `tick` between them, and a new directory after them:
// piece 1's entries but `drop_tags`, with the whole image's length and block
// offsets and counts (band after band for planar configuration 2, each
// band's blocks those of piece 1, then piece 2, ...), and, when `metadata`
// is given, GDAL's metadata text (tag 42112) in place of piece 1's. The
// header is pointed at it last, after the data reached the disk, so a crash
// leaves piece 1 a TIFF of its own rows. On failure piece 1 is cut back to
// its own bytes. The other pieces are only read, and the caller removes them
// and renames piece 1; with `remove_copied`, each is removed as soon as its
// blocks are copied, so that the disk holds the output and one piece at
// most rather than twice the output (a failed join then leaves the pieces
// not yet copied: the caller's job has failed and removes what is left).
void join_pieces(const std::vector<std::string>& pieces, const std::vector<int>& drop_tags,
                 const std::optional<std::string>& metadata, const WorkHook& tick, bool remove_copied = false);

// Test-only: the largest piece of a copy between two hook calls (8 MB), and
// whether the copy may use copy_file_range() (else it reads and writes).
namespace test_hooks {
extern std::uint64_t copy_chunk;
extern bool kernel_copy;
}  // namespace test_hooks

}  // namespace vorn::tiff

#endif
