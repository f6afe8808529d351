// The join of GeoTIFF pieces: every check and the whole new layout first,
// then the block copies, the directory, and the header's pointer last.
#include "tiff/tiff_join.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "tiff/tiff_file.h"

#ifdef __linux__
#include <unistd.h>
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 27))
#define VORN_COPY_FILE_RANGE 1
#endif
#endif

namespace vorn::tiff {

namespace test_hooks {
std::uint64_t copy_chunk = std::uint64_t(8) << 20;
bool kernel_copy = true;
}  // namespace test_hooks

namespace {

struct Piece {
    std::string path;
    File file;  // open for piece 1 only; the others keep their identity
    Directory dir;
    Layout layout;
};

// A stretch of a piece's file copied as one: blocks that touch or lie a
// few bytes apart (the padding some writers leave) go together.
struct Run {
    std::uint64_t from = 0;  // in the piece
    std::uint64_t end = 0;
    std::uint64_t to = 0;    // in the output
};
constexpr std::uint64_t kRunGap = 4096;

std::string numbers_text(const std::vector<std::uint64_t>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

void must_match(const Piece& p, const char* field, const std::string& value, const std::string& first) {
    if (value != first) {
        throw Error(p.file.what() + " differs from piece 1 in its " + field + ": " + value + " where piece 1 has " +
                    first + ".");
    }
}

// The refusals of piece `i` (0-based, i > 0) against the first piece.
void check_alike(const Piece& first, const Piece& p, bool last) {
    const Layout& a = first.layout;
    const Layout& b = p.layout;
    const auto order = [](const Directory& d) { return std::string(d.little_endian ? "little-endian" : "big-endian"); };
    const auto kind = [](const Directory& d) { return std::string(d.big_tiff ? "BigTIFF" : "classic TIFF"); };
    const auto photometric = [](const Layout& l) {
        return l.photometric ? std::to_string(*l.photometric) : std::string("none");
    };
    const auto blocks = [](const Layout& l) { return std::string(l.tiled ? "tiles" : "strips"); };
    must_match(p, "byte order", order(p.dir), order(first.dir));
    must_match(p, "kind", kind(p.dir), kind(first.dir));
    must_match(p, "width", std::to_string(b.width), std::to_string(a.width));
    must_match(p, "samples per pixel", std::to_string(b.samples), std::to_string(a.samples));
    must_match(p, "bits per sample", numbers_text(b.bits), numbers_text(a.bits));
    must_match(p, "sample format", numbers_text(b.sample_formats), numbers_text(a.sample_formats));
    must_match(p, "compression", std::to_string(b.compression), std::to_string(a.compression));
    must_match(p, "predictor", std::to_string(b.predictor), std::to_string(a.predictor));
    must_match(p, "planar configuration", std::to_string(b.planar), std::to_string(a.planar));
    must_match(p, "photometric interpretation", photometric(b), photometric(a));
    must_match(p, "blocks", blocks(b), blocks(a));
    if (a.tiled) {
        must_match(p, "tile width", std::to_string(b.block_width), std::to_string(a.block_width));
        must_match(p, "tile length", std::to_string(b.block_length), std::to_string(a.block_length));
    } else if (!(last && b.blocks_down == 1 && b.length <= a.block_length)) {
        // A last piece shorter than a strip is one strip, whatever its
        // RowsPerStrip says (writers cut it to the rows they have).
        must_match(p, "rows per strip", std::to_string(b.block_length), std::to_string(a.block_length));
    }
    // JPEG pieces share their tables, or their blocks would not decode
    // with piece 1's.
    const Entry* ta = first.dir.find(jpeg_tables);
    const Entry* tb = p.dir.find(jpeg_tables);
    if ((ta == nullptr) != (tb == nullptr) || (ta != nullptr && (ta->type != tb->type || ta->value != tb->value))) {
        throw Error(p.file.what() + " differs from piece 1 in its JPEG tables.");
    }
}

// Tags that describe the blocks themselves: dropping one would leave a
// directory that no reader can follow.
bool structural(int tag) {
    static const int tags[] = {image_width,     image_length,  bits_per_sample,   compression,
                               photometric,     strip_offsets, samples_per_pixel, rows_per_strip,
                               strip_byte_counts, planar_configuration, predictor, tile_width,
                               tile_length,     tile_offsets,  tile_byte_counts,  sample_format};
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// Where each block of piece `p` goes when its runs are appended from
// `cursor` on; `cursor` moves past them. A block of no bytes (a sparse
// file's missing block) stays at offset 0.
std::vector<Run> plan_runs(const Layout& l, std::uint64_t& cursor, std::vector<std::uint64_t>& new_offsets) {
    std::vector<std::size_t> order(l.offsets.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return l.offsets[x] < l.offsets[y]; });
    std::vector<Run> runs;
    new_offsets.assign(l.offsets.size(), 0);
    std::vector<std::size_t> run_of(l.offsets.size(), 0);
    for (std::size_t i : order) {
        if (l.byte_counts[i] == 0) continue;
        const std::uint64_t from = l.offsets[i], end = from + l.byte_counts[i];
        if (!runs.empty() && from <= runs.back().end + kRunGap) {
            runs.back().end = std::max(runs.back().end, end);
        } else {
            runs.push_back(Run{from, end, 0});
        }
        run_of[i] = runs.size() - 1;
    }
    for (Run& r : runs) {
        r.to = cursor;
        cursor += r.end - r.from;
    }
    for (std::size_t i = 0; i < l.offsets.size(); ++i) {
        if (l.byte_counts[i] != 0) new_offsets[i] = runs[run_of[i]].to + (l.offsets[i] - runs[run_of[i]].from);
    }
    return runs;
}

// Copies n bytes at `from` in `source` to `to` in `out`, a chunk at a time
// with the hook between chunks: by the kernel where it can (no trip through
// our memory), else by reads and writes through `buffer`.
void copy_bytes(const File& source, std::uint64_t from, File& out, std::uint64_t to, std::uint64_t n,
                const WorkHook& tick, std::vector<unsigned char>& buffer, bool& kernel) {
    while (n > 0) {
        const std::uint64_t chunk = std::min(n, std::max<std::uint64_t>(test_hooks::copy_chunk, 1));
        std::uint64_t done = 0;
#ifdef VORN_COPY_FILE_RANGE
        if (kernel) {
            loff_t in_at = static_cast<loff_t>(from), out_at = static_cast<loff_t>(to);
            const ssize_t got =
                copy_file_range(source.descriptor(), &in_at, out.descriptor(), &out_at, static_cast<size_t>(chunk), 0);
            if (got > 0) {
                done = static_cast<std::uint64_t>(got);
            } else if (got == 0) {
                throw Error(source.what() + " became shorter while it was copied.");
            } else if (errno == EINTR) {
                continue;
            } else if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                       errno == EPERM || errno == EBADF) {
                // File systems and kernels that cannot: the plain way below.
                kernel = false;
            } else {
                throw Error("copying the blocks of " + source.what() + " into " + out.what() +
                            " failed: " + std::strerror(errno) + ".");
            }
        }
#else
        kernel = false;
#endif
        if (!kernel) {
            if (buffer.size() < chunk) buffer.resize(static_cast<std::size_t>(chunk));
            source.read(from, buffer.data(), static_cast<std::size_t>(chunk), "a block");
            out.write(to, buffer.data(), static_cast<std::size_t>(chunk));
            done = chunk;
        }
        from += done;
        to += done;
        n -= done;
        out.grew_to(to);
        tick();
    }
}

}  // namespace

void join_pieces(const std::vector<std::string>& paths, const std::vector<int>& drop_tags,
                 const std::optional<std::string>& metadata, const WorkHook& tick, bool remove_copied) {
    if (paths.empty()) throw Error("there are no GeoTIFF pieces to join.");
    for (int tag : drop_tags) {
        if (tag < 0 || tag > 65535) throw Error("tag " + std::to_string(tag) + " is no TIFF tag.");
        if (structural(tag)) {
            throw Error("tag " + std::to_string(tag) + " cannot be dropped: it describes the image's blocks.");
        }
    }

    // -- Every check, before anything is written.
    std::vector<Piece> pieces(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Piece& p = pieces[i];
        p.path = paths[i];
        p.file.open(paths[i], i == 0, "piece " + std::to_string(i + 1) + " ('" + paths[i] + "')");
        p.dir = read_first_directory(p.file);
        if (p.dir.next != 0) {
            throw Error(p.file.what() + " holds more than one image directory (overviews or a mask?); "
                        "a piece must hold its rows alone.");
        }
        p.layout = image_layout(p.file, p.dir);
        if (i == 0) continue;
        if (p.file.same_file(pieces[0].file)) throw Error(p.file.what() + " is the same file as piece 1.");
        check_alike(pieces[0], p, i + 1 == paths.size());
        // A job may have hundreds of pieces: no more than two files are
        // open at a time.
        p.file.close();
    }
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Layout& l = pieces[i].layout;
        if (i + 1 < pieces.size() && l.length % l.block_length != 0) {
            throw Error(pieces[i].file.what() + " has " + std::to_string(l.length) +
                        " rows, not a whole number of its blocks of " + std::to_string(l.block_length) +
                        " rows: only the last piece may end in part of a block.");
        }
        rows += l.length;
    }
    if (rows > 0xFFFFFFFFu) throw Error("the joined image would have more rows than a TIFF can hold.");

