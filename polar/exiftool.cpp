#include "polar/exiftool.h"

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/process.h"
#include "proto/numbers.h"
#include "platform/tstrings.h"

#include <vector>

namespace {
// A file name goes on the command line whole by the Windows rules: quoted
// when it holds a blank, a tab or a quote (or is empty), backslashes before
// the closing quote doubled.
std::string argumentForm(const std::string& arg) {
    bool plain = !arg.empty() && arg.find_first_of(" \t\"") == std::string::npos;
    return plain ? arg : platform::quoteArgument(arg);
}

constexpr std::size_t kMaxAnswerBytes = 64 * 1024; // a tag value, not a dump

// A value line of exiftool: "Label    : value". Its summary lines
// ("    1 image files read") and file headers ("======== name") are not.
bool isValueLine(const std::string& line) {
    auto colon = line.find(':');
    return colon != std::string::npos && colon > 0 && line.rfind("========", 0) != 0 &&
           line.find_first_not_of(' ') < colon;
}
} // namespace

std::string GETEXIFPARAM(const std::string& EXIFTOOL_PATH, const std::string& FILENAME,
                         const std::string& EXIFKEY) {
    platform::processEvents();
    std::string commandLine = platform::buildCommandLine(EXIFTOOL_PATH + "exiftool.exe",
                                                         {argumentForm(FILENAME), "-" + EXIFKEY});
    platform::ChildProcess child(commandLine, platform::ProcessOptions{});
    std::string output;
    platform::runToEnd(
        child,
        [&](const char* data, std::size_t size) {
            if (output.size() < kMaxAnswerBytes) output.append(data, size);
        },
        platform::processEvents);
    std::vector<std::string> STRINGLIST = splitLines(output);
    if (STRINGLIST.empty())
        throw ExifError("No EXIF tag \"" + EXIFKEY + "\" in \"" + FILENAME + "\"");
    const std::string& first = STRINGLIST.front();
    if (!isValueLine(first))
        throw ExifError("Unexpected exiftool answer for \"" + EXIFKEY + "\" of \"" + FILENAME +
                        "\": " + first);
    return first.substr(first.find(':') + 1);
}

double DATETIMEEXIF(const std::string& S) {
    auto field = [&](std::size_t pos, std::size_t len) -> int {
        std::string part = S.size() >= pos - 1 + len ? S.substr(pos - 1, len) : std::string();
        for (char c : part)
            if (c < '0' || c > '9')
                throw ExifError("\"" + S + "\" is not a valid EXIF date and time");
        if (part.size() != len) throw ExifError("\"" + S + "\" is not a valid EXIF date and time");
        return std::stoi(part);
    };
    int year = field(1, 4), month = field(6, 2), day = field(9, 2);
    int hour = field(12, 2), minute = field(15, 2), second = field(18, 2);
    try {
        return platform::encodeDateTime(year, month, day, hour, minute, second, 0);
    } catch (const platform::DateError&) {
        throw ExifError("\"" + S + "\" is not a valid EXIF date and time");
    }
}

std::string shootingTimeText(const std::string& exiftoolPath, const std::string& picture) {
    std::string value = GETEXIFPARAM(exiftoolPath, picture, "DateTimeOriginal");
    return value.empty() ? value : value.substr(1);
}

double shootingTime(const std::string& exiftoolPath, const std::string& picture) {
    return DATETIMEEXIF(shootingTimeText(exiftoolPath, picture));
}

void stagedPictureSize(const std::string& exiftoolPath, const std::string& staged, int& width,
                       int& height) {
    width = static_cast<int>(parseInteger(GETEXIFPARAM(exiftoolPath, staged, "ImageWidth")));
    height = static_cast<int>(parseInteger(GETEXIFPARAM(exiftoolPath, staged, "ImageHeight")));
}
