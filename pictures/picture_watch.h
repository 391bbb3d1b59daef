// New pictures in the folder a camera (or its capture program) writes into,
// each handed on once it is complete: its size unchanged since the previous
// look and the JPEG end marker at its end. Pictures still being written are
// never handed on; polling works on every file system, network folders too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class PictureWatch {
  public:
    // Pictures already in the folder are not new.
    explicit PictureWatch(std::string folder);
    const std::string& folder() const { return folder_; }
    // Looks once: the pictures that became complete since the last look,
    // oldest first (by modification time, then name).
    std::vector<std::string> poll();

  private:
    struct Seen {
        std::uintmax_t size = 0;
        bool handed = false;
    };
    std::string folder_;
    std::map<std::string, Seen> seen_;
};

// The file ends with the JPEG end marker (FF D9).
bool endsWithJpegEnd(const std::string& path);
// A name ending in .jpg or .jpeg, any case.
bool isJpegName(const std::string& name);
