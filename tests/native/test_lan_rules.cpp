// The header rules of the LAN core: the headers the R functions make and
// what they are told of a file's first bytes.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "lan/lan_header.h"

namespace {

using vorn::lan::Counts;
using vorn::lan::Pack;
typedef std::vector<unsigned char> Bytes;

void put_le(Bytes& b, size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_float(Bytes& b, size_t at, float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    put_le(b, at, u, 4);
}

// A header whose other bytes are all different, so that a byte lost or moved
// shows; `signature` null for none.
Bytes header(const char* signature, int pack_code, int bands, int rows, int columns) {
    Bytes h(128);
    for (int i = 0; i < 128; ++i) h[i] = static_cast<unsigned char>(200 - i);
    if (signature != nullptr) std::memcpy(h.data(), signature, 6);
    put_le(h, 6, static_cast<uint32_t>(pack_code), 2);
    put_le(h, 8, static_cast<uint32_t>(bands), 4);
    put_le(h, 16, static_cast<uint32_t>(columns), 4);
    put_le(h, 20, static_cast<uint32_t>(rows), 4);
    return h;
}

Bytes own(const Counts& k, const vorn::lan::Map& map, Pack pack) {
    Bytes h(128);
    vorn::lan::own_header(k, map, pack, h.data());
    return h;
}

}  // namespace

TEST(LanHeader, TheLibrarysOwnHeaderHoldsTheCountsAndTheMapAtTheirPlaces) {
    const vorn::lan::Map map{-3, {500000.25, 4100000.5}, {30, 28.5}};
    Bytes want(128, 0);
    std::memcpy(want.data(), "HEAD74", 6);
    put_le(want, 6, 2, 2);
    put_le(want, 8, 7, 4);
    put_le(want, 16, 300, 4);
    put_le(want, 20, 200, 4);
    put_le(want, 88, static_cast<uint16_t>(-3), 2);
    // The upper-left pixel's centre, then the sizes.
    put_float(want, 112, static_cast<float>(500000.25 + 15));
    put_float(want, 116, static_cast<float>(4100000.5 - 14.25));
    put_float(want, 120, 30.0f);
    put_float(want, 124, 28.5f);
    const Bytes got = own(Counts{7, 300, 200}, map, Pack::bits16);
    EXPECT_EQ(got, want);

    // What a header holds comes back as it was stored; the plain grid is
    // GDAL's, its corner at (0, rows).
    vorn::lan::Map back{};
    ASSERT_TRUE(vorn::lan::header_map(got.data(), back));
    EXPECT_EQ(back.type, -3);
    EXPECT_EQ(back.origin[0], static_cast<double>(static_cast<float>(500015.25)) - 15);
    EXPECT_EQ(back.origin[1], static_cast<double>(static_cast<float>(4099986.25)) + 14.25);
    EXPECT_EQ(back.pixel_size[1], 28.5);
    const Bytes plain = own(Counts{1, 2, 3}, vorn::lan::plain_map(3), Pack::bits8);
    ASSERT_TRUE(vorn::lan::header_map(plain.data(), back));
    EXPECT_EQ(back.type, 0);
    EXPECT_EQ(back.origin[0], 0);
    EXPECT_EQ(back.origin[1], 3);
    EXPECT_EQ(vorn::lan::declared_layout(plain.data()).counts.rows, 3);
    EXPECT_FALSE(vorn::lan::header_map(header(nullptr, 0, 1, 1, 1).data(), back));
}

TEST(LanHeader, AMapFitsWhereItsFloatsStayFinite) {
    // Half an ulp beyond the largest float rounds to infinity.
    const double end = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    const double below = std::nextafter(end, 0.0);
    struct Case { double origin_x, pixel_x; bool fits; } cases[] = {
        {0, 1, true}, {below - 0.5, 1, true}, {end - 0.5, 1, false}, {-end, 1, false},
        {0, FLT_MAX, true}, {0, below, true}, {0, end, false}};
    for (const Case& c : cases) {
        const vorn::lan::StoredMap s = vorn::lan::stored_map(vorn::lan::Map{0, {c.origin_x, 0}, {c.pixel_x, 1}});
        EXPECT_EQ(s.fits, c.fits) << c.origin_x << " " << c.pixel_x;
        EXPECT_EQ(s.values[0], c.origin_x + c.pixel_x / 2);
        EXPECT_EQ(std::isfinite(static_cast<float>(s.values[2])), s.fits || c.pixel_x != end);
    }
}

TEST(LanHeader, SignatureAndSampleSizeOfAFilesFirstBytes) {
    const Bytes h74 = header("HEAD74", 2, 1, 1, 1), old = header("HEADER", 1, 1, 1, 1);
    struct Case { const Bytes* bytes; size_t size; bool signature; int bits; } cases[] = {
        {&h74, 128, true, 16}, {&h74, 8, true, 16}, {&h74, 7, true, 8}, {&h74, 6, true, 8}, {&h74, 5, false, 8},
        {&old, 128, true, 4}, {&h74, 0, false, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(vorn::lan::has_signature(c.bytes->data(), c.size), c.signature) << c.size;
        EXPECT_EQ(vorn::lan::declared_bits(c.bytes->data(), c.size), c.bits) << c.size;
    }
    // No signature, no pack type; an unknown pack type is read as 8 bits.
    EXPECT_EQ(vorn::lan::declared_bits(header(nullptr, 2, 1, 1, 1).data(), 128), 8);
    EXPECT_EQ(vorn::lan::declared_bits(header("HEAD74", 9, 1, 1, 1).data(), 128), 8);
}

TEST(LanHeader, AJobsOutputHeaderIsItsInputsWithThePackTypeOfTheOutput) {
    struct Case { const char* signature; int pack_code, bits, want_bits; } cases[] = {
        {"HEAD74", 0, 0, 8}, {"HEAD74", 2, 0, 16}, {"HEAD74", 1, 0, 8}, {"HEAD74", 0, 16, 16},
        {"HEAD74", 2, 8, 8}, {"HEADER", 2, 0, 16}, {nullptr, 2, 0, 8}, {nullptr, 2, 8, 8}, {nullptr, 0, 16, 16}};
    for (const Case& c : cases) {
        const Bytes in = header(c.signature, c.pack_code, 3, 5, 4);
        Bytes out(128);
        EXPECT_EQ(vorn::lan::output_header(in.data(), c.bits, out.data()), c.want_bits);
        Bytes want = in;
        if (c.signature != nullptr) {
            put_le(want, 6, c.want_bits == 16 ? 2 : 0, 2);
        } else if (c.want_bits == 16) {
            // A header without a signature declares 8 bits alone: 16 need the
            // library's own header, with the plain grid.
            want = own(Counts{3, 4, 5}, vorn::lan::plain_map(5), Pack::bits16);
        }
        EXPECT_EQ(out, want) << (c.signature ? c.signature : "none") << " " << c.pack_code << " " << c.bits;
        EXPECT_EQ(vorn::lan::declared_layout(out.data()).pack, c.want_bits == 16 ? Pack::bits16 : Pack::bits8);
    }
}
