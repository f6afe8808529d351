// Writing LAN files: the template's 128 header bytes unchanged, then the
// samples in the file's band-interleaved-by-line order, each as its low-order
// 8 bits.
//
// The template is read and screened, and the working storage (a block of
// lines of the file, as for reading) taken, before the output is opened.
// The output is written under a temporary name beside its target and renamed
// over it only once the last byte and the close succeeded, so the template
// may be the output itself, and a failure at any point (a full disk) leaves
// an existing file as it was, with no temporary file left behind.
#include "lan/lan_output.h"

#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorn::lan {

namespace {

bool copy_path(char* to, size_t capacity, const char* from) {
    const size_t n = std::strlen(from);
    if (n + 1 > capacity) return false;
    std::memcpy(to, from, n + 1);
    return true;
}

// `<folder>/.<name>.XXXXXX` beside `target`, for mkstemp.
bool temp_name_for(const char* target, char* temp, size_t capacity) {
    const char* slash = std::strrchr(target, '/');
#ifdef _WIN32
    const char* backslash = std::strrchr(target, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
#endif
    const int folder = slash == nullptr ? 0 : static_cast<int>(slash - target + 1);
    const int n = std::snprintf(temp, capacity, "%.*s.%s.XXXXXX", folder, target, target + folder);
    return n > 0 && static_cast<size_t>(n) < capacity;
}

}  // namespace

bool LanOutput::fail_now() {
    if (test_hooks::fail_write_at > 0 && --test_hooks::fail_write_at == 0) {
        errno_ = ENOSPC;
        return true;
    }
    return false;
}

Problem LanOutput::open(const char* target, Targets targets) {
    discard();
    errno_ = 0;
    regular_ = false;
    kept_[0] = '\0';
    if (!copy_path(target_, sizeof target_, target)) {
        errno_ = ENAMETOOLONG;
        return Problem::cannot_open;
    }
    const bool devices = targets == Targets::devices_in_place;
#ifdef _WIN32
    struct _stat64 st;
    const bool in_place = _stat64(target_, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
    if (in_place && (!devices || (st.st_mode & _S_IFMT) != _S_IFCHR)) return Problem::not_regular;
    if (!in_place && !(temp_name_for(target_, temp_, sizeof temp_) &&
                       _mktemp_s(temp_, std::strlen(temp_) + 1) == 0)) {
        temp_[0] = '\0';
        errno_ = EEXIST;
        return Problem::cannot_open;
    }
    if (in_place) temp_[0] = '\0';
    file_ = std::fopen(in_place ? target_ : temp_, "wb");
    if (file_ == nullptr) {
        errno_ = errno;
        temp_[0] = '\0';
        return Problem::cannot_open;
    }
    regular_ = !in_place;
    return Problem::none;
#else
    // A link is followed, as opening the target for writing would: the file
    // it names is replaced, not the link. Where the link names no path that
    // leads back to the same file (/proc/self/fd/N), and for a device that
    // `targets` allows, the target is written in place.
    struct stat st;
    const bool exists = stat(target_, &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !(devices && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))) {
        return Problem::not_regular;
    }
    bool in_place = exists && !S_ISREG(st.st_mode);
    struct stat link;
    if (!in_place && exists && lstat(target_, &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        struct stat named;
        in_place = realpath(target, resolved) == nullptr || stat(resolved, &named) != 0 ||
                   named.st_dev != st.st_dev || named.st_ino != st.st_ino ||
                   !copy_path(target_, sizeof target_, resolved);
    }
    if (in_place) {
        // As "wb" would, but without waiting: a pipe put in the target's
        // place since it was looked at fails to open without a reader, and
        // is found by the descriptor with one.
        const int fd = ::open(target_, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            errno_ = errno;
            return Problem::cannot_open;
        }
        struct stat opened;
        const bool ok = fstat(fd, &opened) == 0 &&
                        (S_ISREG(opened.st_mode) ||
                         (devices && (S_ISCHR(opened.st_mode) || S_ISBLK(opened.st_mode))));
        const int status = ok ? fcntl(fd, F_GETFL) : -1;
        if (ok && status != -1 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != -1) file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            errno_ = ok ? errno : 0;
            ::close(fd);
            return ok ? Problem::cannot_open : Problem::not_regular;
        }
        // A link that could not be followed may still lead to a regular file.
        regular_ = S_ISREG(opened.st_mode);
        return Problem::none;
    }
    if (!temp_name_for(target_, temp_, sizeof temp_)) {
        temp_[0] = '\0';
        errno_ = ENAMETOOLONG;
        return Problem::cannot_open;
    }
    const int fd = mkstemp(temp_);
    if (fd < 0) {
        errno_ = errno;
        temp_[0] = '\0';
        return Problem::cannot_open;
    }
    // mkstemp makes the file private; the result gets the permissions that
    // the file it replaces had, or those of a file created anew.
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        errno_ = errno;
        ::close(fd);
        discard();
        return Problem::cannot_open;
    }
    regular_ = true;
    return Problem::none;
#endif
}

Problem LanOutput::write(const void* data, size_t size, size_t count) {
    if (fail_now()) return Problem::cannot_write;
    if (std::fwrite(data, size, count, file_) != count) {
        errno_ = errno;
        return Problem::cannot_write;
    }
    return Problem::none;
}

