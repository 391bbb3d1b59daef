#include "platform/memory.h"

#if defined(__GLIBC__)

#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Address space the heap takes at once; memory is used only as touched.
constexpr std::size_t kHeapReserve = std::size_t{64} << 20;
constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr int kMostBlocks = 64;

} // namespace

void useLargePages() {
    if (kSanitizerAllocator) return;
    // Buffers up to the largest threshold the allocator takes (32 MB) come
    // from the heap rather than from maps of their own (returned on free,
    // faulted in again on the next use), and the heap is trimmed only of
    // much more than a picture's worth.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));
    // Threads allocate from the same heap (the engine and the read-ahead run on their own).
    mallopt(M_ARENA_MAX, 1);
    // Grows the heap once by the reserve (taking blocks until it grows:
    // the first may come from memory it already has), and asks for large
    // pages over what it grew by.
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::uintptr_t top = before;
    void* blocks[kMostBlocks];
    int taken = 0;
    while (taken < kMostBlocks && top == before) {
        blocks[taken] = std::malloc(kBlock);
        if (!blocks[taken]) break;
        ++taken;
        top = reinterpret_cast<std::uintptr_t>(sbrk(0));
    }
    const std::uintptr_t from = (before + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
    if (top > from) madvise(reinterpret_cast<void*>(from), top - from, MADV_HUGEPAGE);
    for (int i = 0; i < taken; ++i)
        std::free(blocks[i]);
}

} // namespace platform

#else

namespace platform {
void useLargePages() {}
} // namespace platform

#endif
