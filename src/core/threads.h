// The library's threads: how many the kernels may use, and the one way they
// use them, parallel_blocks().
//
// A kernel cuts its work into blocks whose bounds it fixes from the image
// alone, never from the number of threads, and computes each block as it
// would on one thread: the result is then the same bits for any count. The
// count is a plain global that R sets on the main thread (vorn_threads());
// worker threads never call R. Without OpenMP (a compiler whose flag is
// empty) every block runs on the calling thread.
#ifndef VORN_CORE_THREADS_H
#define VORN_CORE_THREADS_H

#include <cstdint>

#include "core/work_hook.h"

namespace vorn {

// The threads the kernels use: the count last set, 1 until one is, and 1
// in a build without OpenMP or in a process forked from this one (OpenMP's
// threads do not survive a fork: a child that started them could hang).
int thread_count();

// The count asked for, whether or not this build or process can use it.
int requested_threads();

// Sets the count (at least 1; larger values are capped at kMostThreads).
void set_thread_count(int n);

// Sets the count for a scope and puts the count asked for before back.
class ScopedThreadCount {
public:
    explicit ScopedThreadCount(int n) : before_(requested_threads()) { set_thread_count(n); }
    ~ScopedThreadCount() { set_thread_count(before_); }
    ScopedThreadCount(const ScopedThreadCount&) = delete;
    ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

private:
    int before_;
};

// Whether this build runs blocks on threads at all.
bool threads_available();

constexpr int kMostThreads = 1024;

// Blocks run between two calls of the caller's tick, for each thread: each
// wave ends at a barrier, so waves are long; a block on the calling thread
// may tick the caller's hook itself (on_calling_thread()).
constexpr std::int64_t kBlocksPerWave = 32;

using BlockWork = void (*)(void* data, std::int64_t block);

// work(data, b) for b = 0 .. count - 1, on up to thread_count() threads
// (fewer where the machine's processors are busy), in
// waves of kBlocksPerWave blocks for each thread; between waves the calling
// thread calls tick(), which may throw (R's interrupt). An exception in a
// block is caught in its thread and the blocks not yet started are skipped;
// after the wave the exception of the first failed block, in block order,
// is thrown again on the calling thread. Called from inside a parallel
// region, the blocks run on the calling thread.
void run_blocks(std::int64_t count, BlockWork work, void* data, const WorkHook& tick);

// True in a block that runs on the thread which called run_blocks() (and
// outside any block): a block may then call the caller's own hooks, R's
// interrupt check among them, which no other thread may.
bool on_calling_thread();

// In a block, the index of its thread in the team (0 on the calling thread
// and outside any block), below thread_count(): a block may keep buffers of
// its thread's own there.
int thread_slot();

// The same for any callable `work(std::int64_t block)`.
template <class Work>
void parallel_blocks(std::int64_t count, Work&& work, const WorkHook& tick = {}) {
    run_blocks(
        count, [](void* data, std::int64_t block) { (*static_cast<Work*>(data))(block); },
        const_cast<void*>(static_cast<const void*>(&work)), tick);
}

}  // namespace vorn

#endif
