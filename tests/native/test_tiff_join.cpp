// The join of GeoTIFF pieces: small TIFFs made byte by byte here (classic and
// BigTIFF, both byte orders, strips and tiles, planar configurations 1 and 2,
// directories before or after the blocks), joined, and the result's
// directory and every pixel checked; the refusals, each before any byte is
// written; and the directory reader on damaged files.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/work_hook.h"
#include "file_bytes.h"
#include "tiff/tiff_file.h"
#include "tiff/tiff_join.h"

namespace {

using vorn::tiff::Directory;
using vorn::tiff::Entry;
using vorn::tiff::Error;
using vorn::tiff::File;
using vorn::tiff::Layout;

std::vector<std::string> temp_files;

class TempFiles : public testing::Environment {
public:
    void TearDown() override {
        for (const auto& f : temp_files) std::remove(f.c_str());
    }
};
testing::Environment* const temp_files_cleanup = testing::AddGlobalTestEnvironment(new TempFiles);

std::string temp_path(const std::string& name) {
    static int serial = 0;
    temp_files.push_back(testing::TempDir() + "vorn-tiff-" + std::to_string(getpid()) + "-" +
                         std::to_string(++serial) + "-" + name);
    return temp_files.back();
}

// The sample of every image here: different in each row, column and sample,
// so that a block put in the wrong place shows.
unsigned char sample_at(std::uint64_t row, std::uint64_t column, std::uint64_t sample) {
    return static_cast<unsigned char>(row * 31 + column * 7 + sample * 101 + 3);
}

// What a test piece is made of; the pixels are rows [first_row, first_row +
// rows) of the image of sample_at(), 8 bits, uncompressed.
struct Spec {
    bool big = false;
    bool little = true;
    std::uint32_t width = 5;
    std::uint32_t rows = 4;
    std::uint32_t first_row = 0;
    std::uint32_t samples = 1;
    std::uint32_t planar = 1;
    bool tiled = false;
    std::uint32_t tile_width = 4;
    std::uint32_t block_length = 2;  // RowsPerStrip, or the tile length
    bool directory_first = true;
    bool blocks_reversed = false;    // blocks in the file last to first
    std::string description = "a piece of a test image";  // ASCII, out of line
    std::string metadata;            // GDAL_METADATA when not empty
    bool nodata = true;              // GDAL_NODATA "0"
    bool second_directory = false;
    std::string jpeg_tables;         // JPEGTABLES (UNDEFINED) when not empty
    std::uint64_t claimed_block_bytes = 0;  // with no data: the file is made sparse to hold it
};

struct Field {
    std::uint16_t tag, type;
    std::uint64_t count;
    std::vector<unsigned char> value;
};

class Bytes {
public:
    Bytes(bool little) : little_(little) {}
    void put(std::vector<unsigned char>& to, std::uint64_t at, std::uint64_t v, int n) const {
        if (to.size() < at + n) to.resize(at + n);
        for (int i = 0; i < n; ++i) to[at + (little_ ? i : n - 1 - i)] = static_cast<unsigned char>(v >> (8 * i));
    }
    std::vector<unsigned char> numbers(const std::vector<std::uint64_t>& v, int n) const {
        std::vector<unsigned char> out;
        for (std::size_t i = 0; i < v.size(); ++i) put(out, i * n, v[i], n);
        return out;
    }

private:
    bool little_;
};

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The blocks of a piece, in TIFF order (plane, row of blocks, column).
std::vector<std::vector<unsigned char>> blocks_of(const Spec& s) {
    std::vector<std::vector<unsigned char>> blocks;
    const std::uint32_t planes = s.planar == 2 ? s.samples : 1;
    const std::uint32_t per_pixel = s.planar == 2 ? 1 : s.samples;
    const std::uint32_t bw = s.tiled ? s.tile_width : s.width;
    const std::uint64_t across = ceil_div(s.width, bw), down = ceil_div(s.rows, s.block_length);
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        for (std::uint64_t by = 0; by < down; ++by) {
            for (std::uint64_t bx = 0; bx < across; ++bx) {
                const std::uint64_t rows = s.tiled ? s.block_length : std::min<std::uint64_t>(s.block_length, s.rows - by * s.block_length);
                std::vector<unsigned char> b(rows * bw * per_pixel, 0xEE);  // tiles' padding
                for (std::uint64_t r = 0; r < rows; ++r) {
                    const std::uint64_t row = by * s.block_length + r;
                    for (std::uint64_t c = 0; c < bw; ++c) {
                        const std::uint64_t column = bx * bw + c;
                        if (row >= s.rows || column >= s.width) continue;
                        for (std::uint32_t k = 0; k < per_pixel; ++k) {
                            const std::uint32_t sample = s.planar == 2 ? plane : k;
                            b[(r * bw + c) * per_pixel + k] = sample_at(s.first_row + row, column, sample);
                        }
                    }
                }
                if (s.claimed_block_bytes != 0) b.clear();
                blocks.push_back(std::move(b));
            }
        }
    }
    return blocks;
}

