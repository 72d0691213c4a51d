// Test support: this test program's own operator new and delete, on malloc and free, with two
// hooks: the largest single request a thread made while it watches (what a reader allocates
// for the counts and lengths it finds in its input), and a cap above which every request fails
// with std::bad_alloc, as it would in a host without the room (the sanitizers' allocators ignore
// a limit of the address space, so the cap serves every build alike). Include it in exactly one
// source of a test program: it replaces the program's global operators.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace shelftest {

inline thread_local bool watchingAllocations = false;
inline thread_local size_t largestAllocation = 0;
inline std::atomic<size_t> allocationCap{0};  // 0: none

inline void* Allocate(size_t size) {
    if (watchingAllocations && size > largestAllocation) largestAllocation = size;
    const size_t cap = allocationCap.load(std::memory_order_relaxed);
    if (cap != 0 && size > cap) throw std::bad_alloc();
    if (void* block = std::malloc(size > 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

inline void* AllocateOrNull(size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace shelftest

void* operator new(size_t size) {
    return shelftest::Allocate(size);
}
void* operator new[](size_t size) {
    return shelftest::Allocate(size);
}
// The nothrow forms too: a sanitizer's runtime brings its own otherwise, and its blocks would
// come back through the free below.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return shelftest::AllocateOrNull(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return shelftest::AllocateOrNull(size);
}
// The compiler, seeing this operator delete inlined after a new of the same program, takes the
// pair for a standard new and a free; they are this program's own malloc-based pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop
