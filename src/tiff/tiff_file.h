// TIFF files as a tiled job's GeoTIFF pieces are: the first image directory,
// classic or BigTIFF, in either byte order, read with every read checked
// against the file's size, and the image's block layout that it describes.
//
// A piece is a file of our own workers, but a damaged one (a worker killed
// mid-write, a full disk) must give an error, never a read outside the file
// or an allocation that the file's own size does not justify.
#ifndef VORN_TIFF_TIFF_FILE_H
#define VORN_TIFF_TIFF_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::tiff {

// A refusal or an I/O failure, with the text the R side shows.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Tags the join knows by name.
enum Tag : std::uint16_t {
    image_width = 256,
    image_length = 257,
    bits_per_sample = 258,
    compression = 259,
    photometric = 262,
    strip_offsets = 273,
    samples_per_pixel = 277,
    rows_per_strip = 278,
    strip_byte_counts = 279,
    planar_configuration = 284,
    predictor = 317,
    tile_width = 322,
    tile_length = 323,
    tile_offsets = 324,
    tile_byte_counts = 325,
    sample_format = 339,
    jpeg_tables = 347,
    gdal_metadata = 42112,
    gdal_nodata = 42113,
};

// Field types by number; the size of one value, 0 for a type the reader does
// not know (its entry is then carried as the raw value field).
enum Type : std::uint16_t { type_ascii = 2, type_short = 3, type_long = 4, type_long8 = 16 };
std::size_t type_size(std::uint16_t type);

// A regular file opened for reads that never pass its end (and, for the
// join's output, for writes). Not copyable; closes itself.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    // Throws Error naming `what` (e.g. "piece 2 ('a.tif')") when `path`
    // cannot be opened or is not a regular file.
    void open(const std::string& path, bool update, const std::string& what);
    // Creates (or empties) the regular file at `path` and opens it for
    // reads and writes.
    void create(const std::string& path, const std::string& what);
    std::uint64_t size() const { return size_; }
    const std::string& what() const { return what_; }
    int descriptor() const { return fd_; }
    // Whether both are the same file (device and inode).
    bool same_file(const File& other) const;
    // Whether this is the file `other` was, at the size it had.
    bool same_as_before(const File& other) const { return same_file(other) && size_ == other.size_; }
    void close() noexcept;

    // Reads n bytes at `offset`: an Error saying the file is damaged when
    // they are not all within it (`context` says what was read), an Error
    // with errno's text when the read fails.
    void read(std::uint64_t offset, void* to, std::size_t n, const char* context) const;
    void write(std::uint64_t offset, const void* from, std::size_t n);
    // Cuts the file back to `size` bytes; best effort, for undoing a failed join.
    void truncate(std::uint64_t size) noexcept;
    // Called after writes that lengthened the file.
    void grew_to(std::uint64_t size) {
        if (size > size_) size_ = size;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::string what_;
};

// One entry of a directory. `value` holds the count values' bytes in the
// file's byte order, whether they sat in the entry or elsewhere; for a type
// of unknown size it holds the entry's raw value field, copied as it is.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::vector<unsigned char> value;
};

struct Directory {
    bool little_endian = true;
    bool big_tiff = false;
    std::uint64_t offset = 0;   // of the directory
    std::uint64_t next = 0;     // the next directory's offset, 0 for none
    std::vector<Entry> entries;  // in the file's order

    const Entry* find(std::uint16_t tag) const;
};

// The first image directory of `file`. Throws Error (the file is no TIFF, or
// damaged: a count or an offset that leads outside the file).
Directory read_first_directory(const File& file);

// An entry's values as whole numbers (BYTE, SHORT, LONG, LONG8 and the IFD
// types); an Error naming the tag for any other type.
std::vector<std::uint64_t> whole_numbers(const Directory& dir, const Entry& entry, const std::string& what);

// What a directory says of its image's blocks, with the defaults of absent
// tags filled in, checked for consistency and against the file's size.
struct Layout {
    std::uint64_t width = 0;
    std::uint64_t length = 0;
    std::uint64_t samples = 1;
    std::vector<std::uint64_t> bits;           // one per sample
    std::vector<std::uint64_t> sample_formats; // one per sample
    std::uint64_t compression = 1;
    std::uint64_t predictor = 1;
    std::uint64_t planar = 1;
    std::optional<std::uint64_t> photometric;
    bool tiled = false;
    // A tile's width and height, or for strips the width and RowsPerStrip
    // as written (the default is 2^32 - 1: one strip).
    std::uint64_t block_width = 0;
    std::uint64_t block_length = 0;
    std::uint64_t blocks_across = 1;
    std::uint64_t blocks_down = 1;   // of one plane
    std::uint64_t planes = 1;        // samples for planar configuration 2, else 1
    // Plane after plane, each row of blocks after row, left to right.
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> byte_counts;
};

Layout image_layout(const File& file, const Directory& dir);

// The text of ASCII tag `tag` in the first directory of the file at `path`
// (up to its first NUL), or none when the directory has no such tag. Throws
// Error for a file that is no TIFF or damaged, or a tag of another type.
std::optional<std::string> ascii_tag(const std::string& path, std::uint16_t tag);

// -- Writing directories: the join's, and the pieces the native writer makes.

// Out-of-line values and directories start on 8-byte boundaries: TIFF asks
// for word alignment, and 8 suits the BigTIFF's 8-byte values too.
inline std::uint64_t align8(std::uint64_t v) { return (v + 7) & ~std::uint64_t(7); }

// `v` as n bytes in the given byte order.
void encode(std::uint64_t v, std::size_t n, bool little, unsigned char* to);

// An entry of whole numbers of `type` (SHORT, LONG, LONG8).
Entry numbers_entry(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint64_t>& values, bool little);

// An ASCII entry of `text`, NUL-terminated.
Entry ascii_entry(std::uint16_t tag, const std::string& text);

// The bytes of a file from `from` on that hold a directory of `entries`
// (sorted here by tag; the next-directory offset 0) at the first 8-byte
// boundary from `from`, which `directory_at` receives, and the entries'
// out-of-line values after it. An Error where a classic TIFF would pass
// 4 GB or hold more entries than it can.
std::vector<unsigned char> directory_tail(std::vector<Entry> entries, bool little, bool big, std::uint64_t from,
                                          std::uint64_t& directory_at);

}  // namespace vorn::tiff

#endif