// Writes a piece as Spec says and returns its path.
std::string make_piece(const Spec& s, const std::string& name = "piece.tif") {
    const Bytes be(s.little);
    const int word = s.big ? 8 : 4;
    const int wide_type = s.big ? 16 : 4;
    const std::vector<std::vector<unsigned char>> blocks = blocks_of(s);
    std::vector<std::uint64_t> counts;
    for (const auto& b : blocks) counts.push_back(s.claimed_block_bytes ? s.claimed_block_bytes : b.size());

    std::vector<Field> fields;
    const auto add = [&](std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> v, int n) {
        fields.push_back(Field{tag, type, v.size(), be.numbers(v, n)});
    };
    const auto add_text = [&](std::uint16_t tag, const std::string& text) {
        std::vector<unsigned char> v(text.begin(), text.end());
        v.push_back(0);
        fields.push_back(Field{tag, 2, v.size(), v});
    };
    add(256, 3, {s.width}, 2);
    add(257, 3, {s.rows}, 2);
    add(258, 3, std::vector<std::uint64_t>(s.samples, 8), 2);
    add(259, 3, {1}, 2);
    add(262, 3, {s.samples == 3 ? 2u : 1u}, 2);
    if (!s.description.empty()) add_text(270, s.description);
    if (!s.tiled) add(273, wide_type, std::vector<std::uint64_t>(blocks.size(), 0), word);
    add(277, 3, {s.samples}, 2);
    if (!s.tiled) {
        add(278, 4, {s.block_length}, 4);
        add(279, wide_type, counts, word);
    }
    add(282, 5, {72, 1}, 4);  // XResolution: a RATIONAL, out of line in a classic TIFF
    fields.back().count = 1;
    add(284, 3, {s.planar}, 2);
    if (s.tiled) {
        add(322, 3, {s.tile_width}, 2);
        add(323, 3, {s.block_length}, 2);
        add(324, wide_type, std::vector<std::uint64_t>(blocks.size(), 0), word);
        add(325, wide_type, counts, word);
    }
    add(339, 3, std::vector<std::uint64_t>(s.samples, 1), 2);
    if (!s.jpeg_tables.empty()) {
        fields.push_back(Field{347, 7, s.jpeg_tables.size(),
                               std::vector<unsigned char>(s.jpeg_tables.begin(), s.jpeg_tables.end())});
    }
    {
        // ModelPixelScaleTag: three doubles, out of line in either kind.
        std::vector<std::uint64_t> scale;
        for (double d : {30.0, 30.0, 0.0}) {
            std::uint64_t u;
            std::memcpy(&u, &d, 8);
            scale.push_back(u);
        }
        add(33550, 12, scale, 8);
    }
    if (!s.metadata.empty()) add_text(42112, s.metadata);
    if (s.nodata) add_text(42113, "0");

    const std::uint64_t header = s.big ? 16 : 8;
    const std::uint64_t entry = s.big ? 20 : 12, count_bytes = s.big ? 8 : 2;
    const std::uint64_t directory_bytes = count_bytes + fields.size() * entry + word;
    std::uint64_t data_bytes = 0;
    for (const auto& b : blocks) data_bytes += s.claimed_block_bytes ? s.claimed_block_bytes : b.size();

    // Positions: directory and its values, blocks (in file order).
    std::uint64_t pos = s.directory_first ? header : header + data_bytes;
    pos += pos & 1;
    const std::uint64_t directory_at = pos;
    pos += directory_bytes;
    std::vector<std::uint64_t> value_at(fields.size(), 0);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].value.size() > static_cast<std::size_t>(word)) {
            pos += pos & 1;
            value_at[i] = pos;
            pos += fields[i].value.size();
        }
    }
    std::vector<std::uint64_t> offsets(blocks.size());
    std::uint64_t at = s.directory_first ? pos : header;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::size_t i = s.blocks_reversed ? blocks.size() - 1 - k : k;
        offsets[i] = at;
        at += counts[i];
    }
    for (Field& f : fields) {
        if (f.tag == 273 || f.tag == 324) f.value = be.numbers(offsets, word);
    }

    std::vector<unsigned char> file;
    be.put(file, 0, s.little ? 0x4949 : 0x4D4D, 2);
    be.put(file, 2, s.big ? 43 : 42, 2);
    if (s.big) {
        be.put(file, 4, 8, 2);
        be.put(file, 6, 0, 2);
        be.put(file, 8, directory_at, 8);
    } else {
        be.put(file, 4, directory_at, 4);
    }
    be.put(file, directory_at, fields.size(), static_cast<int>(count_bytes));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        const std::uint64_t e = directory_at + count_bytes + i * entry;
        be.put(file, e, f.tag, 2);
        be.put(file, e + 2, f.type, 2);
        be.put(file, e + 4, f.count, s.big ? 8 : 4);
        const std::uint64_t field = e + (s.big ? 12 : 8);
        if (value_at[i] != 0) {
            be.put(file, field, value_at[i], word);
            if (file.size() < value_at[i] + f.value.size()) file.resize(value_at[i] + f.value.size());
            std::copy(f.value.begin(), f.value.end(), file.begin() + value_at[i]);
        } else {
            be.put(file, field, 0, word);
            std::copy(f.value.begin(), f.value.end(), file.begin() + field);
        }
    }
    be.put(file, directory_at + count_bytes + fields.size() * entry, s.second_directory ? directory_at : 0, word);
    std::uint64_t end = 0;
    if (s.claimed_block_bytes == 0) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (file.size() < offsets[i] + blocks[i].size()) file.resize(offsets[i] + blocks[i].size());
            std::copy(blocks[i].begin(), blocks[i].end(), file.begin() + offsets[i]);
        }
    } else {
        for (std::size_t i = 0; i < blocks.size(); ++i) end = std::max(end, offsets[i] + counts[i]);
    }
    const std::string path = temp_path(name);
    write_file(path, file);
    if (end > file.size()) {
        // The claimed blocks as a hole: no disk space, no time.
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(end)), 0);
    }
    return path;
}

