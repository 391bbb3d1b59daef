// Folders and files on POSIX.
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The first non-empty choice wins. xdg is taken as it stands, while the two homes get "/.config"
// added: home "/home/a" gives "/home/a/.config".
std::string configBaseFolder(const char* xdg, const char* home, const char* accountHome) {
    if (xdg && *xdg) return xdg;
    // Without HOME (a service, cron, env -i) the account's own home holds it,
    // never the top of the file system.
    if (home && *home) return std::string(home) + "/.config";
    if (accountHome && *accountHome) return std::string(accountHome) + "/.config";
    throw std::runtime_error("No folder for the settings: HOME is not set and this account has "
                             "no home folder in the password database (set HOME)");
}

std::string localAppDataFolder() {
    const char* accountHome = nullptr;
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The password database is asked only when both variables are unset or empty. pw_dir points
    // into storage that the C library reuses on a later lookup, so it is turned into a string at
    // once below.
    if (!(xdg && *xdg) && !(home && *home))
        if (const passwd* pw = ::getpwuid(::getuid())) accountHome = pw->pw_dir;
    return configBaseFolder(xdg, home, accountHome);
}

std::string programFilePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read the path is empty, and programName() and programFolder() are
    // then empty too.
    return ec ? std::string() : p.string();
}

bool fileExists(const std::string& path) {
    struct stat st;
    // Anything that is not a folder counts, a FIFO or a device included; callers that need a
    // regular file use isOtherThanRegularFile or readRegularFile.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createFolder(const std::string& path) {
    // The umask narrows 0777. A folder that exists already also gives false.
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* openSoleWriter(const std::string& path, std::string& why) {
    // Non-blocking, so a FIFO without a reader does not hold the open.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        // ENXIO is what open gives for a socket, for example, so it gets the same words as the
        // type check below.
        why = errno == ENXIO ? "it is not a regular file" : std::strerror(errno);
        return nullptr;
    }
    // The cause is made into a string before the call, so closing the descriptor cannot change the
    // errno it was read from.
    auto refuse = [&](const std::string& cause) -> std::FILE* {
        ::close(fd);
        why = cause;
        return nullptr;
    };
    struct stat st;
    // Asked of the open descriptor, not the path, so the answer concerns the very file that gets
    // locked even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
    // flock belongs to this opening of the file, not to the process, so a second opening in the
    // same process is refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(errno == EWOULDBLOCK ? "another program is writing it"
                                           : std::strerror(errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The stream takes over the descriptor: fclose releases the lock too. "r+b" leaves the content
    // uncut.
    std::FILE* file = ::fdopen(fd, "r+b");
    if (!file) return refuse(std::strerror(errno));
    return file;
}

std::filesystem::path fsPath(const std::string& path) {
    return path;
}

std::string pathText(const std::filesystem::path& path) {
    return path.string();
}

bool truncateFile(std::FILE* file, long long size) {
    // Buffered bytes go out first; written after the cut, they would lengthen the file again. The
    // stream's position does not move with the cut.
    std::fflush(file);
    return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
}

int processId() {
    return static_cast<int>(::getpid());
}

FileLock::FileLock(const std::string& path) {
    // The file is only something to lock: its content is not touched, and it stays behind when the
    // lock goes.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw std::runtime_error("Cannot create \"" + path + "\": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd_);
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here, after errno was saved.
        fd_ = -1;
        throw std::runtime_error("Cannot lock \"" + path + "\": " + std::strerror(err));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileLock::isHeld(const std::string& path) {
    // Opened without O_CREAT, so asking never makes the file. A missing file, or a link as the
    // last part of the path, counts as not held.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // Tries to take the lock itself: only EWOULDBLOCK means that another owner has it. A lock won
    // here goes with the close that follows.
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool isOtherThanRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool readRegularFile(const std::string& path, std::string& text) {
    text.clear();
    // Non-blocking, so opening a FIFO returns at once and the type check can refuse it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A failed read gives false, but `text` keeps what was read so far; use it only after
        // true. An empty file gives true with empty text.
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = path;
    // Write through a link to its target, so the link stays a link.
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        fs::path next = fs::read_symlink(target, ec);
        // A relative link counts from the folder that holds it: "/a/link" pointing to "../b/f"
        // gives "/a/../b/f".
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    // A new file gets what the umask allows (applied by open, never read with
    // umask(): that would change it for every thread for a moment); an
    // existing one keeps its mode.
    std::optional<mode_t> keptMode;
    struct stat st;
    // When stat fails the file is taken as new, and keptMode stays empty.
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "\"" + target.string() + "\" is not a regular file";
            return false;
        }
        // rename needs write permission on the folder only and would replace a read-only file, so
        // the file's own permission is checked here.
        if (::access(target.c_str(), W_OK) != 0) {
            error = "\"" + target.string() + "\" is read-only";
            return false;
        }
        // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
        keptMode = st.st_mode & 07777;
    }
    // A name of this writer's own: two writers of one file never share it.
    std::string temp = uniqueTempName(target.string());
    // The temporary file stands beside the target because rename cannot cross file systems. When
    // replacing, it starts as 0600, so nobody else can read a private file's new content before
    // the mode is set.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, keptMode ? 0600 : 0666);
    if (fd < 0) {
        error = "cannot create \"" + temp + "\": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        // write may take only part of the text; `done` moves on by what it took and the loop sends
        // the rest.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // Set before the rename, so the target's name does not show the temporary 0600 first.
    if (ok && keptMode)
        (void)::fchmod(fd, *keptMode); // best effort: some file systems keep no modes
    // Flushed before the rename; otherwise a crash could leave the new name on content that never
    // reached the disk.
    ok = ok && ::fsync(fd) == 0;
    int err = errno;
    ok = (::close(fd) == 0) && ok;
    // The switch is one step: a reader opening the name finds the whole old file or the whole new
    // one.
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    // The target still has its old content after any failure up to here; only the temporary file
    // needs removing.
    if (!ok) {
        ::unlink(temp.c_str());
        error = "cannot write \"" + target.string() + "\": " + std::strerror(err);
    }
    return ok;
}

} // namespace platform
