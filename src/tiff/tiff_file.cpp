// The first image directory of a TIFF, read with each count and offset
// checked before it is followed, and the block layout it describes.
#include "tiff/tiff_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vorn::tiff {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// The flags of every open: binary on Windows; elsewhere never waiting on a
// pipe, never taking a terminal, closed in a child that execs.
int open_flags(int flags) {
#ifdef _WIN32
    flags |= O_BINARY;
#else
    flags |= O_NONBLOCK | O_NOCTTY;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
#endif
    return flags;
}

// a + b, or false when it overflows 64 bits.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
    sum = a + b;
    return sum >= a;
}

// Whether [offset, offset + n) lies within a file of `size` bytes.
bool within(std::uint64_t offset, std::uint64_t n, std::uint64_t size) {
    std::uint64_t end = 0;
    return add(offset, n, end) && end <= size;
}

std::uint64_t decode(const unsigned char* p, std::size_t n, bool little) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t byte = p[little ? i : n - 1 - i];
        v |= byte << (8 * i);
    }
    return v;
}

}  // namespace

std::size_t type_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                   // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;  // rationals, DOUBLE, 8-byte
        default: return 0;
    }
}

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        size_ = other.size_;
        device_ = other.device_;
        inode_ = other.inode_;
        what_ = std::move(other.what_);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() { close(); }

void File::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void File::open(const std::string& path, bool update, const std::string& what) {
    close();
    what_ = what;
    // A pipe in a piece's place must not block the open; it is refused below.
    const int fd = ::open(path.c_str(), open_flags(update ? O_RDWR : O_RDONLY));
    if (fd < 0) throw Error(what + " could not be opened: " + errno_text(errno) + ".");
#ifdef _WIN32
    struct _stat64 st;  // the plain stat's size is 32 bits there
    if (_fstat64(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
#else
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
#endif
        ::close(fd);
        throw Error(what + " is not a regular file.");
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
}

bool File::same_file(const File& other) const { return device_ == other.device_ && inode_ == other.inode_; }

void File::read(std::uint64_t offset, void* to, std::size_t n, const char* context) const {
    if (!within(offset, n, size_)) {
        throw Error(what_ + " is damaged: " + context + " lies beyond the end of the file.");
    }
    auto* p = static_cast<unsigned char*>(to);
    while (n > 0) {
#ifdef _WIN32
        const bool placed = _lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) >= 0;
        const long got = placed ? _read(fd_, p, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30))) : -1;
#else
        const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
#endif
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Error("reading " + what_ + " failed: " + errno_text(errno) + ".");
        if (got == 0) throw Error(what_ + " became shorter while it was read.");
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

void File::create(const std::string& path, const std::string& what) {
    const int fd = ::open(path.c_str(), open_flags(O_RDWR | O_CREAT | O_TRUNC), 0666);
    if (fd < 0) throw Error(what + " could not be created: " + errno_text(errno) + ".");
    ::close(fd);
    open(path, true, what);
}

void File::write(std::uint64_t offset, const void* from, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(from);
    const std::uint64_t end = offset + n;
    while (n > 0) {
#ifdef _WIN32
        const bool placed = _lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) >= 0;
        const long put = placed ? _write(fd_, p, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30))) : -1;
#else
        const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
#endif
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw Error("writing " + what_ + " failed: " + errno_text(put < 0 ? errno : EIO) + ".");
        p += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    grew_to(end);
}

void File::truncate(std::uint64_t size) noexcept {
#ifdef _WIN32
    if (_chsize_s(fd_, static_cast<__int64>(size)) == 0) size_ = size;
#else
    if (ftruncate(fd_, static_cast<off_t>(size)) == 0) size_ = size;
#endif
}

