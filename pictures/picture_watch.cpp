#include "pictures/picture_watch.h"

#include "platform/folders.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace fs = std::filesystem;

bool isJpegName(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto ends = [&](const std::string& ext) {
        return lower.size() > ext.size() &&
               lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
    };
    return ends(".jpg") || ends(".jpeg");
}

bool endsWithJpegEnd(const std::string& path) {
    std::ifstream in(platform::fsPath(path), std::ios::binary);
    if (!in.seekg(-2, std::ios::end)) return false;
    char tail[2] = {0, 0};
    in.read(tail, 2);
    return in && static_cast<unsigned char>(tail[0]) == 0xFF &&
           static_cast<unsigned char>(tail[1]) == 0xD9;
}

PictureWatch::PictureWatch(std::string folder) : folder_(std::move(folder)) {
    std::error_code ec;
    for (fs::directory_iterator it(platform::fsPath(folder_), ec), end; !ec && it != end;
         it.increment(ec))
        seen_[platform::pathText(it->path())] = Seen{0, true};
}

std::vector<std::string> PictureWatch::poll() {
    struct Ready {
        fs::file_time_type time;
        std::string path;
    };
    std::vector<Ready> ready;
    std::error_code ec;
    for (fs::directory_iterator it(platform::fsPath(folder_), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string path = platform::pathText(it->path());
        std::error_code fe;
        if (!isJpegName(platform::pathText(it->path().filename())) || !it->is_regular_file(fe))
            continue;
        Seen& s = seen_[path];
        if (s.handed) continue;
        const std::uintmax_t size = it->file_size(fe);
        if (fe) continue;
        // Complete: the same size as at the previous look, and its end marker.
        const bool stable = size > 0 && size == s.size;
        s.size = size;
        if (!stable || !endsWithJpegEnd(path)) continue;
        s.handed = true;
        ready.push_back({it->last_write_time(fe), path});
    }
    std::sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    std::vector<std::string> out;
    for (auto& r : ready)
        out.push_back(std::move(r.path));
    return out;
}
