// The fields of a LAN header: where they lie and how they are stored.
#include "core/exact_fp.h"

#include "lan/lan_header.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::lan {

namespace {

// Both signatures are six characters, so comparisons and the copy take kSignatureBytes and leave
// out the terminating null. The offsets below count bytes from the start of the header and serve
// readers and writers alike.
const char kHead74[] = "HEAD74";
const char kHeader[] = "HEADER";
const size_t kSignatureBytes = 6;
const int kPackAt = 6;
const int kBandsAt = 8;
const int kColumnsAt = 16;
const int kRowsAt = 20;
const int kMapTypeAt = 88;
const int kMapAt = 112;

// The pack type's codes: 0 8-bit, 1 4-bit, 2 16-bit.
bool pack_of_code(int code, Pack& pack) {
    switch (code) {
        case 0: pack = Pack::bits8; return true;
        case 1: pack = Pack::bits4; return true;
        case 2: pack = Pack::bits16; return true;
        // `pack` stays as the caller set it, so declared_layout and declared_bits fall back to the
        // 8 bits they start with.
        default: return false;
    }
}

int code_of_pack(Pack pack) {
    switch (pack) {
        case Pack::bits4: return 1;
        case Pack::bits16: return 2;
        case Pack::bits8: break;
    }
    return 0;
}

float little_endian_float32(const unsigned char* p) {
    const int32_t bits = little_endian_int32(p);
    float out;
    // Copying the bytes reinterprets them as a float without breaking the aliasing rules.
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// A float count of an old header as an int: whole numbers only, and anything
// beyond the int range becomes a count that check_counts refuses. The int
// maximum rounds up to 2^31 as a float, so 2^31 itself is already beyond it.
int float_count(float v, bool& whole) {
    // The negated comparison also catches NaN, which equals nothing. Infinities pass it and are
    // caught by the range tests below. `whole` is only ever cleared here, so a good row count
    // cannot hide a bad column count.
    if (!(v == std::floor(v))) {
        whole = false;
        return 0;
    }
    if (v < 0) return -1;
    return v >= static_cast<float>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                     : static_cast<int>(v);
}

void put_int16(int v, unsigned char* p) {
    // The conversion is modulo 65536, so -2 becomes 0xFFFE and is stored as FE FF.
    const uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>(u >> 8);
}

void put_int32(int32_t v, unsigned char* p) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    // Shifting the value, rather than copying its memory, gives the same file bytes on every host:
    // 258 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xff);
}

// The float nearest `v`, infinite where the float range ends (half an ulp
// beyond the largest float, where rounding goes to infinity), without the
// undefined conversion of an out-of-range double.
const double kFloatEnd = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);

// False for NaN as well as for infinities, since a comparison with NaN never holds; to_float
// therefore lets NaN through by a test of its own.
bool fits_float(double v) { return std::fabs(v) < kFloatEnd; }

float to_float(double v) {
    if (fits_float(v) || std::isnan(v)) return static_cast<float>(v);
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

void put_float32(double v, unsigned char* p) {
    const float f = to_float(v);
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put_int32(bits, p);
}

}  // namespace

int32_t little_endian_int32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more
    // shifted by 24 would overflow an int. Reading byte by byte also works at any alignment.
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

