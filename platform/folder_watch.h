// What a folder watcher needs from the system: a file's identity (so a
// rename over a name, or a rewrite, reads as new content) and the system's
// change notification for one folder (inotify on Linux), so that an idle
// folder costs nothing to watch. Where there is no notification the watcher
// lists the folder itself.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace platform {

// Which file a name holds, and which content: device and inode (zero where
// the system has none), size and modification time.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0; // since the epoch
    bool regular = false;
    bool operator==(const FileStamp&) const = default;
};
// Nullopt when the name holds nothing (or cannot be looked at).
std::optional<FileStamp> fileStamp(const std::string& path);
// Nanoseconds since the epoch, on the clock of modification times.
std::int64_t fileClockNowNs();

// Changes in one folder since the last take().
struct FolderChanges {
    std::set<std::string> names; // names (without folder) that changed
    bool rescan = false;         // the system lost track: list the whole folder
    bool folderGone = false;     // the folder itself was removed or renamed
};

class FolderNotifier {
  public:
    // Starts notification for the folder; inactive when the system (or the
    // folder's file system) gives none.
    explicit FolderNotifier(const std::string& folder);
    ~FolderNotifier();
    FolderNotifier(const FolderNotifier&) = delete;
    FolderNotifier& operator=(const FolderNotifier&) = delete;
    bool active() const;
    // What happened since the last take, without waiting.
    FolderChanges take();

  private:
    int fd_ = -1, watch_ = -1;
};

} // namespace platform