const Entry* Directory::find(std::uint16_t tag) const {
    for (const Entry& e : entries) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

Directory read_first_directory(const File& file) {
    Directory dir;
    unsigned char head[16];
    if (file.size() < 8) throw Error(file.what() + " is not a TIFF file: it is shorter than a TIFF header.");
    file.read(0, head, 8, "the header");
    if (head[0] == 'I' && head[1] == 'I') {
        dir.little_endian = true;
    } else if (head[0] == 'M' && head[1] == 'M') {
        dir.little_endian = false;
    } else {
        throw Error(file.what() + " is not a TIFF file.");
    }
    const bool le = dir.little_endian;
    const std::uint64_t version = decode(head + 2, 2, le);
    if (version == 42) {
        dir.offset = decode(head + 4, 4, le);
    } else if (version == 43) {
        dir.big_tiff = true;
        if (decode(head + 4, 2, le) != 8 || decode(head + 6, 2, le) != 0) {
            throw Error(file.what() + " is a BigTIFF file with an offset size other than 8 bytes.");
        }
        file.read(0, head, 16, "the header");
        dir.offset = decode(head + 8, 8, le);
    } else {
        throw Error(file.what() + " is not a TIFF file.");
    }
    if (dir.offset == 0) throw Error(file.what() + " is damaged: it has no image directory.");

    const std::size_t count_bytes = dir.big_tiff ? 8 : 2;
    const std::size_t entry_bytes = dir.big_tiff ? 20 : 12;
    const std::size_t field_bytes = dir.big_tiff ? 8 : 4;
    unsigned char word[8];
    file.read(dir.offset, word, count_bytes, "the image directory");
    const std::uint64_t n = decode(word, count_bytes, le);
    // The entries and the next-directory offset must lie in the file before
    // anything is allocated for them.
    const std::uint64_t room = (file.size() - dir.offset - count_bytes) / entry_bytes;
    if (n > room) throw Error(file.what() + " is damaged: the image directory lies beyond the end of the file.");
    std::vector<unsigned char> table(static_cast<std::size_t>(n) * entry_bytes + field_bytes);
    file.read(dir.offset + count_bytes, table.data(), table.size(), "the image directory");
    dir.next = decode(table.data() + n * entry_bytes, field_bytes, le);

    // Values held elsewhere in the file may add up to no more than the file:
    // a damaged count cannot make the reader allocate beyond it.
    std::uint64_t budget = file.size();
    dir.entries.resize(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned char* e = table.data() + i * entry_bytes;
        Entry& entry = dir.entries[static_cast<std::size_t>(i)];
        entry.tag = static_cast<std::uint16_t>(decode(e, 2, le));
        entry.type = static_cast<std::uint16_t>(decode(e + 2, 2, le));
        entry.count = decode(e + 4, dir.big_tiff ? 8 : 4, le);
        const unsigned char* field = e + (dir.big_tiff ? 12 : 8);
        const std::size_t size = type_size(entry.type);
        if (size == 0) {
            entry.value.assign(field, field + field_bytes);
            continue;
        }
        if (entry.count > file.size() / size + 1) {
            throw Error(file.what() + " is damaged: tag " + std::to_string(entry.tag) +
                        " has more values than the file has bytes.");
        }
        const std::uint64_t bytes = entry.count * size;
        if (bytes <= field_bytes) {
            entry.value.assign(field, field + bytes);
            continue;
        }
        const std::uint64_t at = decode(field, field_bytes, le);
        if (!within(at, bytes, file.size()) || bytes > budget) {
            throw Error(file.what() + " is damaged: the values of tag " + std::to_string(entry.tag) +
                        " lie beyond the end of the file.");
        }
        budget -= bytes;
        entry.value.resize(static_cast<std::size_t>(bytes));
        file.read(at, entry.value.data(), entry.value.size(), "a tag's values");
    }
    return dir;
}

std::vector<std::uint64_t> whole_numbers(const Directory& dir, const Entry& entry, const std::string& what) {
    std::size_t size = 0;
    switch (entry.type) {
        case 1: size = 1; break;
        case 3: size = 2; break;
        case 4: case 13: size = 4; break;
        case 16: case 18: size = 8; break;
        default:
            throw Error(what + " is damaged: tag " + std::to_string(entry.tag) + " has type " +
                        std::to_string(entry.type) + ", where whole numbers were expected.");
    }
    std::vector<std::uint64_t> out(static_cast<std::size_t>(entry.count));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = decode(entry.value.data() + i * size, size, dir.little_endian);
    return out;
}

namespace {

// A tag's single value, or `fallback` when it is absent.
std::uint64_t single(const Directory& dir, std::uint16_t tag, std::uint64_t fallback, const std::string& what) {
    const Entry* e = dir.find(tag);
    if (e == nullptr) return fallback;
    const std::vector<std::uint64_t> v = whole_numbers(dir, *e, what);
    if (v.empty()) throw Error(what + " is damaged: tag " + std::to_string(tag) + " has no value.");
    return v[0];
}

// A tag of one value per sample (BitsPerSample, SampleFormat); a single
// value stands for every sample, as writers may give it.
std::vector<std::uint64_t> per_sample(const Directory& dir, std::uint16_t tag, std::uint64_t fallback,
                                      std::uint64_t samples, const std::string& what) {
    const Entry* e = dir.find(tag);
    if (e == nullptr) return std::vector<std::uint64_t>(static_cast<std::size_t>(samples), fallback);
    std::vector<std::uint64_t> v = whole_numbers(dir, *e, what);
    if (v.size() == 1) v.assign(static_cast<std::size_t>(samples), v[0]);
    if (v.size() != samples) {
        throw Error(what + " is damaged: tag " + std::to_string(tag) + " has " + std::to_string(v.size()) +
                    " values for " + std::to_string(samples) + " samples.");
    }
    return v;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

Layout image_layout(const File& file, const Directory& dir) {
    const std::string& what = file.what();
    Layout l;
    if (dir.find(image_width) == nullptr || dir.find(image_length) == nullptr) {
        throw Error(what + " is damaged: its directory has no image width or length.");
    }
    l.width = single(dir, image_width, 0, what);
    l.length = single(dir, image_length, 0, what);
    if (l.width == 0 || l.length == 0) throw Error(what + " holds an empty image.");
    l.samples = single(dir, samples_per_pixel, 1, what);
    if (l.samples == 0 || l.samples > 65535) throw Error(what + " is damaged: it has no samples per pixel.");
    l.bits = per_sample(dir, bits_per_sample, 1, l.samples, what);
    l.sample_formats = per_sample(dir, sample_format, 1, l.samples, what);
    l.compression = single(dir, compression, 1, what);
    l.predictor = single(dir, predictor, 1, what);
    l.planar = single(dir, planar_configuration, 1, what);
    if (l.planar != 1 && l.planar != 2) {
        throw Error(what + " has planar configuration " + std::to_string(l.planar) + ", neither 1 nor 2.");
    }
    if (dir.find(photometric) != nullptr) l.photometric = single(dir, photometric, 0, what);
    l.planes = l.planar == 2 ? l.samples : 1;

    l.tiled = dir.find(tile_offsets) != nullptr;
    if (l.tiled) {
        if (dir.find(tile_width) == nullptr || dir.find(tile_length) == nullptr ||
            dir.find(tile_byte_counts) == nullptr) {
            throw Error(what + " is damaged: its tiles have no width, length or byte counts.");
        }
        l.block_width = single(dir, tile_width, 0, what);
        l.block_length = single(dir, tile_length, 0, what);
        if (l.block_width == 0 || l.block_length == 0) throw Error(what + " is damaged: its tiles are empty.");
        l.blocks_across = ceil_div(l.width, l.block_width);
    } else {
        if (dir.find(strip_offsets) == nullptr || dir.find(strip_byte_counts) == nullptr) {
            throw Error(what + " is damaged: its directory has no strip offsets or byte counts.");
        }
        l.block_width = l.width;
        l.block_length = single(dir, rows_per_strip, 0xFFFFFFFFu, what);
        if (l.block_length == 0) throw Error(what + " is damaged: its strips hold no rows.");
    }
    l.blocks_down = ceil_div(l.length, l.block_length);

    const Entry& offsets = *dir.find(l.tiled ? tile_offsets : strip_offsets);
    const Entry& counts = *dir.find(l.tiled ? tile_byte_counts : strip_byte_counts);
    l.offsets = whole_numbers(dir, offsets, what);
    l.byte_counts = whole_numbers(dir, counts, what);
    // Multiplied in steps that cannot overflow: the entries exist, so a
    // product beyond their number is a mismatch.
    const std::uint64_t have = l.offsets.size();
    const bool fits = l.blocks_across <= have && l.blocks_down <= have / l.blocks_across &&
                      l.planes <= have / (l.blocks_across * l.blocks_down);
    const std::uint64_t blocks = fits ? l.blocks_across * l.blocks_down * l.planes : 0;
    if (!fits || have != blocks || l.byte_counts.size() != blocks) {
        throw Error(what + " is damaged: its directory lists " + std::to_string(have) + " block offsets and " +
                    std::to_string(l.byte_counts.size()) + " byte counts where its image has " +
                    (fits ? std::to_string(blocks) : std::string("more")) + " blocks.");
    }
    for (std::size_t i = 0; i < l.offsets.size(); ++i) {
        if (l.byte_counts[i] != 0 && !within(l.offsets[i], l.byte_counts[i], file.size())) {
            throw Error(what + " is damaged: its block " + std::to_string(i + 1) +
                        " lies beyond the end of the file.");
        }
    }
    return l;
}

std::optional<std::string> ascii_tag(const std::string& path, std::uint16_t tag) {
    File file;
    file.open(path, false, "'" + path + "'");
    const Directory dir = read_first_directory(file);
    const Entry* e = dir.find(tag);
    if (e == nullptr) return std::nullopt;
    if (e->type != type_ascii) {
        throw Error(file.what() + ": tag " + std::to_string(tag) + " is not ASCII text (its type is " +
                    std::to_string(e->type) + ").");
    }
    const auto* begin = reinterpret_cast<const char*>(e->value.data());
    const auto* end = std::find(begin, begin + e->value.size(), '\0');
    return std::string(begin, end);
}

void encode(std::uint64_t v, std::size_t n, bool little, unsigned char* to) {
    for (std::size_t i = 0; i < n; ++i) to[little ? i : n - 1 - i] = static_cast<unsigned char>(v >> (8 * i));
}

Entry numbers_entry(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint64_t>& values, bool little) {
    Entry e;
    e.tag = tag;
    e.type = type;
    e.count = values.size();
    const std::size_t size = type_size(type);
    e.value.resize(values.size() * size);
    for (std::size_t i = 0; i < values.size(); ++i) encode(values[i], size, little, e.value.data() + i * size);
    return e;
}

Entry ascii_entry(std::uint16_t tag, const std::string& text) {
    Entry e;
    e.tag = tag;
    e.type = type_ascii;
    e.value.assign(text.begin(), text.end());
    e.value.push_back(0);
    e.count = e.value.size();
    return e;
}

std::vector<unsigned char> directory_tail(std::vector<Entry> entries, bool little, bool big, std::uint64_t from,
                                          std::uint64_t& directory_at) {
    // TIFF asks for the entries in ascending order of their tags.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (!big && entries.size() > 65535) throw Error("the directory would have more entries than a TIFF holds.");
    const std::size_t count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12, field_bytes = big ? 8 : 4;
    directory_at = align8(from);
    std::uint64_t end = directory_at + count_bytes + entries.size() * entry_bytes + field_bytes;
    std::vector<std::uint64_t> value_at(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (type_size(entries[i].type) != 0 && entries[i].value.size() > field_bytes) {
            value_at[i] = align8(end);
            end = value_at[i] + entries[i].value.size();
        }
    }
    if (!big && end > 0xFFFFFFFFu) {
        throw Error("the GeoTIFF would pass 4 GB, which a classic TIFF cannot hold: write it as BigTIFF (GDAL's "
                    "creation option BIGTIFF=YES).");
    }
    std::vector<unsigned char> tail(static_cast<std::size_t>(end - from), 0);
    unsigned char* ifd = tail.data() + (directory_at - from);
    encode(entries.size(), count_bytes, little, ifd);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        unsigned char* slot = ifd + count_bytes + i * entry_bytes;
        encode(e.tag, 2, little, slot);
        encode(e.type, 2, little, slot + 2);
        encode(e.count, big ? 8 : 4, little, slot + 4);
        unsigned char* field = slot + (big ? 12 : 8);
        if (value_at[i] != 0) {
            encode(value_at[i], field_bytes, little, field);
            std::copy(e.value.begin(), e.value.end(), tail.data() + (value_at[i] - from));
        } else {
            std::copy(e.value.begin(), e.value.end(), field);  // an unknown type's raw field included
        }
    }
    return tail;
}

}  // namespace vorn::tiff
