// The folder helpers common to every system.
#include "platform/folders.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace platform {

std::string programName() {
    std::string name = extractFileName(programFilePath());
    auto dot = name.rfind('.');
    // Only the last extension goes: "a.b.exe" gives "a.b". A name whose only dot comes first, such
    // as ".tool", stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string programFolder() {
    std::string path = programFilePath();
    auto cut = path.rfind(PATHSEP);
    // The cut keeps the separator: "/opt/x/tool" gives "/opt/x/". Without a separator the result
    // is empty.
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string programConfigFolder() {
    return localAppDataFolder() + PATHSEP + programName() + PATHSEP;
}

std::string extractFileName(const std::string& path) {
#ifdef _WIN32
    auto cut = path.find_last_of("/\\");
#else
    auto cut = path.rfind('/');
#endif
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string uniqueTempName(const std::string& path) {
    // Atomic, so two threads asking at once for the same path still get different numbers.
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(processId()) + "-" + std::to_string(counter++);
}

bool createFolderPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(fsPath(path), ec);
    // The answer is the folder's presence, not `ec`: one that was there already, or that another
    // process made meanwhile, counts as success.
    return folderExists(path);
}

bool copyFileBytes(const std::string& from, const std::string& to, std::string& error) {
    auto failed = [&](const std::string& what, int err) {
        error = what + ": " + std::strerror(err);
        return false;
    };
    std::FILE* in = openFile(from, "rb");
    if (!in) return failed("cannot open \"" + from + "\"", errno);
    std::FILE* out = openFile(to, "wb");
    if (!out) {
        // Kept before fclose, which may change errno.
        const int err = errno;
        std::fclose(in);
        return failed("cannot create \"" + to + "\"", err);
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    int err = 0;
    std::string what;
    for (;;) {
        // Cleared so that an older error is not reported as this one; where the library sets none,
        // EIO stands in.
        errno = 0;
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            if (std::ferror(in))
                ok = false, err = errno ? errno : EIO, what = "cannot read \"" + from + "\"";
            break;
        }
        errno = 0;
        // Flushed block by block, so a full disk shows here with its own errno and the copy stops
        // at once.
        if (std::fwrite(buffer.data(), 1, n, out) != n || std::fflush(out) != 0) {
            ok = false, err = errno ? errno : EIO, what = "cannot write \"" + to + "\"";
            break;
        }
    }
    std::fclose(in);
    errno = 0;
    // Closing can still report a failed write; an earlier error keeps its place as the reason.
    if (std::fclose(out) != 0 && ok)
        ok = false, err = errno ? errno : EIO, what = "cannot write \"" + to + "\"";
    return ok || failed(what, err);
}

} // namespace platform
