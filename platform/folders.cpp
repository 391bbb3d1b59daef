// The folder helpers common to every system.
#include "platform/folders.h"

#include <filesystem>

namespace platform {

std::string programName() {
    std::string name = extractFileName(programFilePath());
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string programFolder() {
    std::string path = programFilePath();
    auto cut = path.rfind(PATHSEP);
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

bool createFolderPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(fsPath(path), ec);
    return folderExists(path);
}

} // namespace platform