// The pieces of an image of `rows_each` rows, all made from `base`.
std::vector<std::string> make_pieces(Spec base, const std::vector<std::uint32_t>& rows_each) {
    std::vector<std::string> paths;
    std::uint32_t first = 0;
    for (std::size_t i = 0; i < rows_each.size(); ++i) {
        Spec s = base;
        s.rows = rows_each[i];
        s.first_row = first;
        first += s.rows;
        // As GDAL writes them: a piece shorter than a strip is one strip.
        if (!s.tiled) s.block_length = std::min(s.block_length, s.rows);
        paths.push_back(make_piece(s, "piece" + std::to_string(i + 1) + ".tif"));
    }
    return paths;
}

struct Opened {
    File file;
    Directory dir;
    Layout layout;
};

Opened open_tiff(const std::string& path) {
    Opened o;
    o.file.open(path, false, "'" + path + "'");
    o.dir = vorn::tiff::read_first_directory(o.file);
    o.layout = vorn::tiff::image_layout(o.file, o.dir);
    return o;
}

// Every sample of the image in the uncompressed TIFF at `path`, decoded from
// its directory's blocks, against sample_at() for `rows` rows.
void expect_image(const std::string& path, const Spec& s, std::uint64_t rows) {
    const Opened o = open_tiff(path);
    const Layout& l = o.layout;
    ASSERT_EQ(l.width, s.width);
    ASSERT_EQ(l.length, rows);
    const FileBytes bytes = read_file(path);
    const std::uint32_t per_pixel = s.planar == 2 ? 1 : s.samples;
    const std::uint64_t bw = l.block_width;
    std::uint64_t wrong = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
        for (std::uint64_t column = 0; column < s.width; ++column) {
            for (std::uint32_t sample = 0; sample < s.samples; ++sample) {
                const std::uint64_t plane = s.planar == 2 ? sample : 0;
                const std::uint64_t by = row / l.block_length, bx = column / bw;
                const std::uint64_t block = (plane * l.blocks_down + by) * l.blocks_across + bx;
                const std::uint64_t r = row % l.block_length, c = column % bw;
                const std::uint64_t at = l.offsets[block] + (r * bw + c) * per_pixel + (s.planar == 2 ? 0 : sample);
                ASSERT_LT(at, bytes.size());
                wrong += bytes[at] != sample_at(s.first_row + row, column, sample);
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << path;
}

std::string text_of(const Entry* e) {
    if (e == nullptr) return "<absent>";
    return std::string(e->value.begin(), std::find(e->value.begin(), e->value.end(), 0));
}

void join(const std::vector<std::string>& pieces, const std::vector<int>& drop = {},
          const std::optional<std::string>& metadata = std::nullopt, const vorn::WorkHook& hook = {}) {
    vorn::tiff::join_pieces(pieces, drop, metadata, hook);
}

// Restores the copy's test settings when a test ends.
struct CopySettings {
    CopySettings(std::uint64_t chunk, bool kernel) {
        vorn::tiff::test_hooks::copy_chunk = chunk;
        vorn::tiff::test_hooks::kernel_copy = kernel;
    }
    ~CopySettings() {
        vorn::tiff::test_hooks::copy_chunk = std::uint64_t(8) << 20;
        vorn::tiff::test_hooks::kernel_copy = true;
    }
};

}  // namespace

TEST(TiffReader, ReadsTheDirectoryAndLayoutOfEveryKind) {
    struct Case {
        bool big, little, tiled;
        std::uint32_t planar, samples;
    } cases[] = {{false, true, false, 1, 1}, {false, false, false, 2, 3}, {true, true, true, 1, 3},
                 {true, false, true, 2, 2}, {false, true, true, 2, 3},   {true, false, false, 1, 1}};
    for (const Case& c : cases) {
        Spec s;
        s.big = c.big;
        s.little = c.little;
        s.tiled = c.tiled;
        s.planar = c.planar;
        s.samples = c.samples;
        s.rows = 5;
        const std::string path = make_piece(s);
        const Opened o = open_tiff(path);
        SCOPED_TRACE(path);
        EXPECT_EQ(o.dir.big_tiff, c.big);
        EXPECT_EQ(o.dir.little_endian, c.little);
        EXPECT_EQ(o.dir.next, 0u);
        EXPECT_EQ(o.layout.samples, c.samples);
        EXPECT_EQ(o.layout.bits, std::vector<std::uint64_t>(c.samples, 8));
        EXPECT_EQ(o.layout.tiled, c.tiled);
        EXPECT_EQ(o.layout.blocks_across, c.tiled ? 2u : 1u);
        EXPECT_EQ(o.layout.blocks_down, 3u);
        EXPECT_EQ(o.layout.offsets.size(), (c.planar == 2 ? c.samples : 1) * o.layout.blocks_across * 3);
        EXPECT_EQ(text_of(o.dir.find(270)), s.description);
        expect_image(path, s, 5);
    }
}

TEST(TiffReader, AsciiTagIsTheTextOrNone) {
    Spec s;
    s.metadata = "<GDALMetadata>\n</GDALMetadata>";
    const std::string path = make_piece(s);
    EXPECT_EQ(vorn::tiff::ascii_tag(path, 42112), s.metadata);
    EXPECT_EQ(vorn::tiff::ascii_tag(path, 42113), std::string("0"));
    EXPECT_EQ(vorn::tiff::ascii_tag(path, 305), std::nullopt);
    EXPECT_THROW(vorn::tiff::ascii_tag(path, 256), Error);  // a SHORT
    EXPECT_THROW(vorn::tiff::ascii_tag(temp_path("missing.tif"), 42112), Error);
}

// Every prefix of a piece, and pieces with bytes of the header and directory
// changed at random, give a directory or an Error; never a read outside the
// file (which the sanitizer build would show) or an allocation beyond it.
TEST(TiffReader, DamagedFilesAreErrorsNotCrashes) {
    for (bool big : {false, true}) {
        Spec s;
        s.big = big;
        s.little = !big;
        s.tiled = big;
        const FileBytes whole = read_file(make_piece(s));
        const std::string path = temp_path("damaged.tif");
        int errors = 0;
        for (std::size_t n = 0; n < whole.size(); ++n) {
            write_file(path, FileBytes(whole.begin(), whole.begin() + n));
            try {
                open_tiff(path);
            } catch (const Error&) {
                ++errors;
            }
        }
        // Cut anywhere before the last block's end, a piece is damaged.
        EXPECT_EQ(errors, static_cast<int>(whole.size()));
        std::mt19937 random(7);
        for (int trial = 0; trial < 3000; ++trial) {
            FileBytes b = whole;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < flips; ++k) b[random() % std::min<std::size_t>(b.size(), 400)] = static_cast<unsigned char>(random());
            write_file(path, b);
            try {
                open_tiff(path);
            } catch (const Error&) {
            }
        }
    }
}

