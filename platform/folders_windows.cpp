// Folders and files on Windows: every name crosses as UTF-16.
#include "platform/folders.h"
#include "platform/unicode.h"

#include <windows.h>
// windows.h first
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>

namespace platform {

namespace {

// INVALID_FILE_ATTRIBUTES stands for a missing name and for one that cannot be looked at. It has
// every bit set, so callers compare with it before testing single bits.
DWORD attributesOf(const std::string& path) {
    return ::GetFileAttributesW(widen(path).c_str());
}

// Closes the handle on every way out of a scope. The empty value is INVALID_HANDLE_VALUE, which is
// also what CreateFileW returns on failure, so its result can be stored unchecked.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

bool writeAll(HANDLE h, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        // WriteFile counts in 32 bits, so the text goes out in pieces of at most 1 MiB: 2.5 MiB
        // takes three calls of 1, 1 and 0.5 MiB. An empty text makes no call and succeeds.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (!::WriteFile(h, text.data() + done, want, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

} // namespace

std::string localAppDataFolder() {
    PWSTR path = nullptr;
    std::string out;
    // The path is allocated by the shell and must be freed whether or not the call succeeds;
    // freeing null does nothing.
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path) == S_OK)
        out = narrow(path);
    ::CoTaskMemFree(path);
    if (out.empty()) {
        // No profile (a service account): the variable is all there is.
        if (const wchar_t* env = ::_wgetenv(L"LOCALAPPDATA")) out = narrow(env);
    }
    // Callers add their own separator. Stopping at three characters keeps a drive root whole:
    // "C:\" stays, "C:\Data\" becomes "C:\Data".
    while (out.size() > 3 && (out.back() == '\\' || out.back() == '/'))
        out.pop_back();
    return out;
}

std::string programFilePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A path that does not fit is cut and n equals the buffer size, so only a smaller n means
        // a whole path. The buffer grows from 260 to 520, then 1040 characters.
        if (n < buffer.size()) return narrow(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2); // a long path: try again with room
    }
}

bool fileExists(const std::string& path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const std::string& path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool createFolder(const std::string& path) {
    // Also false when the folder exists already; createFolderPath is the one that accepts that.
    return ::CreateDirectoryW(widen(path).c_str(), nullptr) != 0;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return ::_wfopen(widen(path).c_str(), widen(mode).c_str());
}

std::FILE* openSoleWriter(const std::string& path, std::string& why) {
    // Others may read it while it is written; no other writer may open it.
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // A sharing violation means that someone has the file open in a way that clashes with this
        // request, which the share mode above turns into the sole-writer rule.
        why = err == ERROR_SHARING_VIOLATION ? "another program is writing it"
                                             : windowsErrorText(err);
        return nullptr;
    }
    // Pipes and consoles can be opened by name too, but only a disk file can be cut and rewritten.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        why = "it is not a regular file";
        return nullptr;
    }
    // Ownership moves up step by step: until this succeeds CloseHandle ends the file, afterwards
    // _close, and once there is a stream, fclose. Closing at two levels would close the handle
    // twice.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        ::CloseHandle(h);
        why = "cannot open it";
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "r+b");
    if (!file) {
        ::_close(fd);
        why = "cannot open it";
    }
    return file;
}

std::filesystem::path fsPath(const std::string& path) {
    return std::filesystem::path(widen(path));
}

std::string pathText(const std::filesystem::path& path) {
    return narrow(path.wstring());
}

bool truncateFile(std::FILE* file, long long size) {
    // Buffered bytes go out before the cut, so they cannot land behind the new end afterwards.
    std::fflush(file);
    return ::_chsize_s(::_fileno(file), size) == 0;
}

int processId() {
    return static_cast<int>(::GetCurrentProcessId());
}

// The lock is a byte-range lock on the file, released by Windows when the
// handle closes or the process ends; the file may be deleted while held.
FileLock::FileLock(const std::string& path) {
    // Everything is shared, so a second owner gets past the open and fails at the lock, where
    // isHeld can tell the reason.
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("Cannot create \"" + path +
                                 "\": " + windowsErrorText(::GetLastError()));
    OVERLAPPED at{};
    // One byte at offset 0, the same range that isHeld tries; the two must agree. Windows lets a
    // range lie past the end, so an empty file can be locked. Failing at once keeps the
    // constructor from waiting for the other owner.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        DWORD err = ::GetLastError();
        ::CloseHandle(h);
        throw std::runtime_error("Cannot lock \"" + path + "\": " + windowsErrorText(err));
    }
    // Set only once the lock is taken: if the constructor throws, no destructor runs and the
    // handle is already closed.
    handle_ = h;
}

