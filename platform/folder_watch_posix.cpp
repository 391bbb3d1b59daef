// File identity and folder notification on POSIX (inotify on Linux).
#include "platform/folder_watch.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace platform {

// Follows links, so the stamp of a link describes the file it points to, and a dangling link gives
// nullopt like a missing name.
std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    // The seconds are widened to 64 bits before scaling: 1700000000 s and 5 ns make
    // 1700000000000000005.
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.regular = S_ISREG(st.st_mode);
    return s;
}

std::int64_t fileClockNowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

#ifdef __linux__

FolderNotifier::FolderNotifier(const std::string& folder) {
    // Non-blocking, so that take() can read until nothing is left instead of waiting for the next
    // event.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    watch_ = ::inotify_add_watch(fd_, folder.c_str(),
                                 IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR);
    // Without a watch the descriptor is useless; fd_ = -1 is what active() and take() go by.
    if (watch_ < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderNotifier::~FolderNotifier() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderNotifier::active() const {
    return fd_ >= 0;
}

FolderChanges FolderNotifier::take() {
    FolderChanges c;
    if (fd_ < 0) {
        c.rescan = true;
        return c;
    }
    // The events are read in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break; // EAGAIN: nothing more
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->mask & IN_Q_OVERFLOW) c.rescan = true;
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
                c.folderGone = true;
            // Events about the folder itself carry no name and have len 0.
            if (e->len > 0) c.names.insert(e->name);
            // Records vary in length, and len counts the name's padding: a 16-byte header with len
            // 16 moves on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    // From here on active() is false and each later take() asks for a rescan.
    if (c.folderGone) {
        // The watch follows the folder wherever it went: the name is what counts.
        ::close(fd_);
        fd_ = -1;
    }
    return c;
}

#endif

} // namespace platform
