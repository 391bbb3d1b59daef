// Folders and small file-system helpers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr char PATHSEP = '\\';
#else
inline constexpr char PATHSEP = '/';
#endif

// The per-user local application-data folder, without a trailing separator
// (POSIX: $XDG_CONFIG_HOME, else ~/.config).
// Throws std::runtime_error when there is none (POSIX: no HOME and no home
// folder in the password database).
std::string localAppDataFolder();
#ifndef _WIN32
// The choice made on POSIX: $XDG_CONFIG_HOME, else $HOME/.config, else the
// account's home (from the password database)/.config; an empty one counts
// as none. Throws std::runtime_error when all three are missing.
std::string configBaseFolder(const char* xdg, const char* home, const char* accountHome);
#endif
// Full path of the running program file.
std::string programFilePath();
// The running program's file name without folder and extension.
std::string programName();
// The folder of the running program file, with a trailing separator.
std::string programFolder();
// The per-user configuration folder of the running program:
// localAppDataFolder + separator + programName + separator.
std::string programConfigFolder();

bool fileExists(const std::string& path);
bool folderExists(const std::string& path);
// Creates the last level only; false when that fails.
bool createFolder(const std::string& path);
// File name part of a path (after the last separator of either kind).
std::string extractFileName(const std::string& path);

// Names are UTF-8 everywhere; on Windows the C library's own narrow names
// are in the local code page, so files are opened and paths made here.
std::FILE* openFile(const std::string& path, const char* mode);
std::filesystem::path fsPath(const std::string& path);
std::string pathText(const std::filesystem::path& path);
// A file opened for reading and writing by this writer alone, created when
// missing and never cut here: a second writer of the same file, in this
// process or another, is refused while the first one keeps it open (the
// lock goes with the file's closing). nullptr with the cause in `why`
// ("another program is writing it", "it is not a regular file", the
// system's words); a FIFO or a device is refused without waiting on it.
std::FILE* openSoleWriter(const std::string& path, std::string& why);
// Cuts an open file to `size` bytes; false when that fails.
bool truncateFile(std::FILE* file, long long size);
// This process's id (names of working folders).
int processId();

} // namespace platform

namespace platform {

// An exclusive lock on a file, held while the object lives (and never
// inherited by child programs). isHeld tells whether another owner, in this
// process or another, holds it: a lock dies with its owner.
class FileLock {
  public:
    explicit FileLock(const std::string& path); // throws std::runtime_error when it cannot
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    static bool isHeld(const std::string& path);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// A name beside `path` for a file on its way to replace it, this writer's
// own (process and call): "Preferences.ini.tmp4242-0".
std::string uniqueTempName(const std::string& path);

// Creates a folder and every missing parent; false when that fails.
bool createFolderPath(const std::string& path);

} // namespace platform

namespace platform {

// Reads a whole file, only when it is a regular file (a FIFO or a device
// would block or never end). False when it is missing, not regular or
// cannot be read to its end.
bool readRegularFile(const std::string& path, std::string& text);
// True when something other than a regular file (or a link to one) is there.
bool isOtherThanRegularFile(const std::string& path);

// Replaces a file's content whole or not at all: a temporary file beside it,
// flushed to disk, renamed over it. A link is followed (the link stays), the
// file's permissions are kept, and a file without write permission is left
// untouched. False with the reason in `error` when it was not written.
bool replaceFile(const std::string& path, const std::string& text, std::string& error);

// Copies a file's bytes to `to` (created or emptied); false with the system's
// own reason ("No space left on device", not a generic input/output error).
// A failed copy may leave `to` part written: the caller removes it.
bool copyFileBytes(const std::string& from, const std::string& to, std::string& error);

} // namespace platform
