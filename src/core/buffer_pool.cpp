/*
 * Hands out malloc blocks and keeps them for reuse. A thread-local pointer, set by PoolScope,
 * decides whether a request goes to a BufferPool or straight to the C library. pooled_free offers
 * a block to the active pool first and frees it itself when the pool does not own it, so a pooled
 * block must go back while its own pool is active in the same thread.
 */
#include "core/buffer_pool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vorn {

namespace {

thread_local BufferPool* active = nullptr;

// Enough for every block one chain of operators holds at once.
const std::size_t kMostBlocks = 24;

}  // namespace

void* BufferPool::take(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    // The smallest free block that holds it, unless it is much larger.
    Block* best = nullptr;
    for (Block& b : blocks_) {
        // The slack is limited to a quarter of the request: for 1000 bytes a free block of 1250
        // will do, one of 1251 will not. Testing the size first keeps the unsigned subtraction
        // from wrapping.
        if (!b.used && b.bytes >= bytes && b.bytes - bytes <= bytes / 4 && (best == nullptr || b.bytes < best->bytes)) {
            best = &b;
        }
    }
    if (best != nullptr) {
        best->used = true;
        return best->data;
    }
    if (blocks_.size() >= kMostBlocks) {
        // Full: a free block goes to make room; with none free the block
        // is the caller's alone.
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (!blocks_[i].used) {
                std::free(blocks_[i].data);
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (blocks_.size() >= kMostBlocks) return std::malloc(bytes);
    }
    void* p = std::malloc(bytes);
    if (p == nullptr) return nullptr;
    try {
        blocks_.push_back(Block{p, bytes, true});
    } catch (const std::bad_alloc&) {
        return p;  // unpooled: pooled_free frees it
    }
    return p;
}

bool BufferPool::give(void* p) {
    for (Block& b : blocks_) {
        if (b.data == p && b.used) {
            b.used = false;
            return true;
        }
    }
    return false;
}

void BufferPool::release() {
    for (Block& b : blocks_) std::free(b.data);
    blocks_.clear();
    blocks_.shrink_to_fit();
}

// Remembering the outer pool lets scopes nest, provided they end in reverse order.
PoolScope::PoolScope(BufferPool& pool) : previous_(active) { active = &pool; }

PoolScope::~PoolScope() { active = previous_; }

bool pool_active() { return active != nullptr; }

void* pooled_malloc(std::size_t bytes) { return active != nullptr ? active->take(bytes) : std::malloc(bytes); }

void* pooled_calloc(std::size_t count, std::size_t size) {
    if (active == nullptr) return std::calloc(count, size);
    // Checked here because take sees only the product, which could wrap to a small size.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* p = active->take(count * size);
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
}

void pooled_free(void* p) {
    if (p == nullptr) return;
    if (active != nullptr && active->give(p)) return;
    std::free(p);
}

PooledDoubles pooled_doubles(std::size_t n) {
    if (n > SIZE_MAX / sizeof(double)) throw std::bad_alloc();
    void* p = pooled_malloc(n * sizeof(double));
    if (p == nullptr) throw std::bad_alloc();
    return PooledDoubles(static_cast<double*>(p));
}

}  // namespace vorn
