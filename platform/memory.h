// Where a reading's large working buffers live. A picture's grey levels and
// the star extractor's images are tens of megabytes, fresh in every process:
// in the usual small pages each 4 KB costs a page fault on first use, a third
// of a wide picture's reading.
#pragma once

namespace platform {

// First thing in main, before any thread starts: the heap keeps the memory
// it is given back for reuse, and is backed by the processor's large pages
// where the system allows them. Nothing where it does not.
void useLargePages();

} // namespace platform
