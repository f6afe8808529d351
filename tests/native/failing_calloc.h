// The failure tests' allocation hook (for vorn::scratch_allocator): fails
// the fail_at-th allocation since `allocations` was last set to 0 (counting
// from 1), and counts them, so that a test can fail each in turn. The count
// is atomic: blocks on several threads allocate at once.
#ifndef VORN_TESTS_FAILING_CALLOC_H
#define VORN_TESTS_FAILING_CALLOC_H

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace failure_test {

inline std::atomic<int> allocations{0};
inline int fail_at = 0;

inline void* failing_calloc(std::size_t count, std::size_t size) {
    if (++allocations == fail_at) return nullptr;
    return std::calloc(count, size);
}

}  // namespace failure_test

#endif
