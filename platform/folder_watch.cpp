// Where the system gives no change notification (Windows for now, POSIX
// systems other than Linux), the notifier is inactive and asks for a full
// listing at every look.
#include "platform/folder_watch.h"

namespace platform {

#if !defined(__linux__)
FolderNotifier::FolderNotifier(const std::string&) {}
FolderNotifier::~FolderNotifier() {}
bool FolderNotifier::active() const {
    return false;
}
FolderChanges FolderNotifier::take() {
    FolderChanges c;
    c.rescan = true;
    return c;
}
#endif

} // namespace platform