// The joins of the cases: the result is one directory whose blocks give the
// whole image, with piece 1's other entries (out-of-line ones included) as
// they were.
TEST(TiffJoin, JoinsPiecesOfEveryKind) {
    struct Case {
        const char* name;
        bool big, little, tiled, directory_first, reversed;
        std::uint32_t planar, samples;
        std::vector<std::uint32_t> rows;
    };
    const Case cases[] = {
        {"classic II strips", false, true, false, true, false, 1, 1, {4, 4, 3}},
        {"classic MM strips planar 2", false, false, false, false, true, 2, 3, {4, 2, 1}},
        {"classic II strips, a last piece of one strip", false, true, false, true, false, 1, 3, {2, 2, 2}},
        {"BigTIFF II tiles", true, true, true, true, false, 1, 3, {4, 2, 3}},
        {"BigTIFF MM tiles planar 2", true, false, true, false, true, 2, 2, {2, 4, 2, 1}},
        {"classic II tiles planar 2", false, true, true, false, false, 2, 3, {2, 2}},
        {"BigTIFF MM strips", true, false, false, true, true, 1, 1, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec s;
        s.big = c.big;
        s.little = c.little;
        s.tiled = c.tiled;
        s.directory_first = c.directory_first;
        s.blocks_reversed = c.reversed;
        s.planar = c.planar;
        s.samples = c.samples;
        s.jpeg_tables = "tables that every piece shares";
        const std::vector<std::string> pieces = make_pieces(s, c.rows);
        const Opened before = open_tiff(pieces[0]);
        std::uint64_t rows = 0;
        for (std::uint32_t r : c.rows) rows += r;

        join(pieces);
        expect_image(pieces[0], s, rows);
        const Opened after = open_tiff(pieces[0]);
        EXPECT_EQ(after.dir.next, 0u);
        EXPECT_EQ(after.dir.big_tiff, c.big);
        EXPECT_EQ(after.dir.little_endian, c.little);
        EXPECT_EQ(after.dir.offset % 8, 0u);
        ASSERT_EQ(after.dir.entries.size(), before.dir.entries.size());
        for (std::size_t i = 0; i < before.dir.entries.size(); ++i) {
            const Entry& a = before.dir.entries[i];
            const Entry& b = after.dir.entries[i];
            EXPECT_EQ(b.tag, a.tag);
            if (i > 0) EXPECT_LT(after.dir.entries[i - 1].tag, b.tag);
            const bool rewritten = a.tag == 257 || a.tag == 273 || a.tag == 279 || a.tag == 324 || a.tag == 325;
            if (!rewritten) {
                EXPECT_EQ(b.type, a.type) << a.tag;
                EXPECT_EQ(b.value, a.value) << a.tag;
            }
        }
        // Offsets and counts are LONG in a classic TIFF, LONG8 in a BigTIFF.
        EXPECT_EQ(after.dir.find(c.tiled ? 324 : 273)->type, c.big ? 16 : 4);
        EXPECT_EQ(after.dir.find(c.tiled ? 325 : 279)->type, c.big ? 16 : 4);
        // Pieces 2..n are only read.
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            Spec piece = s;
            piece.rows = c.rows[i];
            piece.first_row = 0;
            for (std::size_t k = 0; k < i; ++k) piece.first_row += c.rows[k];
            expect_image(pieces[i], piece, piece.rows);
        }
    }
}

