// Where a reading's large working buffers live. A picture's grey levels and
// the star extractor's images are tens of megabytes, fresh in every process:
// in the usual small pages each 4 KB costs a page fault on first use, a fifth
// of a wide picture's reading.
#pragma once

#include <cstdlib> // defines __GLIBC__ with the C library's own headers

namespace platform {

// True where a sanitizer brings an allocator of its own, whose heap this
// leaves alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
inline constexpr bool kSanitizerAllocator = __has_feature(address_sanitizer) ||
                                            __has_feature(thread_sanitizer) ||
                                            __has_feature(memory_sanitizer);
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

// First thing in main, before any thread starts: the heap keeps the memory
// it is given back for reuse, and is backed by the processor's large pages
// where the system allows them. Nothing where it does not.
void useLargePages();

} // namespace platform
