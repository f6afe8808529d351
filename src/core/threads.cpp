#include "core/threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define VORN_HAS_ATFORK 1
#endif

namespace vorn {

namespace {

// Written on the main thread only, between calls; read by the kernels.
int requested = 1;
std::atomic<bool> forked{false};

#ifdef VORN_HAS_ATFORK
void in_child() { forked.store(true); }

// Registered once, when the library is loaded.
const bool fork_watch = [] {
    pthread_atfork(nullptr, nullptr, in_child);
    return true;
}();
#endif

}  // namespace

bool threads_available() {
#ifdef _OPENMP
    return true;
#else
    return false;
#endif
}

int requested_threads() { return requested; }

int thread_count() {
    if (!threads_available() || forked.load(std::memory_order_relaxed)) return 1;
    return requested;
}

void set_thread_count(int n) { requested = std::min(std::max(n, 1), kMostThreads); }

bool on_calling_thread() {
#ifdef _OPENMP
    return omp_get_thread_num() == 0;
#else
    return true;
#endif
}

int thread_slot() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

void run_blocks(std::int64_t count, BlockWork work, void* data, const WorkHook& tick) {
    if (count <= 0) return;
    int threads = thread_count();
#ifdef _OPENMP
    if (omp_in_parallel()) threads = 1;
#endif
    const std::int64_t wave = kBlocksPerWave * threads;
    for (std::int64_t begin = 0; begin < count; begin += wave) {
        if (begin > 0) tick();
        const std::int64_t end = std::min(count, begin + wave);
        if (threads == 1 || end - begin == 1) {
            // In block order: the first failure is the first in block order.
            for (std::int64_t b = begin; b < end; ++b) work(data, b);
            continue;
        }
#ifdef _OPENMP
        std::atomic<bool> failed{false};
        std::int64_t first_failed = end;
        std::exception_ptr failure;
        std::mutex guard;
        const int team = static_cast<int>(std::min<std::int64_t>(threads, end - begin));
        // OpenMP's dynamic teams: no more threads than the processors that
        // are not busy already (libgomp: online minus the load average).
        // Threads beyond them spin at the barrier against the ones holding
        // blocks, which made a call on every core of a loaded machine several
        // times slower than on one. The blocks, not the team, fix the result.
        const int dynamic = omp_get_dynamic();
        omp_set_dynamic(1);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
        for (std::int64_t b = begin; b < end; ++b) {
            if (failed.load(std::memory_order_relaxed)) continue;
            try {
                work(data, b);
            } catch (...) {
                std::lock_guard<std::mutex> lock(guard);
                if (b < first_failed) {
                    first_failed = b;
                    failure = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        }
        omp_set_dynamic(dynamic);
        if (failure) std::rethrow_exception(failure);
#endif
    }
}

}  // namespace vorn