TEST(TiffJoin, DropsTagsAndPutsTheMetadataGiven) {
    Spec s;
    s.metadata = "<GDALMetadata><Item name=\"STATISTICS_MINIMUM\" sample=\"0\">3</Item></GDALMetadata>";
    const std::string combined = "<GDALMetadata><Item name=\"STATISTICS_MINIMUM\" sample=\"0\">1</Item></GDALMetadata>";
    std::vector<std::string> pieces = make_pieces(s, {2, 2});
    join(pieces, {42113}, combined);
    Opened o = open_tiff(pieces[0]);
    EXPECT_EQ(o.dir.find(42113), nullptr);
    EXPECT_EQ(text_of(o.dir.find(42112)), combined);
    EXPECT_EQ(o.dir.find(42112)->count, combined.size() + 1);  // NUL-terminated
    EXPECT_EQ(text_of(o.dir.find(270)), s.description);
    expect_image(pieces[0], s, 4);

    // Without metadata a piece keeps its own; a piece without GDAL's
    // metadata tag gets one where it belongs among the tags.
    s.metadata.clear();
    pieces = make_pieces(s, {2, 2});
    join(pieces, {}, std::string("short"));
    o = open_tiff(pieces[0]);
    EXPECT_EQ(text_of(o.dir.find(42112)), "short");
    EXPECT_EQ(text_of(o.dir.find(42113)), "0");
    for (std::size_t i = 1; i < o.dir.entries.size(); ++i) EXPECT_LT(o.dir.entries[i - 1].tag, o.dir.entries[i].tag);

    // One piece alone: its directory rewritten.
    pieces = make_pieces(s, {3});
    join(pieces, {42113, 270});
    o = open_tiff(pieces[0]);
    EXPECT_EQ(o.dir.find(270), nullptr);
    EXPECT_EQ(o.dir.find(42113), nullptr);
    expect_image(pieces[0], s, 3);
}

