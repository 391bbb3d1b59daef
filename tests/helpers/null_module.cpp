// A module whose entry gives no table of calls: the program must refuse it
// rather than call through nothing.
#include "platform/modules.h"

AIMKIT_MODULE_ENTRY const void* aimkit_fits_calls() {
    return nullptr;
}