Problem LanOutput::commit(bool place) {
    // Buffered bytes reach the file only at the close, so a full disk often
    // shows itself there alone.
    const bool injected = fail_now();
    std::FILE* f = file_;
    file_ = nullptr;
    const bool closed = std::fclose(f) == 0;
    if (!closed && !injected) errno_ = errno;
    if (injected || !closed) {
        discard();
        return Problem::cannot_write;
    }
    if (temp_[0] == '\0') return Problem::none;
    if (!place) {
        std::memcpy(kept_, temp_, sizeof kept_);
        temp_[0] = '\0';
        return Problem::none;
    }
#ifdef _WIN32
    const bool moved = MoveFileExA(temp_, target_, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    const bool moved = std::rename(temp_, target_) == 0;
#endif
    if (!moved) {
        errno_ = errno;
        discard();
        return Problem::cannot_write;
    }
    temp_[0] = '\0';
    return Problem::none;
}

void LanOutput::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (temp_[0] != '\0') std::remove(temp_);
    temp_[0] = '\0';
}

Problem write_file(LanOutput& out, const char* target, const unsigned char* header,
                   const Counts& counts, unsigned char* buffer, int block, const LineSource& source,
                   const WorkHook& hook, Pack pack, Targets targets, bool place) {
    Problem problem = out.open(target, targets);
    if (problem != Problem::none) return problem;
    problem = out.write(header, 1, kHeaderBytes);
    const size_t line = static_cast<size_t>(line_bytes(counts, pack));
    for (int r = 0; problem == Problem::none && sample_count(counts) > 0 && r < counts.rows; r += block) {
        const int lines = std::min(block, counts.rows - r);
        if (!source.fill(source.data, r, lines, buffer)) {
            problem = Problem::bad_sample;
            break;
        }
        problem = out.write(buffer, line, static_cast<size_t>(lines));
        hook();
    }
    if (problem == Problem::none) return out.commit(place);
    out.discard();
    return problem;
}

namespace {

bool seek_to(std::FILE* f, int64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool injected_write_failure(int& error_number) {
    if (test_hooks::fail_write_at > 0 && --test_hooks::fail_write_at == 0) {
        error_number = ENOSPC;
        return true;
    }
    return false;
}

}  // namespace

Problem create_sized(const char* target, const unsigned char* header, char* temp, size_t capacity,
                     int& error_number) {
    error_number = 0;
    temp[0] = '\0';
    const Layout layout = declared_layout(header);
    if (!layout.known) return Problem::unknown_pack;
    if (check_counts(layout.counts) != CountCheck::ok) return Problem::too_many_samples;
    const int64_t bytes = kHeaderBytes + line_bytes(layout.counts, layout.pack) * layout.counts.rows;
    if (!temp_name_for(target, temp, capacity)) {
        temp[0] = '\0';
        error_number = ENAMETOOLONG;
        return Problem::cannot_open;
    }
#ifdef _WIN32
    if (_mktemp_s(temp, std::strlen(temp) + 1) != 0) {
        temp[0] = '\0';
        error_number = EEXIST;
        return Problem::cannot_open;
    }
    std::FILE* f = std::fopen(temp, "wb");
    if (f == nullptr) {
        error_number = errno;
        temp[0] = '\0';
        return Problem::cannot_open;
    }
#else
    const int fd = mkstemp(temp);
    if (fd < 0) {
        error_number = errno;
        temp[0] = '\0';
        return Problem::cannot_open;
    }
    // mkstemp makes the file private; the result is to be an ordinary new file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        error_number = errno;
        ::close(fd);
        std::remove(temp);
        temp[0] = '\0';
        return Problem::cannot_open;
    }
#endif
    // The last byte written gives the file its full length; the lines before
    // it read as zeros until their block arrives.
    const unsigned char zero = 0;
    bool ok = !injected_write_failure(error_number) &&
              std::fwrite(header, 1, kHeaderBytes, f) == static_cast<size_t>(kHeaderBytes);
    if (ok && bytes > kHeaderBytes) ok = seek_to(f, bytes - 1) && std::fwrite(&zero, 1, 1, f) == 1;
    if (!ok && error_number == 0) error_number = errno;
    const bool closed = std::fclose(f) == 0;
    if (ok && !closed) error_number = errno;
    if (!ok || !closed) {
        std::remove(temp);
        temp[0] = '\0';
        return Problem::cannot_write;
    }
    return Problem::none;
}

Problem write_rows(const char* path, const Counts& counts, Pack pack, int first, int lines,
                   unsigned char* buffer, int block, const LineSource& source, const WorkHook& hook,
                   int& error_number) {
    error_number = 0;
    if (first < 0 || lines < 0 || static_cast<int64_t>(first) + lines > counts.rows) {
        return Problem::too_many_samples;
    }
    if (static_cast<int64_t>(lines) * line_bytes(counts) == 0) return Problem::none;
    // "r+b": the file keeps its length and every other writer's lines.
    // Held so that a hook that throws (an interrupt) still closes it.
    std::FILE* opened = nullptr;
    const Problem opening = open_regular(path, true, &opened);
    if (opening != Problem::none) {
        error_number = opening == Problem::cannot_open ? errno : 0;
        return opening;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> held(opened, std::fclose);
    std::FILE* f = held.get();
    const size_t line = static_cast<size_t>(line_bytes(counts, pack));
    Problem problem = Problem::none;
    if (!seek_to(f, kHeaderBytes + static_cast<int64_t>(line) * first)) {
        error_number = errno;
        problem = Problem::cannot_write;
    }
    for (int r = 0; problem == Problem::none && r < lines; r += block) {
        const int n = std::min(block, lines - r);
        if (!source.fill(source.data, r, n, buffer)) {
            problem = Problem::bad_sample;
            break;
        }
        if (injected_write_failure(error_number) || std::fwrite(buffer, line, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
            if (error_number == 0) error_number = errno;
            problem = Problem::cannot_write;
        }
        hook();
    }
    // Buffered bytes reach the file only at the close.
    if (std::fclose(held.release()) != 0 && problem == Problem::none) {
        error_number = errno;
        problem = Problem::cannot_write;
    }
    return problem;
}

}  // namespace vorn::lan
