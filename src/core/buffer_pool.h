// Working blocks kept for the next call. A tiled job runs the operators on
// blocks of one size, tile after tile, and each call's scratch given back
// to the system comes back as fresh pages that the kernel must clear and
// map: on a tiled median that cost more than the median. While a pool is
// active in a thread, the blocks the operators take and give back come
// from it and stay in it; with none, they are plain malloc and free.
#ifndef VORN_CORE_BUFFER_POOL_H
#define VORN_CORE_BUFFER_POOL_H

#include <cstddef>
#include <memory>
#include <vector>

namespace vorn {

class BufferPool {
public:
    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;
    ~BufferPool() { release(); }

    // A block of at least `bytes` (uninitialised), or nullptr.
    void* take(std::size_t bytes);
    // False when `p` is none of the pool's blocks in use.
    bool give(void* p);
    // Frees every block; none may be in use.
    void release();

private:
    struct Block {
        void* data;
        std::size_t bytes;
        bool used;
    };
    std::vector<Block> blocks_;
};

// Makes `pool` the thread's active pool while it lives.
class PoolScope {
public:
    explicit PoolScope(BufferPool& pool);
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;
    ~PoolScope();

private:
    BufferPool* previous_;
};

// From the active pool, or malloc; calloc's contract for pooled_calloc
// (nullptr on overflow or no memory). pooled_free takes either.
void* pooled_malloc(std::size_t bytes);
void* pooled_calloc(std::size_t count, std::size_t size);
void pooled_free(void* p);
bool pool_active();

struct PooledFree {
    void operator()(double* p) const { pooled_free(p); }
};
using PooledDoubles = std::unique_ptr<double[], PooledFree>;

// n doubles, uninitialised; std::bad_alloc when they cannot be had.
PooledDoubles pooled_doubles(std::size_t n);

}  // namespace vorn

#endif
