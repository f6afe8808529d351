// The LAN header: 128 bytes, of which the library reads and writes the
// signature, the pack type, the counts and the map, and carries every other
// byte unchanged. Everything the package knows of the header's fields is
// here; the R functions ask for it through their routines.
#ifndef VORN_LAN_LAN_HEADER_H
#define VORN_LAN_LAN_HEADER_H

#include <cstddef>
#include <cstdint>

namespace vorn::lan {

const int kHeaderBytes = 128;

// The three counts the library reads from a header (little-endian int32 at
// offsets 8, 16 and 20); every other header byte is carried unchanged.
struct Counts {
    int bands;
    int columns;
    int rows;
};

Counts header_counts(const unsigned char* header);

// How samples are packed, as the header's signature declares it. The entry
// points read every file as 8-bit; the R functions read what the file says.
enum class Pack { bits4 = 4, bits8 = 8, bits16 = 16 };

// The counts and packing that a header declares. "HEAD74" headers hold the
// pack type (int16 at offset 6: 0 8-bit, 1 4-bit, 2 16-bit) and int32 counts;
// the older "HEADER" ones the same pack type and float32 column and row
// counts. A header with neither signature is taken as the library's own:
// 8-bit samples and int32 counts. `known` is false for a pack type that is
// none of the three, `whole` false for float counts that are no whole number.
struct Layout {
    Counts counts;
    Pack pack = Pack::bits8;
    bool known = true;
    bool whole = true;
};
Layout declared_layout(const unsigned char* header);

// Whether the first `size` bytes of a file start with a signature, "HEAD74"
// or the older "HEADER".
bool has_signature(const unsigned char* bytes, size_t size);

// The sample size in bits that the first `size` bytes of a file declare: 4,
// 8 or 16 as the pack type of a header with a signature says, and 8 for
// anything else (no signature, a pack type that is none of the three, fewer
// than 8 bytes).
int declared_bits(const unsigned char* bytes, size_t size);

// Sets the pack type (offset 6) to that of 8- or 16-bit samples.
void set_pack(unsigned char* header, Pack pack);

// A map as the R functions hold it: the map type, the upper-left corner of
// the upper-left pixel (x, y) and the pixel sizes (x, y; rows run south).
struct Map {
    int type;
    double origin[2];
    double pixel_size[2];
};

// The grid of a scene without a map, as GDAL's own writer gives it: map type
// 0, pixels of size 1, the upper-left corner at (0, rows).
Map plain_map(int rows);

// What a header stores of a map, as 32-bit floats from offset 112: the
// upper-left pixel's centre, then the pixel sizes. `fits` is false where a
// float cannot hold one of them (it would become an infinity).
struct StoredMap {
    double values[4];
    bool fits;
};
StoredMap stored_map(const Map& map);

// The map of a header with a signature (its type an int16 at offset 88);
// false for a header without one, which holds none.
bool header_map(const unsigned char* header, Map& map);

// The library's own header of a scene: the signature "HEAD74", the pack
// type, the counts and the map; zeros elsewhere.
void own_header(const Counts& counts, const Map& map, Pack pack, unsigned char* header);

// The header of a tiled job's output, made from its input's: the input's
// own with the pack type of `bits` (8 or 16; 0 for the input's sample size,
// 16-bit input giving 16 and any other 8), so that the map and every other
// field carry over. A header without a signature declares 8-bit samples
// alone: it is kept as it is for 8 bits, and for 16 the output gets the
// library's own header of the input's counts with the plain grid. Returns
// the bits of the output.
int output_header(const unsigned char* input, int bits, unsigned char* out);

// Sets the band count: the int16 that a header with a signature declares
// (the two bytes after it are carried), the int32 of one without.
void set_bands(unsigned char* header, int bands);

// Little-endian fields, as every number of the file is stored.
int16_t little_endian_int16(const unsigned char* p);
int32_t little_endian_int32(const unsigned char* p);

}  // namespace vorn::lan

#endif
