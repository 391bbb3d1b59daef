// File identity on Windows; the watcher lists the folder itself (no
// notification here yet, so polling is the fallback it always has).
#include "platform/folder_watch.h"

#include "platform/folders.h"

#include <chrono>
#include <filesystem>

namespace platform {

namespace {
std::int64_t nanoseconds(std::filesystem::file_time_type t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
} // namespace

std::optional<FileStamp> fileStamp(const std::string& path) {
    std::error_code ec;
    const auto p = fsPath(path);
    const auto status = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(status)) return std::nullopt;
    FileStamp s;
    s.regular = std::filesystem::is_regular_file(status);
    if (s.regular) s.size = std::filesystem::file_size(p, ec);
    const auto when = std::filesystem::last_write_time(p, ec);
    if (!ec) s.modifiedNs = nanoseconds(when);
    return s;
}

std::int64_t fileClockNowNs() {
    return nanoseconds(std::filesystem::file_time_type::clock::now());
}

} // namespace platform
