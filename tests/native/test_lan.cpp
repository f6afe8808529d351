// The LAN reader and writer: the headers they keep, the file layout on random
// scenes against a plain formula, the line conversions against their
// reference loops, and what happens when working storage cannot be had.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/scratch.h"
#include "failing_calloc.h"
#include "file_bytes.h"
#include "lan/lan_file.h"
#include "lan_reader.h"
#include "lan_writer.h"
#include "r_console.h"

namespace {

// Paths handed out by temp_path(), whether or not a file was ever made there: removing a path that
// does not exist fails harmlessly, because the result of std::remove is ignored.
std::vector<std::string> temp_files;

// Removes the tests' files when the suite ends.
class TempFiles : public testing::Environment {
public:
    void TearDown() override {
        for (const auto& f : temp_files) std::remove(f.c_str());
    }
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it; it must not be deleted here.
testing::Environment* const temp_files_cleanup = testing::AddGlobalTestEnvironment(new TempFiles);

// The process id keeps parallel runs apart and the serial number keeps calls apart, so asking
// twice for "template.lan" gives two different paths. The file itself is not created.
std::string temp_path(const std::string& name) {
    static int serial = 0;
    temp_files.push_back(testing::TempDir() + "vorn-lan-" + std::to_string(getpid()) + "-" +
                         std::to_string(++serial) + "-" + name);
    // Returned by value: a reference into the vector would dangle once a later call makes it grow.
    return temp_files.back();
}

// Stores the low byte first, whatever the machine's byte order. Going through uint32_t keeps the
// shifts well defined for negative counts: -3 becomes FD FF FF FF. The buffer must already reach
// at + 4 bytes.
void put_int32(FileBytes& b, size_t at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(u >> (8 * i));
}

// A header whose uninterpreted bytes are all different, so that a byte lost or
// moved shows.
FileBytes header(int bands, int rows, int columns) {
    // The parameters run bands, rows, columns, but the file keeps columns at byte 16 and rows at
    // byte 20, and vorn::lan::Counts also takes columns before rows. The filler runs from 200 down
    // to 73, so it never wraps and no filler byte is 0.
    FileBytes h(128);
    for (int i = 0; i < 128; ++i) h[i] = static_cast<unsigned char>(200 - i);
    put_int32(h, 8, bands);
    put_int32(h, 16, columns);
    put_int32(h, 20, rows);
    return h;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The entry point takes a pointer to a char pointer, so the path needs a named, non-const pointer
// whose address can be passed. The string must outlive the call.
void get_counts(const std::string& path, int* bands, int* rows, int* columns) {
    char* name = const_cast<char*>(path.c_str());
    getImgData(&name, bands, rows, columns);
}

// The caller's array must hold bands * rows * columns ints, since no length is passed along.
void read_samples(const std::string& path, int* samples) {
    char* name = const_cast<char*>(path.c_str());
    readLAN(&name, samples);
}

void write_samples(const std::string& templ, const std::string& out, int* samples) {
    char* t = const_cast<char*>(templ.c_str());
    char* o = const_cast<char*>(out.c_str());
    writeLAN(&t, &o, samples);
}

// Copies the 128 bytes, so the comparison works on a snapshot and gets vector equality instead of
// comparing addresses.
FileBytes global(const unsigned char* g) { return FileBytes(g, g + 128); }

}  // namespace

TEST(LanReader, KeepsTheLastHeaderReadAndKeepsItThroughFailedOpens) {
    const std::string good = temp_path("good.lan");
    FileBytes file = header(1, 1, 3);
    for (int v : {7, 8, 255}) file.push_back(static_cast<unsigned char>(v));
    write_file(good, file);

    // The -1 values are no valid counts, so the comparison below proves that the call stored all
    // three.
    int bands = -1, rows = -1, columns = -1;
    {
        ConsoleCapture console;
        get_counts(good, &bands, &rows, &columns);
        EXPECT_EQ(console.errors(), "");
    }
    EXPECT_EQ((std::vector<int>{bands, rows, columns}), (std::vector<int>{1, 1, 3}));
    EXPECT_EQ(global(header_lan), FileBytes(file.begin(), file.begin() + 128));

    const std::string missing = temp_path("missing.lan");
    {
        ConsoleCapture console;
        // The counts still hold 1, 1, 3 from the sound file. The check further down relies on this
        // to show that neither failed call changed them.
        get_counts(missing, &bands, &rows, &columns);
        EXPECT_EQ(console.errors(), "The file could not be opened.\nin lan::getImgData()\n");
    }
    // A file sample is a byte from 0 to 255, so -7 cannot come from reading and marks an element
    // that was never stored.
    int samples[3] = {-7, -7, -7};
    {
        ConsoleCapture console;
        read_samples(missing, samples);
        EXPECT_EQ(console.errors(), "The file could not be opened.\nin lan::readLAN()\n");
    }
    // A header cut short is not a header: the last complete one stays.
    const std::string short_file = temp_path("short.lan");
    // One byte less than a header: the closest case to a complete one that must still be refused.
    write_file(short_file, FileBytes(file.begin(), file.begin() + 127));
    {
        ConsoleCapture console;
        get_counts(short_file, &bands, &rows, &columns);
        read_samples(short_file, samples);
        EXPECT_EQ(console.errors(),
                  "The file is shorter than its 128-byte header.\nin lan::getImgData()\n"
                  "The file is shorter than its 128-byte header.\nin lan::readLAN()\n");
    }
    EXPECT_EQ(global(header_lan), FileBytes(file.begin(), file.begin() + 128));
    EXPECT_EQ((std::vector<int>{bands, rows, columns, samples[0], samples[1], samples[2]}),
              (std::vector<int>{1, 1, 3, -7, -7, -7}));

    // A complete header with unusable counts was read: it is kept, the counts
    // are not handed out.
    const FileBytes negative = header(2, -3, 4);
    // The file ends right after its header, so the refusal has to come from the counts, not from
    // missing samples.
    const std::string bad = temp_path("negative.lan");
    write_file(bad, negative);
    {
        ConsoleCapture console;
        get_counts(bad, &bands, &rows, &columns);
        EXPECT_EQ(console.errors(),
                  "The header holds a negative band, row or column count.\nin lan::getImgData()\n");
    }
    // Here the kept header and the handed-out counts part ways: the global has moved on to the
    // negative header while the caller's variables still describe the first file.
    EXPECT_EQ(global(header_lan), negative);
    EXPECT_EQ((std::vector<int>{bands, rows, columns}), (std::vector<int>{1, 1, 3}));

    // A successful readLAN() replaces the kept header too, so the negative one from getImgData()
    // does not linger.
    read_samples(good, samples);
    EXPECT_EQ((std::vector<int>(samples, samples + 3)), (std::vector<int>{7, 8, 255}));
    EXPECT_EQ(global(header_lan), FileBytes(file.begin(), file.begin() + 128));
}

TEST(LanWriter, KeepsTheLastTemplateHeaderRead) {
    const FileBytes h = header(1, 1, 2);
    const std::string templ = temp_path("template.lan");
    write_file(templ, h);
    const std::string out = temp_path("out.lan");
    int samples[2] = {1, 2};
    {
        ConsoleCapture console;
        write_samples(templ, out, samples);
        EXPECT_EQ(console.errors(), "");
    }
    EXPECT_EQ(global(header_lan2), h);
    FileBytes expected = h;
    expected.push_back(1);
    expected.push_back(2);
    EXPECT_EQ(read_file(out), expected);

    const std::string missing = temp_path("missing.lan");
    const std::string none = temp_path("none.lan");
    {
        ConsoleCapture console;
        write_samples(missing, none, samples);
        // The prefix tells which step failed: a template that cannot be read is reported as
        // save::writeLAN(), an output that cannot be opened as lan::writeLAN().
        EXPECT_EQ(console.errors(), "in save::writeLAN()\n");
    }
    // The template is read before the output is opened, so a missing template must not leave even
    // an empty output file.
    EXPECT_FALSE(exists(none));
    EXPECT_EQ(global(header_lan2), h);

    // An output that cannot be opened comes after the template was read.
    const FileBytes other = header(3, 0, 5);
    // Zero rows make zero samples, so the two-element array is long enough although the header
    // names 3 bands and 5 columns. The header differs from the first one, which makes the
    // replacement visible.
    write_file(templ, other);
    {
        ConsoleCapture console;
        write_samples(templ, temp_path("no/such/dir.lan"), samples);
        EXPECT_EQ(console.errors(), "in lan::writeLAN()\n");
    }
    EXPECT_EQ(global(header_lan2), other);
}

namespace {

// Reads a random scene of the given counts and writes it back, twice: the
// samples must be the bytes at their offsets in the file, the file written
// from them the file read, and any int must land as its low-order 8 bits.
void check_scene(int bands, int rows, int columns, int trailing, std::mt19937& rng) {
    // Both layouts appear as plain formulas. In memory the bands of a pixel lie side by side, row
    // after row; in the file a row holds one whole line per band. With 2 bands and 3 columns, band
    // 1 of the first pixel is samples[1] but file byte 128 + (0 * 2 + 1) * 3 + 0 = 131.
    const std::string path = temp_path("random.lan");
    const std::string out = temp_path("random-out.lan");
    const int64_t n = static_cast<int64_t>(bands) * rows * columns;
    FileBytes file = header(bands, rows, columns);
    // The trailing bytes lie past the last sample. The reader has to ignore them, and the written
    // file is compared without them.
    for (int64_t i = 0; i < n + trailing; ++i) file.push_back(static_cast<unsigned char>(rng()));
    write_file(path, file);
    const auto at = [&](int r, int c, int b) {
        return (static_cast<size_t>(r) * columns + c) * bands + b;
    };
    const auto offset = [&](int r, int c, int b) {
        return 128 + (static_cast<size_t>(r) * bands + b) * columns + c;
    };

    // The extra element is a guard: it must still be -7 after the read, or the reader stored past
    // the n samples. It also keeps the vector non-empty when a count is 0.
    std::vector<int> samples(static_cast<size_t>(n) + 1, -7);
    read_samples(path, samples.data());
    bool as_formula = samples[static_cast<size_t>(n)] == -7;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            for (int b = 0; b < bands; ++b)
                as_formula = as_formula && samples[at(r, c, b)] == file[offset(r, c, b)];
    ASSERT_TRUE(as_formula) << bands << " bands, " << rows << " x " << columns;

    // The scene file doubles as the template, so its header must come through unchanged for the
    // files to match.
    write_samples(path, out, samples.data());
    ASSERT_TRUE(read_file(out) == FileBytes(file.begin(), file.begin() + 128 + n))
        << bands << " bands, " << rows << " x " << columns;

    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    // Draws from the whole int range, so most values do not fit a byte. The low 8 bits must
    // survive: -1 is written as 255, 256 as 0 and 511 as 255.
    for (auto& s : samples) s = any(rng);
    write_samples(path, out, samples.data());
    const FileBytes written = read_file(out);
    // Checked before the loops, which index the written bytes by offset and would run past the end
    // of a shorter file.
    ASSERT_EQ(written.size(), static_cast<size_t>(128 + n));
    bool low_bits = true;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            for (int b = 0; b < bands; ++b)
                low_bits = low_bits && written[offset(r, c, b)] ==
                                           (static_cast<uint32_t>(samples[at(r, c, b)]) & 0xFFu);
    ASSERT_TRUE(low_bits) << bands << " bands, " << rows << " x " << columns;
}

}  // namespace

TEST(LanFiles, RandomScenesFollowTheFileLayout) {
    // The fixed seed repeats the same generator sequence on each run. Bands go through 1 to 12,
    // rows through 0 to 5 and columns through 0 to 40, so empty scenes are among the trials.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 300; ++trial) {
        // Every unrolled band count and the plain loop beyond them.
        check_scene(1 + trial % 12, static_cast<int>(rng() % 6), static_cast<int>(rng() % 41),
                    trial % 3, rng);
        // A failed ASSERT in check_scene() returns from that function alone; without this test the
        // loop would go on and bury the first failure under later ones.
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(LanFiles, LinesMoveInBlocksOfAboutOneMebibyte) {
    std::mt19937 rng(29);
    // A block is 2^20 = 1048576 bytes, and 1048576 / 21000 is 49.9, rounded down to whole lines.
    // Counts are given as bands, columns, rows, so a line is bands * columns bytes.
    EXPECT_EQ(vorn::lan::block_lines(vorn::lan::Counts{7, 3000, 3000}), 49);   // 21000-byte lines
    EXPECT_EQ(vorn::lan::block_lines(vorn::lan::Counts{1, 1 << 21, 5}), 1);     // a line above the block
    EXPECT_EQ(vorn::lan::block_lines(vorn::lan::Counts{1, 4, 3}), 3);           // never beyond the rows
    // Blocks of 3 lines with a last one of 1; lines longer than a block.
    const int cases[][3] = {{3, 7, 100000}, {2, 3, 600000}, {7, 100, 3001}};
    // The cases are bands, rows, columns. The first has 300000-byte lines, 3 to a block, so 7 rows
    // split 3 + 3 + 1. The second has 1200000-byte lines, moved one at a time. The third has
    // 21007-byte lines, 49 to a block, so 100 rows split 49 + 49 + 2.
    for (const auto& c : cases) {
        check_scene(c[0], c[1], c[2], 5, rng);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(LanLines, UnrolledConversionsEqualThePlainLoops) {
    std::mt19937 rng(3);
    // Values on both sides of the points where the low byte wraps, such as 255, 256 and 257, and
    // the two ends of the int range.
    const int edge[] = {INT_MIN, INT_MIN + 1, -257, -256, -255, -1, 0, 1, 127, 128,
                        255, 256, 257, 65535, INT_MAX - 1, INT_MAX};
    for (int bands = 1; bands <= 12; ++bands) {
        for (int columns : {0, 1, 2, 3, 7, 8, 15, 16, 33, 64, 257}) {
            const size_t n = static_cast<size_t>(bands) * columns;
            FileBytes line(n);
            for (auto& v : line) v = static_cast<unsigned char>(rng());
            // Element n is a guard in both buffers and takes part in the comparison, so a store
            // past the line by one of the two conversions shows as a difference. With 0 columns
            // the guard is all that is compared.
            std::vector<int> fast(n + 1, -7), plain(n + 1, -7);
            vorn::lan::unpack_line(line.data(), bands, columns, fast.data());
            vorn::lan::unpack_line_reference(line.data(), bands, columns, plain.data());
            ASSERT_EQ(0, std::memcmp(fast.data(), plain.data(), (n + 1) * sizeof(int)))
                << bands << " x " << columns;

            std::vector<int> samples(n);
            // Each third sample comes from the edge list, starting with the first; the others are
            // arbitrary 32-bit values.
            for (size_t i = 0; i < n; ++i) {
                samples[i] = (i % 3 == 0) ? edge[rng() % (sizeof edge / sizeof edge[0])]
                                          : static_cast<int>(rng());
            }
            // The same guard for packing: the byte after the line starts as 0xA5 in both buffers
            // and is compared too.
            FileBytes packed_fast(n + 1, 0xA5), packed_plain(n + 1, 0xA5);
            vorn::lan::pack_line(samples.data(), bands, columns, packed_fast.data());
            vorn::lan::pack_line_reference(samples.data(), bands, columns, packed_plain.data());
            ASSERT_EQ(0, std::memcmp(packed_fast.data(), packed_plain.data(), n + 1))
                << bands << " x " << columns;
        }
    }
}

TEST(LanCounts, AreScreenedBeforeTheySizeAnything) {
    using vorn::lan::CountCheck;
    // Each row gives bands, columns, rows. The limit is INT_MAX samples: 1 * INT_MAX * 1 passes, 2
    // * 2^30 is one too many. The sign is tested per count, so -1, 0, 0 is negative although its
    // product is 0. INT_MAX cubed is near 2^93, past 64 bits, so the check must not rest on a
    // plain 64-bit product.
    const struct {
        vorn::lan::Counts counts;
        CountCheck want;
    } cases[] = {
        {{0, 0, 0}, CountCheck::ok},
        {{1, INT_MAX, 1}, CountCheck::ok},
        {{INT_MAX, 1, 1}, CountCheck::ok},
        {{0, INT_MAX, INT_MAX}, CountCheck::ok},          // no samples at all
        {{-1, 0, 0}, CountCheck::negative},
        {{0, 0, INT_MIN}, CountCheck::negative},
        {{2, 1 << 30, 1}, CountCheck::too_many},          // 2^31
        {{1 << 16, 1 << 16, 1}, CountCheck::too_many},    // 2^32, 0 in 32 bits
        {{INT_MAX, INT_MAX, INT_MAX}, CountCheck::too_many},
        {{7, 8000, 8000}, CountCheck::ok},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorn::lan::check_counts(c.counts), c.want)
            << c.counts.bands << " " << c.counts.columns << " " << c.counts.rows;
    }
}

// Working storage that cannot be allocated, in a child process whose address
// space is capped just above what it already uses. A header announcing one
// line of 2^30 bytes then needs more than the cap allows.
namespace {

// Reads the process's present size from the VmSize line, in kB, and allows `headroom` bytes more.
// The hard limit is lowered as well, which an unprivileged process cannot undo, so this belongs in
// a child process and never in the test process itself.
void cap_address_space(size_t headroom) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    size_t kb = 0;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmSize: %zu kB", &kb) == 1) break;
    }
    if (f != nullptr) std::fclose(f);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = kb * 1024 + headroom;
    setrlimit(RLIMIT_AS, &limit);
}

// GCC announces the address sanitizer by a macro, Clang through __has_feature. The second test
// sits in its own nested #if because a preprocessor without __has_feature could not parse the
// call, even behind a defined() check on the same line.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Runs in the child of a death test and reports through stderr, which the parent matches. The
// headroom of 64 MiB is a sixteenth of the 2^30-byte line. _Exit ends the child without static
// destructors or atexit handlers.
[[noreturn]] void read_capped(const std::string& path) {
    cap_address_space(64u << 20);
    // Four elements stand in for 2^30. That is enough because the call has to fail before it
    // stores anything, which the count of -7 then confirms.
    int samples[4] = {-7, -7, -7, -7};
    read_samples(path, samples);
    const bool untouched = std::count(samples, samples + 4, -7) == 4;
    std::fprintf(stderr, "samples %s\n", untouched ? "untouched" : "written");
    std::_Exit(0);
}

[[noreturn]] void write_capped(const std::string& templ, const std::string& out) {
    cap_address_space(64u << 20);
    // One sample for a header that announces 2^30: both calls have to give up before they look at
    // the samples.
    int samples[1] = {0};
    write_samples(templ, out, samples);     // another file as output
    write_samples(templ, templ, samples);   // the template as output
    std::fprintf(stderr, "done\n");
    std::_Exit(0);
}

}  // namespace

TEST(LanStorageDeathTest, ReaderReportsMissingStorageAndStoresNothing) {
    if (sanitized()) GTEST_SKIP() << "the sanitizer's shadow memory needs an uncapped address space";
    const std::string path = temp_path("wide.lan");
    write_file(path, header(1, 1, 1 << 30));
    // Extends the file to exactly the length its header announces, so the reader cannot refuse it
    // as too short and the missing storage is what it reports.
    ASSERT_EQ(0, truncate(path.c_str(), 128 + (1LL << 30)));   // sparse: no disk used
    // The pattern is anchored at both ends, so any further output from the child fails the test.
    EXPECT_EXIT(read_capped(path), testing::ExitedWithCode(0),
                "^in readLAN\\(\\)\nsamples untouched\n$");
    // Removed at once instead of at the end of the suite, because of its apparent size of 1 GiB.
    std::remove(path.c_str());
}

TEST(LanStorageDeathTest, WriterReportsMissingStorageBeforeTouchingTheOutput) {
    if (sanitized()) GTEST_SKIP() << "the sanitizer's shadow memory needs an uncapped address space";
    const std::string templ = temp_path("wide-template.lan");
    const FileBytes h = header(1, 1, 1 << 30);
    // A header alone will do: the writer takes nothing else from its template.
    write_file(templ, h);
    const std::string out = temp_path("keep.lan");
    write_file(out, FileBytes{'k', 'e', 'e', 'p'});
    // The message comes twice, once for the separate output and once for the template as its own
    // output. The two files are then compared byte for byte, since a failed write must change
    // neither.
    EXPECT_EXIT(write_capped(templ, out), testing::ExitedWithCode(0),
                "^in save::writeLAN\\(\\)\nin save::writeLAN\\(\\)\ndone\n$");
    EXPECT_EQ(read_file(out), (FileBytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(read_file(templ), h);
}

// The readers' block buffers come from the working storage's one hook: each
// failed allocation is the reader's failure, with nothing stored (and, under
// the sanitizers, nothing left open or allocated).
TEST(LanStorage, EveryFailedBlockBufferIsReportedAndStoresNothing) {
    const int bands = 2, rows = 5, columns = 3;
    FileBytes file = header(bands, rows, columns);
    // The bytes step by 17 from 1 and wrap at 256, so the data byte at index 3 is 17 * 3 + 1 = 52,
    // the value expected below for band 1 of the first pixel.
    for (int i = 0; i < bands * rows * columns; ++i) file.push_back(static_cast<unsigned char>(17 * i + 1));
    const std::string own = temp_path("own.lan");
    write_file(own, file);
    // The same bytes as 16-bit samples: one buffer more, for the words.
    FileBytes wide = file;
    std::memcpy(wide.data(), "HEAD74", 6);
    wide[6] = 2;
    wide[7] = 0;
    put_int32(wide, 16, columns);
    put_int32(wide, 20, rows / 2 + 1);
    wide[8] = 1;
    wide[9] = 0;
    // Three rows of three 2-byte samples take 18 bytes, so this cuts the 158-byte copy down to 146
    // bytes and the file's length agrees with its new header.
    wide.resize(128 + 2 * columns * (rows / 2 + 1), 0);
    const std::string words = temp_path("words.lan");
    write_file(words, wide);

    const int n = bands * rows * columns;
    // Moves the failure one allocation further on each pass. A pass that makes fewer allocations
    // than fail_at never reached the failing one, so it must succeed, and it ends the loop.
    for (failure_test::fail_at = 1;; ++failure_test::fail_at) {
        std::vector<int> samples(n, -7);
        failure_test::allocations = 0;
        vorn::scratch_allocator = failure_test::failing_calloc;
        ConsoleCapture console;
        read_samples(own, samples.data());
        // The ordinary allocator goes back before any check is made, so that nothing outside the
        // call under test runs on the failing one.
        vorn::scratch_allocator = std::calloc;
        if (failure_test::allocations < failure_test::fail_at) {
            EXPECT_EQ(console.errors(), "");
            EXPECT_EQ(samples[1], 52);  // band 1 of the first pixel: the line's fourth byte
            break;
        }
        EXPECT_EQ(console.errors(), "in readLAN()\n");
        EXPECT_EQ(samples, std::vector<int>(n, -7));
    }
    // Pass 1 fails at the first allocation and pass 2 completes with a single one, so the loop
    // stops at 2.
    EXPECT_EQ(failure_test::fail_at, 2);  // the one block buffer

    for (const std::string& path : {own, words}) {
        int reported = 0;
        for (failure_test::fail_at = 1;; ++failure_test::fail_at) {
            // A fresh file object for each pass, opened before the hook is set, so the count
            // covers the allocations of read_array() alone.
            vorn::lan::LanFile lan;
            ASSERT_EQ(lan.open(path.c_str(), true), vorn::lan::Problem::none);
            const int values = static_cast<int>(vorn::lan::sample_count(lan.counts()));
            std::vector<int> out(values, -7);
            failure_test::allocations = 0;
            vorn::scratch_allocator = failure_test::failing_calloc;
            bool threw = false;
            vorn::lan::Problem problem = vorn::lan::Problem::none;
            try {
                // At this level a failed allocation surfaces as std::bad_alloc; readLAN(), tried
                // above, turns it into a console message instead.
                problem = vorn::lan::read_array(lan, out.data(), vorn::WorkHook());
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Placed after the handler so that it runs whether or not read_array() threw.
            vorn::scratch_allocator = std::calloc;
            if (failure_test::allocations < failure_test::fail_at) {
                EXPECT_FALSE(threw);
                EXPECT_EQ(problem, vorn::lan::Problem::none);
                EXPECT_NE(out[0], -7);
                break;
            }
            EXPECT_TRUE(threw) << path << ", allocation " << failure_test::fail_at;
            reported += threw ? 1 : 0;
            EXPECT_EQ(out, std::vector<int>(values, -7));
        }
        // One failing pass for the byte file's block buffer, two for the 16-bit file, which needs
        // a buffer for the words as well.
        EXPECT_EQ(reported, path == own ? 1 : 2) << path;
    }
}

// The R routines, called as R calls them, on sound files and on every way of
// failing, many times over: under the sanitizers a file or buffer left behind
// by an R error, or a store past the result, fails the run.
#include <dirent.h>

#include "r/calls.h"

namespace {

// Bundles a call into one object because R_ToplevelExec hands its callback a single pointer. The
// result is not protected from R's garbage collector: protect it before anything allocates R
// memory.
struct RoutineCall {
    SEXP (*routine)(SEXP, SEXP, SEXP);
    SEXP args[3];
    SEXP result;
};

// The two unnamed parameters give a one-argument routine the signature RoutineCall expects.
SEXP read_lan_routine(SEXP file, SEXP, SEXP) { return vorn_read_lan(file); }
// 8 bits, as the routine wrote before it took `bits`.
SEXP write_lan_routine(SEXP x, SEXP file, SEXP header) { return vorn_write_lan(x, file, header, Rf_ScalarInteger(8)); }

// An R error jumps out of the routine before the assignment, so `result` keeps the value the
// caller put there.
void run_routine(void* data) {
    RoutineCall* call = static_cast<RoutineCall*>(data);
    call->result = call->routine(call->args[0], call->args[1], call->args[2]);
}

// Runs the routine at R's top level; returns the error text, empty on success.
std::string call_routine(RoutineCall& call) {
    ConsoleCapture console;
    const bool ok = R_ToplevelExec(run_routine, &call) == TRUE;
    return ok ? std::string() : std::string(R_curErrorBuf());
}

// Leaves out "." and "..", so an empty directory counts 0; a directory that cannot be opened
// counts 0 as well.
size_t entries_in(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

}  // namespace

TEST(LanRoutines, FailuresRaiseErrorsAndLeaveNothingBehind) {
    const std::string dir = testing::TempDir() + "vorn-lan-routines-" + std::to_string(getpid());
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string good = dir + "/good.lan", cut = dir + "/cut.lan", lying = dir + "/lying.lan",
                      out = dir + "/out.lan";
    // A line is 3 * 70001 = 210003 bytes, so under the one-mebibyte rule 4 lines make a block and
    // the 40 rows need 10. The cut after the first block therefore strikes while rows are still to
    // come.
    FileBytes file = header(3, 40, 70001);
    std::mt19937 rng(11);
    for (int64_t i = 0; i < 3LL * 40 * 70001; ++i) file.push_back(static_cast<unsigned char>(rng()));
    write_file(good, file);
    // 46340 squared is 2147395600, just under INT_MAX, so the counts pass the screening and the
    // refusal must come from the file's length: it holds nothing after the header.
    write_file(lying, header(1, 46340, 46340));
    write_file(out, FileBytes{'k', 'e', 'e', 'p'});

    SEXP good_name = PROTECT(Rf_mkString(good.c_str()));
    SEXP cut_name = PROTECT(Rf_mkString(cut.c_str()));
    SEXP out_name = PROTECT(Rf_mkString(out.c_str()));
    RoutineCall read{read_lan_routine, {good_name, R_NilValue, R_NilValue}, R_NilValue};
    ASSERT_EQ(call_routine(read), "");
    // Protected for the rest of the test, since the loop allocates R strings and uses this array
    // as the image to write.
    SEXP scene = PROTECT(read.result);
    // The array against the file layout, at the corners and a few inner samples.
    const int* s = INTEGER(scene);
    for (int r : {0, 17, 39})
        for (int c : {0, 8, 70000})
            for (int b : {0, 2})
                ASSERT_EQ(s[r + static_cast<int64_t>(c) * 40 + static_cast<int64_t>(b) * 40 * 70001],
                          file[128 + (static_cast<size_t>(r) * 3 + b) * 70001 + c]);

    for (int i = 0; i < 20; ++i) {
        // Read: a missing file, a lying header, a file cut while it is read.
        RoutineCall missing{read_lan_routine, {cut_name, R_NilValue, R_NilValue}, R_NilValue};
        EXPECT_NE(call_routine(missing).find("The file could not be opened."), std::string::npos);
        SEXP lying_name = PROTECT(Rf_mkString(lying.c_str()));
        RoutineCall lie{read_lan_routine, {lying_name, R_NilValue, R_NilValue}, R_NilValue};
        EXPECT_NE(call_routine(lie).find("shorter than its header announces"), std::string::npos);
        // Balances the PROTECT of this pass. The stack is last in, first out, so this releases
        // lying_name and leaves the four outer objects protected.
        UNPROTECT(1);
        // Restores the full file in each pass, because the hook cuts it short during the read and
        // the pass ends by removing it. The next pass needs the name to be missing again.
        write_file(cut, file);
        vorn::lan::test_hooks::truncate_after_blocks = 1;
        RoutineCall truncated{read_lan_routine, {cut_name, R_NilValue, R_NilValue}, R_NilValue};
        EXPECT_NE(call_routine(truncated).find("shorter than its header announces"), std::string::npos);
        std::remove(cut.c_str());

        // Write: failing at the header, at a block and at the close; a bad sample.
        vorn::lan::test_hooks::fail_write_at = 1 + i % 3;
        // The failing write is 1, 2 or 3 in turn, so the 20 passes meet each of the three points
        // several times. The target must keep its old content in each case, which is checked once
        // after the loop.
        RoutineCall full{write_lan_routine, {scene, out_name, good_name}, R_NilValue};
        EXPECT_NE(call_routine(full).find("No space left on device"), std::string::npos);
        // Samples lie in 0 to 255, so adding 256 puts this one out of byte range whatever it was.
        // The change is made in place and taken back below, because the final write compares the
        // whole scene with the file.
        INTEGER(scene)[i] += 256;
        RoutineCall bad{write_lan_routine, {scene, out_name, good_name}, R_NilValue};
        EXPECT_NE(call_routine(bad).find("values range from"), std::string::npos);
        INTEGER(scene)[i] -= 256;
        // Ends the loop at the first pass with a failed check, so that one cause is not reported
        // twenty times.
        if (HasFailure()) break;
    }
    // Switched off here, or the sound write below would run with a simulated failure still set.
    vorn::lan::test_hooks::fail_write_at = 0;
    EXPECT_EQ(read_file(out), (FileBytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(entries_in(dir), 3u);   // good, lying, out: no temporary file

    RoutineCall write{write_lan_routine, {scene, out_name, good_name}, R_NilValue};
    EXPECT_EQ(call_routine(write), "");
    // The routine leaves the complete file under a temporary name for
    // write_lan() to rename, with its sidecar, over the target it names.
    ASSERT_EQ(TYPEOF(write.result), STRSXP);
    EXPECT_EQ(std::string(CHAR(STRING_ELT(write.result, 1))), out);
    EXPECT_EQ(read_file(out), (FileBytes{'k', 'e', 'e', 'p'}));
    // Element 0 is the temporary name and element 1 the target. The target held its old bytes
    // until now; the rename puts the complete file in place in one step.
    ASSERT_EQ(0, std::rename(CHAR(STRING_ELT(write.result, 0)), out.c_str()));
    EXPECT_TRUE(read_file(out) == FileBytes(file.begin(), file.end()));
    UNPROTECT(4);
    for (const char* f : {"good.lan", "cut.lan", "lying.lan", "out.lan"}) std::remove((dir + "/" + f).c_str());
    // Removes an empty directory and nothing else, which is why the files go first. The directory
    // is not on the temp_files list.
    rmdir(dir.c_str());
}

namespace {

// A pipe without a partner: opening it to read or write would wait for one.
std::string lonely_pipe() {
    const std::string path = temp_path("pipe.lan");
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
    return path;
}

}  // namespace

TEST(LanPaths, PipesAreRefusedWithoutWaitingAndDevicesAsTheTargetsSay) {
    const std::string pipe = lonely_pipe();
    // A non-null pointer that is never followed: it lets the next check show that a refused open
    // sets the file pointer to null instead of leaving it alone.
    std::FILE* f = reinterpret_cast<std::FILE*>(1);
    EXPECT_EQ(vorn::lan::open_regular(pipe.c_str(), false, &f), vorn::lan::Problem::not_regular);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(vorn::lan::open_regular(pipe.c_str(), true, &f), vorn::lan::Problem::not_regular);
    EXPECT_EQ(vorn::lan::open_regular("/dev/zero", false, &f), vorn::lan::Problem::not_regular);
    vorn::lan::LanFile in;
    EXPECT_EQ(in.open(pipe.c_str(), true), vorn::lan::Problem::not_regular);
    EXPECT_FALSE(in.header_read());

    // A pipe is refused under both settings. The setting matters for devices: /dev/null below is
    // refused as regular_only and accepted as devices_in_place.
    for (auto targets : {vorn::lan::Targets::regular_only, vorn::lan::Targets::devices_in_place}) {
        vorn::lan::LanOutput out;
        EXPECT_EQ(out.open(pipe.c_str(), targets), vorn::lan::Problem::not_regular);
    }
    vorn::lan::LanOutput device;
    EXPECT_EQ(device.open("/dev/null", vorn::lan::Targets::regular_only), vorn::lan::Problem::not_regular);
    ASSERT_EQ(device.open("/dev/null", vorn::lan::Targets::devices_in_place), vorn::lan::Problem::none);
    EXPECT_FALSE(device.regular_file());
    // Committing a device succeeds too, so a caller need not treat it apart from a regular file.
    EXPECT_EQ(device.commit(), vorn::lan::Problem::none);

    // The contract's entry points: a pipe is a file that cannot be opened.
    const FileBytes template_bytes = [] {
        FileBytes b = header(1, 1, 2);
        b.push_back(4);
        b.push_back(5);
        return b;
    }();
    const std::string templ = temp_path("template.lan");
    write_file(templ, template_bytes);
    int samples[2] = {-7, -7};
    ConsoleCapture console;
    read_samples(pipe, samples);
    write_samples(templ, pipe, samples);
    write_samples(pipe, temp_path("none.lan"), samples);
    // One message source per call, in order: the pipe as input, as output and as template. No
    // separate wording for pipes appears at this level.
    EXPECT_EQ(console.errors(), "The file could not be opened.\nin lan::readLAN()\nin lan::writeLAN()\nin save::writeLAN()\n");
    EXPECT_EQ(samples[0], -7);
    struct stat st;
    ASSERT_EQ(0, stat(pipe.c_str(), &st));
    // The path must still be a pipe: a writer that renamed a finished file over it would have left
    // a regular file there.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(LanPaths, AnOutputLeftUnplacedIsCompleteBesideItsTarget) {
    const std::string target = temp_path("unplaced.lan");
    write_file(target, FileBytes{'o', 'l', 'd'});
    const FileBytes h = header(1, 1, 2);
    unsigned char buffer[2];
    const int values[2] = {9, 250};
    // A callback that fills one block from the caller's data pointer. It can ignore its two int
    // arguments because the scene is a single line of two bytes and is asked for as one block.
    struct Source {
        static bool fill(void* data, int, int, unsigned char* out) {
            const int* v = static_cast<const int*>(data);
            out[0] = static_cast<unsigned char>(v[0]);
            out[1] = static_cast<unsigned char>(v[1]);
            return true;
        }
    };
    vorn::lan::LanOutput out;
    // The library's writer, not the test helper of the same name. The buffer holds one line of 2
    // bytes, matching 1 band and 2 columns. With false as the last argument the finished file
    // stays under its temporary name.
    ASSERT_EQ(vorn::lan::write_file(out, target.c_str(), h.data(), vorn::lan::Counts{1, 2, 1}, buffer, 1,
                                    vorn::lan::LineSource{Source::fill, const_cast<int*>(values)},
                                    vorn::WorkHook{}, vorn::lan::Pack::bits8,
                                    vorn::lan::Targets::regular_only, false),
              vorn::lan::Problem::none);
    const std::string temp = out.temp_name();
    // The file outlives the output object, as the end of the test shows, so it is listed here for
    // removal.
    temp_files.push_back(temp);
    EXPECT_EQ(out.target_name(), target);
    EXPECT_EQ(read_file(target), (FileBytes{'o', 'l', 'd'}));
    FileBytes want = h;
    want.push_back(9);
    want.push_back(250);
    EXPECT_EQ(read_file(temp), want);
    out.discard();   // nothing of the caller's is removed
    EXPECT_TRUE(exists(temp));
}

namespace {

// `first` counts from 0 while the messages count from 1: first = 1 with n = INT_MAX is reported as
// rows 2 to 2147483648.
SEXP read_rows_routine(SEXP file, SEXP first, SEXP n) { return vorn_lan_read_rows(file, first, n); }

// Rows [first, first + n) from row `skip` of `x`, with first = skip = n.
SEXP write_rows_routine(SEXP file, SEXP x, SEXP at) { return vorn_lan_write_rows(file, at, x, at, at); }

SEXP write_with_header(SEXP x, SEXP file, SEXP header) { return vorn_write_lan(x, file, header, Rf_ScalarInteger(0)); }

}  // namespace

// Counts at the int limit must give the same refusal as any other out of
// range, in arithmetic that cannot overflow (the sanitizer build checks it).
TEST(LanRoutines, RangesAtTheIntLimitAreRefusedWithoutOverflow) {
    const std::string path = temp_path("rows.lan");
    FileBytes file = header(1, 3, 2);
    for (unsigned char v : {1, 2, 3, 4, 5, 6}) file.push_back(v);
    write_file(path, file);
    SEXP name = PROTECT(Rf_mkString(path.c_str()));
    SEXP big = PROTECT(Rf_ScalarInteger(INT_MAX));
    SEXP one = PROTECT(Rf_ScalarInteger(1));
    SEXP x = PROTECT(Rf_allocMatrix(INTSXP, 3, 2));
    for (int i = 0; i < 6; ++i) INTEGER(x)[i] = i;

    // The last row is first + n = 2147483647 + 1, which an int cannot hold, so the number in the
    // message shows that the sum was made in a wider type.
    RoutineCall past_end{read_rows_routine, {name, big, one}, R_NilValue};
    EXPECT_NE(call_routine(past_end).find("rows 2147483648 to 2147483648 are not all in the file's 3 rows"),
              std::string::npos);
    RoutineCall too_many{read_rows_routine, {name, one, big}, R_NilValue};
    EXPECT_NE(call_routine(too_many).find("rows 2 to 2147483648 are not all"), std::string::npos);
    // One value serves as first, skip and n. In `x` the rows run from skip + 1 = 2147483648 to
    // skip + n = 4294967294, a number that needs 32 unsigned bits.
    RoutineCall write{write_rows_routine, {name, x, big}, R_NilValue};
    EXPECT_NE(call_routine(write).find("rows 2147483648 to 4294967294 are not all in `x`'s 3 rows."),
              std::string::npos);
    // A refused write must leave the file unchanged byte for byte.
    EXPECT_EQ(read_file(path), file);

    // A header that announces 7 x 256 x 256 for a single sample.
    FileBytes lying = header(7, 256, 256);
    // The header is passed as 128 raw bytes here, where the earlier test passes the name of a file
    // to take it from.
    SEXP raw_header = PROTECT(Rf_allocVector(RAWSXP, 128));
    std::memcpy(RAW(raw_header), lying.data(), 128);
    const std::string out = temp_path("lying-out.lan");
    SEXP out_name = PROTECT(Rf_mkString(out.c_str()));
    SEXP sample = PROTECT(Rf_allocMatrix(INTSXP, 1, 1));
    INTEGER(sample)[0] = 1;
    // The header announces 7 * 256 * 256 = 458752 samples and the matrix holds one, so sizing the
    // output by the header would read far past it. The call must be refused before the output
    // exists.
    RoutineCall mismatch{write_with_header, {sample, out_name, raw_header}, R_NilValue};
    EXPECT_NE(call_routine(mismatch).find("but the header announces 256 rows, 256 columns and 7 bands"),
              std::string::npos);
    EXPECT_FALSE(exists(out));
    // Matches the seven PROTECT calls of this test: four for the row ranges and three for the
    // header mismatch.
    UNPROTECT(7);
}
