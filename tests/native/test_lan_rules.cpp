// The header rules and write_lan()'s rules of the LAN core: the headers the
// R functions make, the pack type a scene is written with (8 bits tried
// before 16), and what a template allows.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "lan/lan_header.h"
#include "lan/lan_write.h"

namespace {

using vorn::lan::Counts;
using vorn::lan::Pack;
using vorn::lan::Problem;
using vorn::lan::SceneRefusal;
typedef FileBytes Bytes;

// Stores the low `size` bytes of v, least significant first, whatever the host's byte order:
// put_le(b, 6, 300, 2) writes 2C 01. The caller keeps at + size within b, and size at 4 or less,
// since a 32-bit value cannot be shifted further.
void put_le(Bytes& b, size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Takes the bit pattern of the float through memcpy and stores it with put_le(), so the expected
// bytes are little-endian too.
void put_float(Bytes& b, size_t at, float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    put_le(b, at, u, 4);
}

// A header whose other bytes are all different, so that a byte lost or moved
// shows; `signature` null for none.
Bytes header(const char* signature, int pack_code, int bands, int rows, int columns) {
    Bytes h(128);
    // The filler runs from 200 down to 73, so no byte is zero by chance and a cleared one shows as
    // well.
    for (int i = 0; i < 128; ++i) h[i] = static_cast<unsigned char>(200 - i);
    // Six characters without the terminating null, because byte 6 already belongs to the pack
    // type.
    if (signature != nullptr) std::memcpy(h.data(), signature, 6);
    put_le(h, 6, static_cast<uint32_t>(pack_code), 2);
    put_le(h, 8, static_cast<uint32_t>(bands), 4);
    // Columns come before rows in the header, the reverse of this function's parameters.
    put_le(h, 16, static_cast<uint32_t>(columns), 4);
    put_le(h, 20, static_cast<uint32_t>(rows), 4);
    return h;
}

// Counts go bands, columns, rows, unlike the arguments of header() above.
Bytes own(const Counts& k, const vorn::lan::Map& map, Pack pack) {
    Bytes h(128);
    vorn::lan::own_header(k, map, pack, h.data());
    return h;
}

// A scratch directory that lives as long as the object. Its name depends on the process id alone,
// so two Folders alive in one process would share a directory and the first to go would empty it
// for both.
class Folder {
public:
    Folder() : path_(testing::TempDir() + "vorn-lan-write-" + std::to_string(getpid())) {
        mkdir(path_.c_str(), 0700);
    }
    ~Folder() {
        // The files go first because rmdir() removes an empty directory only. entries() has closed
        // the directory and returned the names before the first removal.
        for (const std::string& f : entries()) std::remove((path_ + "/" + f).c_str());
        rmdir(path_.c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Lists whatever lies in the directory, hidden names included, so a temporary file left behind
    // raises the count the tests check. A directory that cannot be opened gives an empty list.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            }
            closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

// The result borrows v's storage: v must outlive it and must not be resized while it is in use.
vorn::lan::ArraySamples samples_of(const std::vector<double>& v, const Counts& k) {
    vorn::lan::ArraySamples s;
    s.doubles = v.data();
    s.shape = k;
    return s;
}

const vorn::WorkHook no_hook;

}  // namespace

TEST(LanHeader, TheLibrarysOwnHeaderHoldsTheCountsAndTheMapAtTheirPlaces) {
    const vorn::lan::Map map{-3, {500000.25, 4100000.5}, {30, 28.5}};
    Bytes want(128, 0);
    std::memcpy(want.data(), "HEAD74", 6);
    put_le(want, 6, 2, 2);
    put_le(want, 8, 7, 4);
    put_le(want, 16, 300, 4);
    put_le(want, 20, 200, 4);
    // The negative type is stored in two's complement: -3 becomes FFFD, bytes FD FF.
    put_le(want, 88, static_cast<uint16_t>(-3), 2);
    // The upper-left pixel's centre, then the sizes.
    put_float(want, 112, static_cast<float>(500000.25 + 15));
    // The y axis points up, so the centre lies half a pixel below the upper edge: 4100000.5 -
    // 14.25 = 4099986.25. Floats of this size are 0.25 apart, so the value is stored exactly.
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
    // Reading undoes the half-pixel shift after the float rounding. 500015.25 is exact as a float,
    // so the origin returns as 500000.25; a coordinate that needs more digits would come back
    // rounded.
    EXPECT_EQ(back.origin[0], static_cast<double>(static_cast<float>(500015.25)) - 15);
    EXPECT_EQ(back.origin[1], static_cast<double>(static_cast<float>(4099986.25)) + 14.25);
    EXPECT_EQ(back.pixel_size[1], 28.5);
    const Bytes plain = own(Counts{1, 2, 3}, vorn::lan::plain_map(3), Pack::bits8);
    ASSERT_TRUE(vorn::lan::header_map(plain.data(), back));
    EXPECT_EQ(back.type, 0);
    EXPECT_EQ(back.origin[0], 0);
    EXPECT_EQ(back.origin[1], 3);
    EXPECT_EQ(vorn::lan::declared_layout(plain.data()).counts.rows, 3);
    // A header without a signature holds no map, whatever its other bytes are.
    EXPECT_FALSE(vorn::lan::header_map(header(nullptr, 0, 1, 1, 1).data(), back));
}

TEST(LanHeader, AMapFitsWhereItsFloatsStayFinite) {
    // Half an ulp beyond the largest float rounds to infinity.
    const double end = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    // `end` is FLT_MAX + 2^103, halfway to 2^128, and the tie rounds to infinity; the next double
    // below it still rounds to FLT_MAX. Doubles here are 2^75 apart, so the 0.5 taken off in the
    // cases, and the half pixel added back, vanish: the stored centre is exactly `below` or `end`.
    const double below = std::nextafter(end, 0.0);
    struct Case { double origin_x, pixel_x; bool fits; } cases[] = {
        {0, 1, true}, {below - 0.5, 1, true}, {end - 0.5, 1, false}, {-end, 1, false},
        {0, FLT_MAX, true}, {0, below, true}, {0, end, false}};
    for (const Case& c : cases) {
        const vorn::lan::StoredMap s = vorn::lan::stored_map(vorn::lan::Map{0, {c.origin_x, 0}, {c.pixel_x, 1}});
        EXPECT_EQ(s.fits, c.fits) << c.origin_x << " " << c.pixel_x;
        // The values are kept as doubles before the conversion, so they can be compared exactly
        // even where the map does not fit.
        EXPECT_EQ(s.values[0], c.origin_x + c.pixel_x / 2);
        // Of the cases that do not fit, only the pixel width `end` overflows in values[2]; in the
        // others the centre does, and the width stays finite.
        EXPECT_EQ(std::isfinite(static_cast<float>(s.values[2])), s.fits || c.pixel_x != end);
    }
}

TEST(LanHeader, SignatureAndSampleSizeOfAFilesFirstBytes) {
    // The sizes tried below cut the same bytes short: the signature needs 6 of them and the pack
    // type 8. At 7 bytes half of the pack type is missing, so the answer is 8 bits although the
    // code is 2.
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
    // Asked bits of 0 keep the input's sample size, except that a 4-bit input (code 1) comes out
    // with 8; 8 or 16 overrides the input.
    struct Case { const char* signature; int pack_code, bits, want_bits; } cases[] = {
        {"HEAD74", 0, 0, 8}, {"HEAD74", 2, 0, 16}, {"HEAD74", 1, 0, 8}, {"HEAD74", 0, 16, 16},
        {"HEAD74", 2, 8, 8}, {"HEADER", 2, 0, 16}, {nullptr, 2, 0, 8}, {nullptr, 2, 8, 8}, {nullptr, 0, 16, 16}};
    for (const Case& c : cases) {
        const Bytes in = header(c.signature, c.pack_code, 3, 5, 4);
        Bytes out(128);
        EXPECT_EQ(vorn::lan::output_header(in.data(), c.bits, out.data()), c.want_bits);
        // The input's bytes are the starting point, so each filler byte must be carried over.
        // Without a signature and with 8 bits the whole header stays as it is, even its bytes 6
        // and 7, which hold a 2 in two of the cases.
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

// A chain that changes the number of bands (grey from colour) writes its
// count where each header keeps it, and nothing else.
TEST(LanHeader, ABandCountIsSetWhereTheHeaderHoldsIt) {
    // The cast gives the braced list a single element type; a bare nullptr would not let it be
    // deduced.
    for (const char* signature : {"HEAD74", "HEADER", static_cast<const char*>(nullptr)}) {
        Bytes in = header(signature, 0, 3, 5, 4);
        in[10] = 0xAB;   // carried by a header with a signature, whose count is 16 bits
        in[11] = 0xCD;
        Bytes out = in;
        vorn::lan::set_bands(out.data(), 1);
        Bytes want = in;
        // With a signature two bytes are written and AB CD stay behind them; without one the count
        // takes all four bytes, so they must be cleared.
        put_le(want, 8, 1, signature ? 2 : 4);
        EXPECT_EQ(out, want) << (signature ? signature : "none");
        // The reader has to use the same width: taken as 32 bits, the count with a signature would
        // be CDAB0001 instead of 1.
        EXPECT_EQ(vorn::lan::declared_layout(out.data()).counts.bands, 1) << (signature ? signature : "none");
    }
}

TEST(LanWrite, ASceneIsWrittenWith8BitsWhereTheyHoldItAndOtherwiseWith16) {
    Folder folder;
    const Counts k{2, 3, 2};   // bands, columns, rows
    const std::string target = folder.file("out.lan");
    write_file(target, Bytes{'k', 'e', 'e', 'p'});
    const Bytes own8 = own(k, vorn::lan::plain_map(2), Pack::bits8);
    // With 0 asked, 16 bits follow where 8 fail. The 16-bit samples are signed, so -1 fits and
    // 40000 does not. When both fail, the pack stays at bits8 while range_bits names the wider
    // range, 16; with 8 asked there is no second attempt and the range is that of 8 bits.
    struct Case { double big; int asked; Problem problem; Pack pack; int range_bits; } cases[] = {
        {255, 0, Problem::none, Pack::bits8, 16}, {300, 0, Problem::none, Pack::bits16, 16},
        {-1, 0, Problem::none, Pack::bits16, 16}, {40000, 0, Problem::bad_sample, Pack::bits8, 16},
        {2.5, 0, Problem::bad_sample, Pack::bits8, 16}, {300, 8, Problem::bad_sample, Pack::bits8, 8},
        {255, 16, Problem::none, Pack::bits16, 16}, {40000, 16, Problem::bad_sample, Pack::bits16, 16}};
    for (const Case& c : cases) {
        std::vector<double> v(12);
        for (int i = 0; i < 12; ++i) v[i] = i * 10;
        // The other values, 0 to 110, fit 8 bits, so this one alone decides. Index 7 is row 2,
        // column 1, band 2, the tenth of twelve samples in file order, so the samples before it
        // give no sign of it.
        v[7] = c.big;
        vorn::lan::SceneWrite w;
        vorn::lan::write_scene(w, target.c_str(), own8.data(), nullptr, samples_of(v, k), c.asked, no_hook);
        const std::string label = std::to_string(c.big) + " asked " + std::to_string(c.asked);
        EXPECT_EQ(w.refusal, SceneRefusal::none) << label;
        EXPECT_EQ(w.problem, c.problem) << label;
        EXPECT_EQ(w.pack, c.pack) << label;
        if (c.problem != Problem::none) {
            EXPECT_EQ(w.range_bits, c.range_bits) << label;
            EXPECT_EQ(folder.entries().size(), 1u) << label;   // no temporary file left
            continue;
        }
        // The complete file beside the target, which is untouched, in the
        // library's header with the pack type written.
        EXPECT_EQ(std::string(w.target_name), target);
        EXPECT_EQ(read_file(target), (Bytes{'k', 'e', 'e', 'p'}));
        const Bytes file = read_file(w.temp_name);
        // write_scene() leaves the finished temporary file to its caller. It must go before the
        // next case, or the count of one entry would fail there.
        std::remove(w.temp_name);
        Bytes want = own(k, vorn::lan::plain_map(2), c.pack);
        const int size = c.pack == Pack::bits16 ? 2 : 1;
        // Line by line, band after band, each of `columns` samples.
        for (int r = 0; r < 2; ++r)
            for (int b = 0; b < 2; ++b)
                for (int col = 0; col < 3; ++col) {
                    // The array runs down the rows first, then columns, then bands, as R stores
                    // it, while the file runs along the columns. Row 1, column 2, band 0 (from 0)
                    // is v[1 + 4 + 0] = v[5].
                    const int value = static_cast<int>(v[r + 2 * col + 6 * b]);
                    for (int byte = 0; byte < size; ++byte) want.push_back(static_cast<unsigned char>(value >> (8 * byte)));
                }
        EXPECT_EQ(file, want) << label;
    }
    // A header that announces other counts is refused before anything is written.
    std::vector<double> v(12, 1);
    vorn::lan::SceneWrite w;
    // Three rows announced where the scene has two; bands and columns agree, so the rows alone
    // cause the refusal.
    const Bytes other = own(Counts{2, 3, 3}, vorn::lan::plain_map(3), Pack::bits8);
    vorn::lan::write_scene(w, target.c_str(), other.data(), nullptr, samples_of(v, k), 0, no_hook);
    EXPECT_EQ(w.refusal, SceneRefusal::header_counts);
    EXPECT_EQ(w.announced.rows, 3);
    EXPECT_EQ(folder.entries().size(), 1u);
}

TEST(LanWrite, ATemplatesHeaderIsWrittenUnchangedWhereItFitsTheScene) {
    Folder folder;
    const Counts k{1, 2, 2};
    const std::string target = folder.file("out.lan"), templ = folder.file("template.lan");
    // 300 is the last value and needs 16 bits, which makes an 8-bit template fail on its samples
    // and not on its header.
    std::vector<double> v = {1, 2, 3, 300};
    struct Case { int pack_code, rows, asked; SceneRefusal refusal; Problem problem; int range_bits; } cases[] = {
        {2, 2, 0, SceneRefusal::none, Problem::none, 16},
        {2, 2, 16, SceneRefusal::none, Problem::none, 16},
        // An 8-bit template is not widened: the scene must fit its samples.
        {0, 2, 0, SceneRefusal::none, Problem::bad_sample, 8},
        {0, 2, 16, SceneRefusal::template_bits, Problem::none, 0},
        {2, 2, 8, SceneRefusal::template_bits, Problem::none, 0},
        {1, 2, 0, SceneRefusal::template_4bit, Problem::none, 0},
        {2, 3, 0, SceneRefusal::template_counts, Problem::none, 0}};
    for (const Case& c : cases) {
        const Bytes h = header("HEAD74", c.pack_code, 1, c.rows, 2);
        Bytes file = h;
        // Four bytes for each pixel, twice what 16-bit samples need, so the file is long enough
        // for each pack code tried and its length causes no refusal.
        file.resize(128 + 4 * c.rows * 2, 0);
        write_file(templ, file);
        vorn::lan::SceneWrite w;
        vorn::lan::write_scene(w, target.c_str(), nullptr, templ.c_str(), samples_of(v, k), c.asked, no_hook);
        const std::string label = std::to_string(c.pack_code) + " " + std::to_string(c.rows) + " " +
                                  std::to_string(c.asked);
        EXPECT_EQ(w.refusal, c.refusal) << label;
        EXPECT_EQ(w.problem, c.problem) << label;
        if (c.refusal == SceneRefusal::template_counts) EXPECT_EQ(w.announced.rows, 3) << label;
        if (c.problem == Problem::bad_sample) EXPECT_EQ(w.range_bits, c.range_bits) << label;
        if (c.refusal != SceneRefusal::none || c.problem != Problem::none) {
            // out.lan is not created in this test, so one entry means that neither a target nor a
            // temporary file appeared.
            EXPECT_EQ(folder.entries().size(), 1u) << label;   // the template alone
            continue;
        }
        const Bytes out = read_file(w.temp_name);
        std::remove(w.temp_name);
        // 128 header bytes and 4 samples of 2 bytes. The template's own 16 bytes of samples are
        // not copied, and the size must hold before the bytes below are indexed.
        ASSERT_EQ(out.size(), 136u) << label;
        EXPECT_TRUE(std::equal(h.begin(), h.end(), out.begin())) << label;
        EXPECT_EQ(out[128 + 6], 300 & 0xff);   // row 2, column 2, little-endian
        EXPECT_EQ(out[128 + 7], 300 >> 8);
    }
    vorn::lan::SceneWrite w;
    vorn::lan::write_scene(w, target.c_str(), nullptr, folder.file("missing.lan").c_str(), samples_of(v, k), 0,
                           no_hook);
    // The refusal says that the template failed, and template_problem says why.
    EXPECT_EQ(w.refusal, SceneRefusal::template_problem);
    EXPECT_EQ(w.template_problem, Problem::cannot_open);
}
