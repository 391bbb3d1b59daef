#include "platform/memory.h"

namespace platform {

// Large pages need a privilege an ordinary account lacks on Windows.
void useLargePages() {}

} // namespace platform
