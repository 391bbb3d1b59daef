// Modules whose tables cannot be used: an entry that gives no table (built
// as aimkit-fits), and one whose table is another build's, of another size
// (built as aimkit-raw); the program must refuse both rather than call
// through them.
#include "platform/modules.h"

#ifdef NULL_TABLE
AIMKIT_MODULE_ENTRY const void* aimkit_fits_calls() {
    return nullptr;
}
#else
namespace {
struct OtherTable {
    void (*only)();
};
void nothing() {}
} // namespace

AIMKIT_MODULE_ENTRY const OtherTable* aimkit_raw_calls() {
    static const OtherTable table{nothing};
    return &table;
}
AIMKIT_MODULE_TABLE(aimkit_raw_calls, OtherTable)
#endif