// The copy gives the same file by the kernel and by reads and writes, in
// chunks of any size, with the hook called between chunks.
TEST(TiffJoin, CopiesInChunksWithTheHookBetween) {
    Spec s;
    s.samples = 3;
    s.width = 40;
    std::vector<FileBytes> results;
    for (std::uint64_t chunk : {std::uint64_t(8) << 20, std::uint64_t(7)}) {
        for (bool kernel : {true, false}) {
            CopySettings settings(chunk, kernel);
            const std::vector<std::string> pieces = make_pieces(s, {4, 4, 2});
            int ticks = 0;
            vorn::WorkHook hook{[](void* n) { ++*static_cast<int*>(n); }, &ticks};
            join(pieces, {}, std::nullopt, hook);
            expect_image(pieces[0], s, 10);
            // Pieces 2 and 3 hold 480 and 240 bytes of blocks: one run each.
            EXPECT_EQ(ticks, chunk == 7 ? 69 + 35 : 2);
            results.push_back(read_file(pieces[0]));
        }
    }
    for (const FileBytes& r : results) EXPECT_EQ(r, results[0]);
}

// A job's many pieces join with a few files open at a time: here 120 pieces
// under a limit of 10 more descriptors than the process has open.
TEST(TiffJoin, ManyPiecesNeedFewOpenFiles) {
    Spec s;
    s.samples = 2;
    s.planar = 2;
    const std::vector<std::string> pieces = make_pieces(s, std::vector<std::uint32_t>(120, 2));
    int open_now = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++open_now;
        closedir(d);
    } else {
        GTEST_SKIP() << "no /proc/self/fd";
    }
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(open_now + 10);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::string failure;
    try {
        join(pieces);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(failure, "");
    expect_image(pieces[0], s, 240);
}

