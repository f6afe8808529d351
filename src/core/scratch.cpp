#include "core/scratch.h"

#include <cstdlib>

#include "core/buffer_pool.h"

namespace vorn {

Allocator scratch_allocator = std::calloc;

namespace {

// Blocks of the default allocator may come from the active pool (see
// buffer_pool.h); pooled_free gives those back and frees the others.
void free_block(void* data, int rows) {
    if (rows > 0) {
        double** row = static_cast<double**>(data);
        for (int i = 0; i < rows; ++i) pooled_free(row[i]);
    }
    pooled_free(data);
}

void* allocate_with(Allocator allocate, std::size_t count, std::size_t size) {
    return allocate == std::calloc && pool_active() ? pooled_calloc(count, size) : allocate(count, size);
}

}  // namespace

Scratch::~Scratch() {
    // Newest first, as the blocks were taken in reverse of their use.
    for (int i = used_ - 1; i >= 0; --i) free_block(blocks_[i].data, blocks_[i].rows);
}

void* Scratch::take_bytes(std::int64_t count, std::size_t size) {
    if (used_ == kBlocks) return nullptr;
    if (count < 1) count = 1;
    void* p = allocate_with(allocate_, static_cast<std::size_t>(count), size);
    if (p != nullptr) blocks_[used_++] = Block{p, 0};
    return p;
}

double** Scratch::take_rows(int count, int length) {
    double** rows = take<double*>(count);
    if (rows == nullptr) return nullptr;
    // Freed row by row from here on; calloc's null rows are skipped by free.
    blocks_[used_ - 1].rows = count;
    for (int i = 0; i < count; ++i) {
        rows[i] = static_cast<double*>(allocate_with(allocate_, static_cast<std::size_t>(length), sizeof(double)));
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