int16_t little_endian_int16(const unsigned char* p) {
    const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    int16_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// Reads int32 fields whatever the signature says. In a "HEADER" header a column count of 512 is
// the float 0x44000000 and would come out as 1140850688, so headers with a signature go through
// declared_layout.
Counts header_counts(const unsigned char* header) {
    return Counts{little_endian_int32(header + kBandsAt), little_endian_int32(header + kColumnsAt),
                  little_endian_int32(header + kRowsAt)};
}

// The counts have no default, so each path fills all three, even when the pack type is unknown.
// They are not screened here: negative or huge values reach the caller, who needs check_counts.
Layout declared_layout(const unsigned char* header) {
    Layout layout;
    if (!has_signature(header, kHeaderBytes)) {
        layout.counts = header_counts(header);
        return layout;
    }
    const bool head74 = std::memcmp(header, kHead74, kSignatureBytes) == 0;
    layout.known = pack_of_code(little_endian_int16(header + kPackAt), layout.pack);
    layout.counts.bands = little_endian_int16(header + kBandsAt);
    if (head74) {
        layout.counts.columns = little_endian_int32(header + kColumnsAt);
        layout.counts.rows = little_endian_int32(header + kRowsAt);
    } else {
        layout.counts.columns = float_count(little_endian_float32(header + kColumnsAt), layout.whole);
        layout.counts.rows = float_count(little_endian_float32(header + kRowsAt), layout.whole);
    }
    return layout;
}

bool has_signature(const unsigned char* bytes, size_t size) {
    // The size is tested first, so memcmp never reads past the end of a short buffer.
    return size >= kSignatureBytes && (std::memcmp(bytes, kHead74, kSignatureBytes) == 0 ||
                                       std::memcmp(bytes, kHeader, kSignatureBytes) == 0);
}

int declared_bits(const unsigned char* bytes, size_t size) {
    Pack pack = Pack::bits8;
    if (size >= kPackAt + 2 && has_signature(bytes, size)) pack_of_code(little_endian_int16(bytes + kPackAt), pack);
    // The enumerators' values are the bit counts themselves, so the cast needs no table.
    return static_cast<int>(pack);
}

void set_pack(unsigned char* header, Pack pack) { put_int16(code_of_pack(pack), header + kPackAt); }

void set_bands(unsigned char* header, int bands) {
    if (has_signature(header, kHeaderBytes)) {
        // Writes two bytes only, so the count must fit an int16 to read back unchanged.
        put_int16(bands, header + kBandsAt);
    } else {
        put_int32(bands, header + kBandsAt);
    }
}

Map plain_map(int rows) { return Map{0, {0, static_cast<double>(rows)}, {1, 1}}; }

StoredMap stored_map(const Map& map) {
    const double* px = map.pixel_size;
    // Moves from the corner to the pixel's centre, half a pixel east and half a pixel south, where
    // y falls. plain_map(100) has its corner at (0, 100) and gives the centre (0.5, 99.5).
    StoredMap stored{{map.origin[0] + px[0] / 2, map.origin[1] - px[1] / 2, px[0], px[1]}, true};
    for (double v : stored.values) stored.fits = stored.fits && fits_float(v);
    return stored;
}

bool header_map(const unsigned char* header, Map& map) {
    if (!has_signature(header, kHeaderBytes)) return false;
    const double centre_x = little_endian_float32(header + kMapAt);
    const double centre_y = little_endian_float32(header + kMapAt + 4);
    map.pixel_size[0] = little_endian_float32(header + kMapAt + 8);
    map.pixel_size[1] = little_endian_float32(header + kMapAt + 12);
    map.type = little_endian_int16(header + kMapTypeAt);
    // Undoes the half-pixel shift of stored_map: a centre of (0.5, 99.5) with pixels of size 1
    // gives the corner (0, 100) again.
    map.origin[0] = centre_x - map.pixel_size[0] / 2;
    map.origin[1] = centre_y + map.pixel_size[1] / 2;
    return true;
}

void own_header(const Counts& counts, const Map& map, Pack pack, unsigned char* header) {
    std::memset(header, 0, kHeaderBytes);
    std::memcpy(header, kHead74, kSignatureBytes);
    set_pack(header, pack);
    // The low bytes come first, so a count up to 32767 reads the same as the int16 of
    // declared_layout and the int32 of header_counts.
    put_int32(counts.bands, header + kBandsAt);
    put_int32(counts.columns, header + kColumnsAt);
    put_int32(counts.rows, header + kRowsAt);
    put_int16(map.type, header + kMapTypeAt);
    const StoredMap stored = stored_map(map);
    // `fits` is not consulted: a value beyond the float range is written as an infinity, so a
    // caller who must refuse such a map has to ask stored_map first.
    for (int i = 0; i < 4; ++i) put_float32(stored.values[i], header + kMapAt + 4 * i);
}

int output_header(const unsigned char* input, int bits, unsigned char* out) {
    const bool signed_header = has_signature(input, kHeaderBytes);
    // A 4-bit input gives 8 here, as the output is only ever 8- or 16-bit.
    if (bits == 0) bits = declared_bits(input, kHeaderBytes) == 16 ? 16 : 8;
    const Pack pack = bits == 16 ? Pack::bits16 : Pack::bits8;
    if (signed_header || pack == Pack::bits8) {
        // The pack type is changed in the copy, so the input stays as it was; the two buffers must
        // not overlap.
        std::memcpy(out, input, kHeaderBytes);
        if (signed_header) set_pack(out, pack);
    } else {
        const Counts counts = header_counts(input);
        own_header(counts, plain_map(counts.rows), pack, out);
    }
    return bits;
}

}  // namespace vorn::lan