    // -- The new layout: where every block goes, and the new directory.
    Piece& first = pieces[0];
    const bool little = first.dir.little_endian;
    const bool big = first.dir.big_tiff;
    const std::uint64_t original_size = first.file.size();
    std::uint64_t cursor = original_size;
    std::vector<std::vector<Run>> runs(pieces.size());
    std::vector<std::vector<std::uint64_t>> offsets(pieces.size());
    offsets[0] = first.layout.offsets;
    for (std::size_t i = 1; i < pieces.size(); ++i) runs[i] = plan_runs(pieces[i].layout, cursor, offsets[i]);
    const std::uint64_t data_end = cursor;

    std::vector<std::uint64_t> all_offsets, all_counts;
    const Layout& shape = first.layout;
    for (std::uint64_t plane = 0; plane < shape.planes; ++plane) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Layout& l = pieces[i].layout;
            const std::uint64_t per_plane = l.blocks_across * l.blocks_down;
            for (std::uint64_t k = plane * per_plane; k < (plane + 1) * per_plane; ++k) {
                all_offsets.push_back(offsets[i][k]);
                all_counts.push_back(l.byte_counts[k]);
            }
        }
    }

    const std::uint16_t wide = big ? type_long8 : type_long;
    std::vector<Entry> entries;
    for (const Entry& e : first.dir.entries) {
        // Piece 1's metadata gives way to the text given for it, which is
        // written whatever `drop_tags` says.
        if (e.tag == gdal_metadata && metadata) continue;
        if (std::find(drop_tags.begin(), drop_tags.end(), e.tag) != drop_tags.end()) continue;
        if (e.tag == image_length) {
            entries.push_back(numbers_entry(image_length, type_long, {rows}, little));
        } else if (e.tag == (shape.tiled ? tile_offsets : strip_offsets)) {
            entries.push_back(numbers_entry(e.tag, wide, all_offsets, little));
        } else if (e.tag == (shape.tiled ? tile_byte_counts : strip_byte_counts)) {
            entries.push_back(numbers_entry(e.tag, wide, all_counts, little));
        } else {
            entries.push_back(e);
        }
    }
    if (metadata) entries.push_back(ascii_entry(gdal_metadata, *metadata));
    const std::size_t field_bytes = big ? 8 : 4;
    std::uint64_t directory_at = 0;
    const std::vector<unsigned char> tail = directory_tail(std::move(entries), little, big, data_end, directory_at);

    // -- The writes: blocks, directory, then the header's pointer.
    try {
        std::vector<unsigned char> buffer;
        bool kernel = test_hooks::kernel_copy;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (runs[i].empty()) continue;
            File source;
            source.open(pieces[i].path, false, pieces[i].file.what());
            if (!source.same_as_before(pieces[i].file)) throw Error(source.what() + " changed during the join.");
            for (const Run& r : runs[i]) {
                copy_bytes(source, r.from, first.file, r.to, r.end - r.from, tick, buffer, kernel);
            }
            source.close();
            if (remove_copied) std::remove(pieces[i].path.c_str());
        }
        first.file.write(data_end, tail.data(), tail.size());
        // The header points at the new directory last, so that a join that
        // fails before leaves piece 1 a TIFF of its own rows. Nothing is
        // forced to the disk, as no other output of the package (nor GDAL)
        // forces it: waiting for the scene's bytes to reach the disk took a
        // third of a GeoTIFF job's time, and an interrupted or failed job
        // removes the file anyway.
        unsigned char pointer[8];
        encode(directory_at, field_bytes, little, pointer);
        first.file.write(big ? 8 : 4, pointer, field_bytes);
    } catch (...) {
        first.file.truncate(original_size);
        throw;
    }
}

}  // namespace vorn::tiff