// A failure while the blocks are copied (here the hook, as an interrupt
// would) leaves piece 1 byte for byte as it was.
TEST(TiffJoin, AFailureLeavesPiece1AsItWas) {
    CopySettings settings(16, false);
    Spec s;
    s.width = 30;
    const std::vector<std::string> pieces = make_pieces(s, {4, 4});
    const FileBytes before = read_file(pieces[0]);
    struct Probe {
        std::string path;
        int calls = 0;
        bool piece_still_valid = false;
    } probe{pieces[0]};
    vorn::WorkHook hook{[](void* p) {
                            auto* probe = static_cast<Probe*>(p);
                            if (++probe->calls < 3) return;
                            // Mid-join the header still points at piece 1's
                            // own directory: a crash now leaves its rows.
                            const Opened o = open_tiff(probe->path);
                            probe->piece_still_valid = o.layout.length == 4;
                            throw std::runtime_error("interrupted");
                        },
                        &probe};
    EXPECT_THROW(join(pieces, {}, std::nullopt, hook), std::runtime_error);
    EXPECT_TRUE(probe.piece_still_valid);
    EXPECT_EQ(read_file(pieces[0]), before);
}

// A piece rewritten after the checks (here while piece 2 is copied) is
// refused when its turn comes, and piece 1 is left as it was.
TEST(TiffJoin, APieceChangedDuringTheJoinIsRefused) {
    const std::vector<std::string> pieces = make_pieces(Spec{}, {4, 4, 4});
    const FileBytes before = read_file(pieces[0]);
    std::string third = pieces[2];
    vorn::WorkHook hook{[](void* path) {
                            FileBytes b = read_file(*static_cast<std::string*>(path));
                            b.push_back(0);
                            write_file(*static_cast<std::string*>(path), b);
                        },
                        &third};
    try {
        join(pieces, {}, std::nullopt, hook);
        ADD_FAILURE() << "joined";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("piece 3 ('" + third + "') changed during the join"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(read_file(pieces[0]), before);
}

// Each refusal names the piece and what differs, and writes nothing.
TEST(TiffJoin, RefusesPiecesThatDoNotFit) {
    struct Case {
        const char* name;
        Spec second;
        std::vector<std::uint32_t> rows;  // of piece 1 and 2
        const char* message;
    };
    Spec s;
    const auto with = [&](auto change) {
        Spec t = s;
        change(t);
        return t;
    };
    const Case cases[] = {
        {"width", with([](Spec& t) { t.width = 6; }), {4, 4}, "piece 2 ('"},
        {"width", with([](Spec& t) { t.width = 6; }), {4, 4}, "in its width: 6 where piece 1 has 5"},
        {"samples", with([](Spec& t) { t.samples = 3; }), {4, 4}, "samples per pixel: 3 where piece 1 has 1"},
        {"byte order", with([](Spec& t) { t.little = false; }), {4, 4}, "byte order: big-endian"},
        {"kind", with([](Spec& t) { t.big = true; }), {4, 4}, "kind: BigTIFF where piece 1 has classic TIFF"},
        {"strips", with([](Spec& t) { t.block_length = 1; }), {4, 4}, "rows per strip: 1 where piece 1 has 2"},
        {"blocks", with([](Spec& t) { t.tiled = true; }), {4, 4}, "blocks: tiles where piece 1 has strips"},
        {"planar", with([](Spec& t) { t.planar = 2; }), {4, 4}, "planar configuration: 2"},
        {"ragged", s, {3, 4}, "piece 1 ('"},
        {"ragged", s, {3, 4}, "has 3 rows, not a whole number of its blocks of 2 rows"},
        {"JPEG tables", with([](Spec& t) { t.jpeg_tables = "tables of piece 2"; }), {4, 4},
         "differs from piece 1 in its JPEG tables"},
        {"two directories", with([](Spec& t) { t.second_directory = true; }), {4, 4},
         "holds more than one image directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec first = s;
        first.rows = c.rows[0];
        Spec second = c.second;
        second.rows = c.rows[1];
        second.first_row = first.rows;
        const std::vector<std::string> pieces = {make_piece(first), make_piece(second)};
        const FileBytes before = read_file(pieces[0]);
        try {
            join(pieces);
            ADD_FAILURE() << "joined";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(pieces[0]), before);
    }

    // A block beyond the end of its file: a piece cut short.
    std::vector<std::string> pieces = make_pieces(s, {4, 4});
    const FileBytes cut = read_file(pieces[1]);
    write_file(pieces[1], FileBytes(cut.begin(), cut.end() - 1));
    const FileBytes before = read_file(pieces[0]);
    try {
        join(pieces);
        ADD_FAILURE() << "joined";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("piece 2 ('" + pieces[1] + "') is damaged: its block 2 lies beyond"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(read_file(pieces[0]), before);

    // The same file twice, a structural tag to drop, no pieces.
    pieces = make_pieces(s, {4, 4});
    EXPECT_THROW(join({pieces[0], pieces[0]}), Error);
    EXPECT_THROW(join(pieces, {273}), Error);
    EXPECT_THROW(join({}), Error);
    EXPECT_THROW(join({temp_path("none.tif")}), Error);
}

// Two classic pieces of 2.1 GB of blocks each, made as holes: the join
// would pass 4 GB, and says so before it writes anything.
TEST(TiffJoin, ClassicOutputBeyond4GBIsRefusedUpFront) {
    Spec s;
    s.width = 1;
    s.rows = 1;
    s.block_length = 1;
    s.claimed_block_bytes = std::uint64_t(2100) << 20;
    const std::vector<std::string> pieces = make_pieces(s, {1, 1});
    struct stat st;
    ASSERT_EQ(stat(pieces[0].c_str(), &st), 0);
    if (static_cast<std::uint64_t>(st.st_size) < s.claimed_block_bytes) GTEST_SKIP() << "no sparse files here";
    const off_t size = st.st_size;
    try {
        join(pieces);
        ADD_FAILURE() << "joined";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("would pass 4 GB"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("BIGTIFF=YES"), std::string::npos) << e.what();
    }
    ASSERT_EQ(stat(pieces[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
}
