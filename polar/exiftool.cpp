#include "polar/exiftool.h"

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/process.h"
#include "pointer/an_parameters.h"
#include "proto/astrometry_net.h"
#include "proto/numbers.h"

#include <vector>

namespace {
// A file name holding a double quote goes on the command line in its quoted
// form, so it reaches exiftool whole.
std::string argumentForm(const std::string& arg) {
    return arg.find('"') == std::string::npos ? arg : platform::quoteArgument(arg);
}
} // namespace

std::string GETEXIFPARAM(const std::string& EXIFTOOL_PATH, const std::string& FILENAME,
                         const std::string& EXIFKEY) {
    platform::processEvents();
    std::string commandLine = platform::buildCommandLine(EXIFTOOL_PATH + "exiftool.exe",
                                                         {argumentForm(FILENAME), "-" + EXIFKEY});
    platform::ChildProcess child(commandLine, platform::ProcessOptions{});
    std::vector<char> buffer;
    std::size_t BYTESREAD = 0;
    for (;;) {
        buffer.resize(BYTESREAD + READ_BYTES);
        long got = child.read(buffer.data() + BYTESREAD, READ_BYTES, platform::processEvents);
        if (got <= 0) break;
        BYTESREAD += static_cast<std::size_t>(got);
        buffer.resize(BYTESREAD);
        platform::processEvents();
    }
    std::vector<std::string> STRINGLIST = splitLines(std::string(buffer.data(), BYTESREAD));
    if (STRINGLIST.empty())
        throw ExifError("No EXIF tag \"" + EXIFKEY + "\" in \"" + FILENAME + "\"");
    const std::string& first = STRINGLIST.front();
    auto colon = first.find(':');
    return colon == std::string::npos ? first : first.substr(colon + 1);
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
