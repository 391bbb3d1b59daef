/*
 * Gives each run a folder named run-, the process id and a counter, guarded by a lock file beside
 * it. The constructor chooses the parent folder, sweeps out runs whose lock is no longer held,
 * then takes its lock before making the folder. The destructor removes folder and lock file while
 * still holding the lock, so a sweep by another process sees the run as alive until it is gone.
 */
#include "solve/work_folder.h"
#include "platform/folders.h"
#include "proto/shell_quote.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {
constexpr const char* kPrefix = "run-";

// The lock sits beside the folder, so emptying the folder never touches it.
fs::path lockPath(fs::path run) {
    return run += ".lock";
}
} // namespace

void removeAbandonedRuns(const std::string& tempFolder) {
    std::error_code ec;
    // The checks in the body reuse ec; increment(ec) sets it afresh before the loop's condition
    // reads it again.
    for (fs::directory_iterator it(platform::fsPath(tempFolder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path run = it->path();
        const std::string name = platform::pathText(run.filename());
        // The dot test passes over the lock files themselves: run-812-0.lock also starts with the
        // prefix.
        if (name.rfind(kPrefix, 0) != 0 || name.find('.') != std::string::npos) continue;
        // A link is skipped even when it leads to a folder.
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        // A folder still being made has no lock yet: leave young ones alone.
        auto age = fs::file_time_type::clock::now() - fs::last_write_time(run, ec);
        bool hasLock = fs::exists(lockPath(run), ec);
        if (!hasLock && (ec || age < std::chrono::minutes(10))) continue;
        if (hasLock && platform::FileLock::isHeld(platform::pathText(lockPath(run)))) continue;
        std::error_code rm;
        fs::remove_all(run, rm);
        fs::remove(lockPath(run), rm);
    }
}

std::string safeRunsFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
#ifndef _WIN32
    // An unusable system folder is replaced by /tmp, and ec is cleared so that the check below
    // judges only the new base.
    if (ec || !shellSpecialCharacters(platform::pathText(base)).empty()) base = "/tmp", ec.clear();
#endif
    const std::string baseText = platform::pathText(base);
    if (ec || !shellSpecialCharacters(baseText).empty())
        throw std::runtime_error("No folder for the solver's files: the temporary folder \"" +
                                 baseText + "\" has characters the solver cannot take in a path");
#ifdef _WIN32
    const fs::path own = base / "aimkit-runs";
    fs::create_directories(own, ec);
    // An existing folder is as good as a new one, so this test decides, not the creation's result.
    if (!fs::is_directory(own, ec))
        throw std::runtime_error("Cannot create \"" + platform::pathText(own) + "\"");
    return platform::pathText(own);
#else
    // The system's temporary folder is shared: this user's own folder, made
    // private, never one another user made.
    const fs::path own = base / ("aimkit-" + std::to_string(::getuid()));
    ::mkdir(own.c_str(), 0700);
    // mkdir fails when the folder is already there, so its result is not read. lstat looks at the
    // name itself: a link there is refused, wherever it leads.
    struct stat st;
    if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw std::runtime_error("Cannot use \"" + own.string() +
                                 "\" for the solver's files: it is not a folder of this user");
    ::chmod(own.c_str(), 0700);
    return own.string();
#endif
}

WorkFolder::WorkFolder(const std::string& requested) {
    const std::string tempFolder =
        shellSpecialCharacters(requested).empty() ? requested : safeRunsFolder();
    if (!platform::createFolderPath(tempFolder))
        throw std::runtime_error("Cannot create the temporary folder \"" + tempFolder + "\"");
    removeAbandonedRuns(tempFolder);
    // Shared by the whole process and atomic, so two threads get different names.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path run = platform::fsPath(tempFolder) /
                       (std::string(kPrefix) + std::to_string(platform::processId()) + "-" +
                        std::to_string(counter++));
        std::error_code ec;
        // A leftover may bear this name, since process ids come round again.
        if (fs::exists(run, ec) || fs::exists(lockPath(run), ec)) continue;
        lock_ = std::make_unique<platform::FileLock>(platform::pathText(lockPath(run)));
        if (!fs::create_directory(run, ec)) { // taken meanwhile: try the next name
            lock_.reset();
            continue;
        }
        path_ = platform::pathText(run);
        return;
    }
    throw std::runtime_error("Cannot create a working folder in \"" + tempFolder + "\"");
}

WorkFolder::~WorkFolder() {
    std::error_code ec;
    fs::remove_all(platform::fsPath(path_), ec);
    fs::remove(lockPath(platform::fsPath(path_)), ec);
    lock_.reset();
}

std::string WorkFolder::solverTemp() const {
    return path_ + platform::PATHSEP + "tmp";
}
