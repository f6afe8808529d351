// libFuzzer target for the TIFF directory reader and the join of pieces:
// every input is a whole file. A file the reader takes must have every block
// within it; its ASCII tags must read; and two copies of it joined (where the
// join accepts them) must give a file that reads again, twice as long, whose
// second half's blocks are the input's bytes. A refused join must leave its
// first piece byte for byte as it was. Any disagreement aborts, which
// libFuzzer reports as a crash; ASan and UBSan watch every access on the way.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tiff/tiff_file.h"
#include "tiff/tiff_join.h"

namespace {

using vorn::tiff::Error;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

struct MemoryFile {
    int fd = -1;
    std::string path;
    explicit MemoryFile(const char* name) {
        fd = memfd_create(name, 0);
        check(fd >= 0, "memfd_create");
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void fill(const uint8_t* data, size_t size) const {
        check(ftruncate(fd, 0) == 0, "ftruncate");
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            check(n > 0, "pwrite");
            done += static_cast<size_t>(n);
        }
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
        check(pread(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()), "pread");
        return out;
    }
};

struct Read {
    vorn::tiff::File file;
    vorn::tiff::Directory dir;
    vorn::tiff::Layout layout;
};

bool read_tiff(const std::string& path, Read& r) {
    try {
        r.file.open(path, false, "the input");
        r.dir = vorn::tiff::read_first_directory(r.file);
        r.layout = vorn::tiff::image_layout(r.file, r.dir);
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemoryFile input("input"), first("first");
    input.fill(data, size);
    Read in;
    if (!read_tiff(input.path, in)) return 0;
    const vorn::tiff::Layout& l = in.layout;
    check(l.offsets.size() == l.planes * l.blocks_across * l.blocks_down, "block count");
    for (size_t i = 0; i < l.offsets.size(); ++i) {
        check(l.byte_counts[i] == 0 || (l.offsets[i] <= size && l.byte_counts[i] <= size - l.offsets[i]),
              "a block within the file");
    }
    try {
        vorn::tiff::ascii_tag(input.path, 42112);
    } catch (const Error&) {
    }

    // Two copies joined: the input as piece 2 of a copy of itself.
    first.fill(data, size);
    bool joined = true;
    try {
        vorn::tiff::join_pieces({first.path, input.path}, {}, std::string("<GDALMetadata/>"), vorn::WorkHook{});
    } catch (const Error&) {
        joined = false;
    }
    const std::vector<uint8_t> out = first.bytes();
    if (!joined) {
        check(out.size() == size && (size == 0 || std::memcmp(out.data(), data, size) == 0),
              "a refused join leaves piece 1 as it was");
        return 0;
    }
    Read j;
    check(read_tiff(first.path, j), "the joined file reads");
    const vorn::tiff::Layout& k = j.layout;
    check(k.length == 2 * l.length && k.blocks_down == 2 * l.blocks_down, "the joined length");
    check(j.dir.next == 0, "one directory");
    const uint64_t per_plane = l.blocks_across * l.blocks_down;
    for (uint64_t plane = 0; plane < l.planes; ++plane) {
        for (uint64_t b = 0; b < per_plane; ++b) {
            const uint64_t from = plane * per_plane + b, to = plane * 2 * per_plane + per_plane + b;
            check(k.byte_counts[to] == l.byte_counts[from], "a copied block's count");
            if (l.byte_counts[from] == 0) continue;
            check(std::memcmp(out.data() + k.offsets[to], data + l.offsets[from], l.byte_counts[from]) == 0,
                  "a copied block's bytes");
        }
    }
    check(vorn::tiff::ascii_tag(first.path, 42112) == std::string("<GDALMetadata/>"), "the metadata");
    return 0;
}
