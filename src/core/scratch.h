// Working storage, all of it drawn from one allocation hook (calloc unless
// a test makes it fail), in three forms:
//
// - Scratch: the zero-filled blocks of a call, all released when the holder
//   goes, however the call ends (a work hook may throw). A block that cannot
//   be had comes back as nullptr: callers take everything they need before
//   they write anything, so that a failure leaves their result as it was.
// - Pooled blocks (pooled_array()), which the window operators take and give
//   back. A tiled job runs the operators on blocks of one size, tile after
//   tile, and each call's scratch given back to the system comes back as
//   fresh pages that the kernel must clear and map: on a tiled median that
//   cost more than the median. While a BufferPool is active in a thread, the
//   blocks taken and given back, Scratch's included, come from it and stay
//   in it; with none, they come from the hook and go back to the system.
// - KeptArray: a block that outlives the calls using it (a tiled job's line
//   buffers).
#ifndef VORN_CORE_SCRATCH_H
#define VORN_CORE_SCRATCH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace vorn {

// calloc's shape.
using Allocator = void* (*)(std::size_t count, std::size_t size);

// Where every block of working storage comes from, the pool's too:
// std::calloc; the failure tests point it at an allocator that fails. While
// it is std::calloc, blocks that are written before they are read come from
// malloc instead, which spares them a pass of zeros. Blocks are freed with
// std::free.
extern Allocator scratch_allocator;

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
    // Blocks taken and not given back.
    std::size_t in_use() const;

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

// From the active pool, or from the hook; calloc's contract for
// pooled_calloc (nullptr on overflow or no memory). pooled_free takes either.
void* pooled_malloc(std::size_t bytes);
void* pooled_calloc(std::size_t count, std::size_t size);
void pooled_free(void* p);
bool pool_active();

struct PooledFree {
    void operator()(void* p) const { pooled_free(p); }
};
template <class T>
using Pooled = std::unique_ptr<T[], PooledFree>;
using PooledDoubles = Pooled<double>;

// n elements, uninitialised or zero-filled; std::bad_alloc when they cannot
// be had. malloc's alignment: enough for two-double lanes, not four.
template <class T>
Pooled<T> pooled_array(std::size_t n, bool zeroed = false) {
    static_assert(std::is_trivial<T>::value && alignof(T) <= alignof(std::max_align_t), "plain storage only");
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (n == 0) n = 1;  // a valid block for an empty image too, whatever malloc(0) gives
    void* p = zeroed ? pooled_calloc(n, sizeof(T)) : pooled_malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return Pooled<T>(static_cast<T*>(p));
}

inline PooledDoubles pooled_doubles(std::size_t n) { return pooled_array<double>(n); }

// Working storage that outlives the calls which use it, as a tiled job's
// line buffers do from one tile to the next: one block from the hook (no
// pool's), grown as a std::vector grows, the new elements zero-filled and the
// old ones kept. std::bad_alloc when it cannot grow, and then it is as it was.
template <class T>
class KeptArray {
    static_assert(std::is_trivial<T>::value && alignof(T) <= alignof(std::max_align_t), "plain storage only");

public:
    KeptArray() = default;
    KeptArray(const KeptArray&) = delete;
    KeptArray& operator=(const KeptArray&) = delete;
    ~KeptArray() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }

    void resize(std::size_t n) {
        if (n > capacity_) {
            // As vector's: at least twice what it holds.
            const std::size_t capacity = std::max(n, 2 * size_);
            T* grown = static_cast<T*>(scratch_allocator(capacity, sizeof(T)));
            if (grown == nullptr) throw std::bad_alloc();
            if (size_ > 0) std::memcpy(grown, data_, size_ * sizeof(T));
            std::free(data_);
            data_ = grown;
            capacity_ = capacity;
        } else if (n > size_) {
            std::memset(data_ + size_, 0, (n - size_) * sizeof(T));
        }
        size_ = n;
    }

    // Frees the block.
    void release() {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

class Scratch {
public:
    // Blocks from `allocate` when given (a test's), else from the hook
    // through the active pool.
    explicit Scratch(Allocator allocate = nullptr) : allocate_(allocate) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();

    // count zero-filled elements (at least one, so that an empty image still
    // gets a valid pointer), or nullptr.
    template <class T>
    T* take(std::int64_t count) {
        return static_cast<T*>(take_bytes(count, sizeof(T)));
    }

    // An array of `count` rows of `length` zero-filled doubles: the array,
    // then each row in turn, stopping at the first that cannot be had
    // (nullptr then; whatever was taken is still released).
    double** take_rows(int count, int length);

    // Gives a block back before the holder goes.
    void release(void* block);

private:
    // Marked as an allocation, as calloc is: the compiler then knows that
    // blocks never overlap one another (copies between them become memcpy).
#if defined(__GNUC__)
    __attribute__((malloc))
#endif
    void* take_bytes(std::int64_t count, std::size_t size);
    void* allocate(std::size_t count, std::size_t size);

    struct Block {
        void* data;
        int rows;  // > 0: an array of that many rows, each its own block
    };
    static const int kBlocks = 8;
    Allocator allocate_;
    Block blocks_[kBlocks] = {};
    int used_ = 0;
};

}  // namespace vorn

#endif
