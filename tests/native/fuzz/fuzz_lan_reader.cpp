// libFuzzer target for the LAN reader: every input is a whole file. The
// header screening of getImgData and readLAN is checked against the header's
// bytes, the samples against the file layout, and a file read in full must
// come back byte for byte through the writer with itself as template. The
// reader behind read_lan() (one opening straight into a [row, column, band]
// array) must agree with readLAN and never store past the array it sized.
// Any disagreement aborts, which libFuzzer reports as a crash; ASan and UBSan
// watch every access on the way.
//
// The reader writes its diagnostics through R's console, so R is embedded and
// its console is collected instead of printed.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "embedded_r.h"

#include "lan_reader.h"
#include "lan_writer.h"

namespace {

std::string console;
int input_fd = -1;
int output_fd = -1;
std::string input_path;
std::string output_path;

void collect(const char* text, int length, int) { console.append(text, static_cast<size_t>(length)); }

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\nconsole: %s\n", what, console.c_str());
    std::abort();
}

int memory_file(const char* name, std::string* path) {
    const int fd = memfd_create(name, 0);
    check(fd >= 0, "memfd_create");
    *path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

void set_contents(int fd, const uint8_t* data, size_t size) {
    check(ftruncate(fd, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        check(n > 0, "pwrite");
        done += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> contents(int fd) {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        check(n >= 0, "pread");
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
        at += n;
    }
    return out;
}

int32_t int32_at(const uint8_t* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer and the sanitizers handle the signals, not R.
    start_embedded_r(collect, true);
    input_fd = memory_file("lan-input", &input_path);
    output_fd = memory_file("lan-output", &output_path);
    return 0;
}

// The reading of the R functions, which follows the header's signature and
// pack type: a file it accepts fills exactly the array its counts size, with
// values that its pack type can hold.
void check_declared_reading(char* in) {
    vorn::lan::LanFile file;
    if (file.open(in, true) != vorn::lan::Problem::none || file.check_length() != vorn::lan::Problem::none) return;
    const int64_t n = vorn::lan::sample_count(file.counts());
    if (n > (int64_t(1) << 24)) return;   // a sound file this large is not the fuzzer's business
    std::vector<int> array(static_cast<size_t>(n) + 1, -70000);
    check(vorn::lan::read_array(file, array.data(), vorn::WorkHook{}) == vorn::lan::Problem::none,
          "the declared reader failed on a file of the length it announces");
    check(array[static_cast<size_t>(n)] == -70000, "the declared reader wrote past the array");
    const int least = file.pack() == vorn::lan::Pack::bits16 ? -32768 : 0;
    const int most = file.pack() == vorn::lan::Pack::bits16 ? 32767 : file.pack() == vorn::lan::Pack::bits4 ? 15 : 255;
    for (int64_t i = 0; i < n; ++i) {
        check(array[static_cast<size_t>(i)] >= least && array[static_cast<size_t>(i)] <= most,
              "a sample beyond what its pack type holds");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_contents(input_fd, data, size);
    char* in = const_cast<char*>(input_path.c_str());
    char* out = const_cast<char*>(output_path.c_str());
    check_declared_reading(in);

    // What the header's bytes say.
    std::string problem;
    int64_t n = 0;
    int bands = 0, rows = 0, columns = 0;
    if (size < 128) {
        problem = "The file is shorter than its 128-byte header.\n";
    } else {
        bands = int32_at(data + 8);
        columns = int32_at(data + 16);
        rows = int32_at(data + 20);
        if (bands < 0 || rows < 0 || columns < 0) {
            problem = "The header holds a negative band, row or column count.\n";
        } else {
            n = static_cast<int64_t>(bands) * columns;
            if (n > INT_MAX || n * rows > INT_MAX) {
                problem = "The header's counts give more than 2147483647 samples.\n";
            } else {
                n *= rows;
            }
        }
    }

    console.clear();
    int got[3] = {-7, -7, -7};
    getImgData(&in, &got[0], &got[1], &got[2]);
    if (!problem.empty()) {
        check(console == problem + "in lan::getImgData()\n", "getImgData's report");
        check(got[0] == -7 && got[1] == -7 && got[2] == -7, "getImgData handed out counts");
    } else {
        check(console.empty(), "getImgData reported a sound header");
        check(got[0] == bands && got[1] == rows && got[2] == columns, "getImgData's counts");
    }

    const int64_t available = static_cast<int64_t>(size) - 128;
    if (problem.empty() && n <= available) {
        // Read in full: the samples follow the layout, and the writer gives
        // the file back up to its last sample.
        std::vector<int> samples(static_cast<size_t>(n) + 1, -7);
        console.clear();
        readLAN(&in, samples.data());
        check(console.empty(), "readLAN reported a sound file");
        check(samples[static_cast<size_t>(n)] == -7, "readLAN wrote past the samples");
        // With no samples, a count may still be large: walk nothing.
        for (int r = 0; n > 0 && r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                for (int b = 0; b < bands; ++b)
                    check(samples[(static_cast<size_t>(r) * columns + c) * bands + b] ==
                              data[128 + (static_cast<size_t>(r) * bands + b) * columns + c],
                          "a sample is not the byte at its offset");
        samples.pop_back();

        std::vector<int> array(static_cast<size_t>(n) + 1, -7);
        vorn::lan::LanFile file;
        check(file.open(in) == vorn::lan::Problem::none && file.check_length() == vorn::lan::Problem::none,
              "the array reader refused a sound file");
        check(vorn::lan::read_array(file, array.data(), vorn::WorkHook{}) == vorn::lan::Problem::none,
              "the array reader failed on a sound file");
        check(array[static_cast<size_t>(n)] == -7, "the array reader wrote past the array");
        for (int r = 0; n > 0 && r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                for (int b = 0; b < bands; ++b)
                    check(array[r + (static_cast<size_t>(b) * columns + c) * rows] ==
                              samples[(static_cast<size_t>(r) * columns + c) * bands + b],
                          "the array reader disagrees with readLAN");

        writeLAN(&in, &out, samples.data());
        check(console.empty(), "writeLAN reported a sound template");
        const std::vector<uint8_t> written = contents(output_fd);
        check(written.size() == static_cast<size_t>(128 + n) &&
                  std::memcmp(written.data(), data, written.size()) == 0,
              "the written file differs from the file read");
        check(std::memcmp(header_lan, data, 128) == 0 && std::memcmp(header_lan2, data, 128) == 0,
              "the kept headers differ from the file's");
        return 0;
    }

    // Anything else leaves the sample buffer alone; a single guarded element
    // suffices, since ASan catches a store beyond it.
    int guard = -7;
    console.clear();
    readLAN(&in, &guard);
    check(guard == -7, "readLAN stored samples of a bad file");
    {
        vorn::lan::LanFile file;
        const vorn::lan::Problem opened = file.open(in);
        check((opened == vorn::lan::Problem::none) == problem.empty(), "the array reader's screening");
        if (opened == vorn::lan::Problem::none) {
            check(file.check_length() == vorn::lan::Problem::short_data, "the array reader missed a short file");
        }
    }
    check(console == (problem.empty() ? std::string("The file is shorter than its header announces.\n")
                                      : problem) + "in lan::readLAN()\n",
          "readLAN's report");

    // A bad header is no template either, and the output keeps its bytes.
    if (!problem.empty()) {
        const uint8_t keep[] = {'k', 'e', 'e', 'p'};
        set_contents(output_fd, keep, sizeof keep);
        std::string template_problem = problem;
        const std::string from = "The header", to = "The template";
        const std::string from_short = "The file is", to_short = "The template is";
        if (template_problem.compare(0, from.size(), from) == 0)
            template_problem.replace(0, from.size(), to);
        else if (template_problem.compare(0, from_short.size(), from_short) == 0)
            template_problem.replace(0, from_short.size(), to_short);
        console.clear();
        writeLAN(&in, &out, &guard);
        check(console == template_problem + "in save::writeLAN()\n", "writeLAN's report");
        const std::vector<uint8_t> after = contents(output_fd);
        check(after.size() == sizeof keep && std::memcmp(after.data(), keep, sizeof keep) == 0,
              "writeLAN touched the output after a bad template");
    }
    return 0;
}