FileLock::~FileLock() {
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

bool FileLock::isHeld(const std::string& path) {
    Handle f;
    // OPEN_EXISTING, so asking never creates the file, and a link is opened itself instead of
    // being followed.
    f.h =
        ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at{};
    // Getting the lock proves that nobody held it, and it is given back at once.
    if (::LockFileEx(f.h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        ::UnlockFileEx(f.h, 0, 1, 0, &at);
        return false;
    }
    // Only a lock conflict counts as held. The error is read before the destructor of `f` closes
    // the handle, which could change it.
    return ::GetLastError() == ERROR_LOCK_VIOLATION;
}

bool isOtherThanRegularFile(const std::string& path) {
    DWORD a = attributesOf(path);
    // A missing name gives false: nothing is there that is not a regular file.
    return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool readRegularFile(const std::string& path, std::string& text) {
    text.clear();
    Handle f;
    f.h = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A folder does not open without backup semantics; a pipe or a device is not a disk file.
    if (f.h == INVALID_HANDLE_VALUE || ::GetFileType(f.h) != FILE_TYPE_DISK) return false;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        // After a failed read `text` holds the part read so far, so it is to be used only when the
        // result is true.
        if (!::ReadFile(f.h, buffer, sizeof buffer, &n, nullptr)) return false;
        // A successful read of zero bytes is the end of the file.
        if (n == 0) return true;
        text.append(buffer, n);
    }
}

namespace {
// Errors that may pass by themselves when another program lets go of the file. A denial that lasts
// looks the same, so it is reported only after all the tries.
bool isMomentaryHold(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ||
           err == ERROR_LOCK_VIOLATION || err == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           err == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}
} // namespace

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    DWORD a = attributesOf(path);
    bool exists = a != INVALID_FILE_ATTRIBUTES;
    if (exists && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        error = "\"" + path + "\" is not a regular file";
        return false;
    }
    // Checked before the temporary file is made, so a refusal leaves nothing behind.
    if (exists && (a & FILE_ATTRIBUTE_READONLY)) {
        error = "\"" + path + "\" is read-only";
        return false;
    }
    // A name of this writer's own: two writers of one file never share it.
    std::string temp = uniqueTempName(path);
    std::wstring wtemp = widen(temp), wpath = widen(path);
    bool ok;
    DWORD err = 0;
    {
        // The inner scope closes the temporary file before the swap; it is opened without sharing,
        // so the calls below could not open it while this handle lives.
        Handle f;
        f.h = ::CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f.h == INVALID_HANDLE_VALUE) {
            error = "cannot create \"" + temp + "\": " + windowsErrorText(::GetLastError());
            return false;
        }
        // Flushed before the swap, so the name never passes to content that is still only in
        // memory.
        ok = writeAll(f.h, text) && ::FlushFileBuffers(f.h);
        // Saved here because closing the handle at the end of the scope may change the last error.
        if (!ok) err = ::GetLastError();
    }
    // ReplaceFileW keeps the old file's attributes and permissions. Another
    // writer's replace, or a virus scanner, holds the file for a moment: wait
    // for it, up to a few seconds, rather than fail the save. A file that
    // another writer's replace has just taken away is then simply made.
    for (int tries = 0; ok && exists; ++tries) {
        if (::ReplaceFileW(wpath.c_str(), wtemp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                           nullptr, nullptr))
            break;
        err = ::GetLastError();
        // Not found can mean that another writer's replace was halfway. If the name is still
        // missing, the loop ends and the move below makes the file; if it is back, the replace is
        // tried again.
        const bool vanished = err == ERROR_FILE_NOT_FOUND;
        if (vanished && attributesOf(path) == INVALID_FILE_ATTRIBUTES)
            exists = false;
        else if (!(vanished || isMomentaryHold(err)) || tries == 200)
            ok = false;
        else
            ::Sleep(5 + tries % 7 * 3);
    }
    // Runs for a file that was new from the start or vanished above; after a successful replace
    // `exists` is still true and this is skipped. The waits run from 5 to 23 ms, so 200 of them
    // add up to about 2.8 seconds.
    for (int tries = 0; ok && !exists; ++tries) {
        // Another writer may have made the file since it was looked for, so an existing one is
        // replaced here too.
        if (::MoveFileExW(wtemp.c_str(), wpath.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        err = ::GetLastError();
        if (!isMomentaryHold(err) || tries == 200)
            ok = false;
        else
            ::Sleep(5 + tries % 7 * 3);
    }
    // The temporary file goes, and the message carries the error of the last failed step, not that
    // of the clean-up.
    if (!ok) {
        ::DeleteFileW(wtemp.c_str());
        error = "cannot write \"" + path + "\": " + windowsErrorText(err);
    }
    return ok;
}

} // namespace platform
