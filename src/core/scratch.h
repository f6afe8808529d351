// Working storage of a call: zero-filled blocks taken from one allocation
// hook (calloc unless a test makes it fail), all released when the holder
// goes, however the call ends (a work hook may throw). A block that cannot
// be had comes back as nullptr: callers take everything they need before
// they write anything, so that a failure leaves their result as it was.
#ifndef VORN_CORE_SCRATCH_H
#define VORN_CORE_SCRATCH_H

#include <cstddef>
#include <cstdint>

namespace vorn {

// calloc's shape.
using Allocator = void* (*)(std::size_t count, std::size_t size);

// What every Scratch takes its blocks from unless it is given another:
// std::calloc; the failure tests point it at an allocator that fails.
extern Allocator scratch_allocator;

class Scratch {
public:
    explicit Scratch(Allocator allocate = nullptr)
        : allocate_(allocate != nullptr ? allocate : scratch_allocator) {}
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
