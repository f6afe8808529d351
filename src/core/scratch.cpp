#include "core/scratch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vorn {

Allocator scratch_allocator = std::calloc;

namespace {

thread_local BufferPool* active = nullptr;

// Enough for every block one chain of operators holds at once.
const std::size_t kMostBlocks = 24;

// A fresh block of `bytes`, uninitialised, from the hook.
void* draw(std::size_t bytes) {
    return scratch_allocator == std::calloc ? std::malloc(bytes) : scratch_allocator(bytes, 1);
}

// Blocks of the hook may come from the active pool; pooled_free gives
// those back and frees the others.
void free_block(void* data, int rows) {
    if (rows > 0) {
        double** row = static_cast<double**>(data);
        for (int i = 0; i < rows; ++i) pooled_free(row[i]);
    }
    pooled_free(data);
}

}  // namespace

void* BufferPool::take(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    // The smallest free block that holds it, unless it is much larger.
    Block* best = nullptr;
    for (Block& b : blocks_) {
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
        if (blocks_.size() >= kMostBlocks) return draw(bytes);
    }
    void* p = draw(bytes);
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

std::size_t BufferPool::in_use() const {
    std::size_t n = 0;
    for (const Block& b : blocks_) n += b.used ? 1 : 0;
    return n;
}

PoolScope::PoolScope(BufferPool& pool) : previous_(active) { active = &pool; }

PoolScope::~PoolScope() { active = previous_; }

bool pool_active() { return active != nullptr; }

void* pooled_malloc(std::size_t bytes) { return active != nullptr ? active->take(bytes) : draw(bytes); }

void* pooled_calloc(std::size_t count, std::size_t size) {
    if (active == nullptr) return scratch_allocator(count, size);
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

Scratch::~Scratch() {
    // Newest first, as the blocks were taken in reverse of their use.
    for (int i = used_ - 1; i >= 0; --i) free_block(blocks_[i].data, blocks_[i].rows);
}

void* Scratch::allocate(std::size_t count, std::size_t size) {
    return allocate_ != nullptr ? allocate_(count, size) : pooled_calloc(count, size);
}

void* Scratch::take_bytes(std::int64_t count, std::size_t size) {
    if (used_ == kBlocks) return nullptr;
    if (count < 1) count = 1;
    void* p = allocate(static_cast<std::size_t>(count), size);
    if (p != nullptr) blocks_[used_++] = Block{p, 0};
    return p;
}

double** Scratch::take_rows(int count, int length) {
    double** rows = take<double*>(count);
    if (rows == nullptr) return nullptr;
    // Freed row by row from here on; calloc's null rows are skipped by free.
    blocks_[used_ - 1].rows = count;
    for (int i = 0; i < count; ++i) {
        rows[i] = static_cast<double*>(allocate(static_cast<std::size_t>(length), sizeof(double)));
        if (rows[i] == nullptr) return nullptr;
    }
    return rows;
}

void Scratch::release(void* block) {
    for (int i = 0; i < used_; ++i) {
        if (blocks_[i].data != block) continue;
        free_block(block, blocks_[i].rows);
        for (int j = i + 1; j < used_; ++j) blocks_[j - 1] = blocks_[j];
        --used_;
        return;
    }
}

}  // namespace vorn
