#include "polar/exiftool.h"

#include "pictures/exif_time.h"
#include "pictures/fits_picture.h"
#include "platform/clock.h"
#include "platform/numbers.h"
#include "platform/process.h"
#include "platform/tstrings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

namespace {
// exiftool's lines for one file and some tags, in the order it prints them.
std::vector<std::string> exiftoolLines(const std::string& EXIFTOOL_PATH,
                                       const std::string& FILENAME,
                                       const std::vector<std::string>& tags,
                                       const EventPump& pumpEvents) {
    const auto idle = [&] {
        if (pumpEvents) pumpEvents();
    };
    idle();
    std::vector<std::string> args = {argumentForm(FILENAME)};
    for (const auto& t : tags)
        args.push_back("-" + t);
    std::string commandLine = platform::buildCommandLine(EXIFTOOL_PATH + "exiftool.exe", args);
    platform::ChildProcess child(commandLine, platform::ProcessOptions{});
    std::string output;
    platform::runToEnd(
        child,
        [&](const char* data, std::size_t size) {
            if (output.size() < kMaxAnswerBytes) output.append(data, size);
        },
        idle);
    return splitLines(output);
}

std::string valueOf(const std::string& line) {
    return line.substr(line.find(':') + 1);
}
} // namespace

std::string GETEXIFPARAM(const std::string& EXIFTOOL_PATH, const std::string& FILENAME,
                         const std::string& EXIFKEY, const EventPump& pumpEvents) {
    std::vector<std::string> STRINGLIST =
        exiftoolLines(EXIFTOOL_PATH, FILENAME, {EXIFKEY}, pumpEvents);
    if (STRINGLIST.empty())
        throw ExifError("No EXIF tag \"" + EXIFKEY + "\" in \"" + FILENAME + "\"");
    const std::string& first = STRINGLIST.front();
    if (!isValueLine(first))
        throw ExifError("Unexpected exiftool answer for \"" + EXIFKEY + "\" of \"" + FILENAME +
                        "\": " + first);
    return valueOf(first);
}

int exifOffsetMinutes(const std::string& text) {
    auto digit = [&](std::size_t i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            throw ExifError("\"" + text + "\" is not a time offset");
        return text[i] - '0';
    };
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':')
        throw ExifError("\"" + text + "\" is not a time offset");
    int hours = digit(1) * 10 + digit(2), minutes = digit(4) * 10 + digit(5);
    if (hours > 14 || minutes > 59) throw ExifError("\"" + text + "\" is not a time offset");
    int total = hours * 60 + minutes;
    return text[0] == '-' ? -total : total;
}

namespace {
// A FITS picture's shooting time is DATE-OBS, in UTC by the FITS standard (no
// zone to convert from). It is the exposure's start, as EXIF's
// DateTimeOriginal is: so a series keeps the same moment whatever the format,
// and elapsed times between pictures are exact. DATE-AVG (the exposure's
// middle, which few capture programs write) and EXPTIME are not used: a
// series mixing them with DATE-OBS would be off by half an exposure.
ShootingTime fitsShootingTimeOf(const std::string& picture) {
    std::optional<FitsTime> t;
    try {
        t = fitsShootingTime(picture);
    } catch (const PictureError& e) {
        throw ExifError(e.what());
    }
    if (!t) throw ExifError("No DATE-OBS in \"" + picture + "\"");
    const int whole = static_cast<int>(t->second);
    const int ms = std::min(999, static_cast<int>(std::lround((t->second - whole) * 1000)));
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", t->year, t->month, t->day,
                  t->hour, t->minute, whole);
    ShootingTime st;
    st.text = text;
    try {
        st.utc = platform::encodeDateTime(t->year, t->month, t->day, t->hour, t->minute, whole, ms);
    } catch (const platform::DateError&) {
        throw ExifError("\"" + st.text + "\" in \"" + picture + "\" is not a valid date and time");
    }
    st.time = platform::utcToLocal(st.utc);
    return st;
}
} // namespace

ShootingTime readShootingTime(const std::string& exiftoolPath, const std::string& picture,
                              const EventPump& pumpEvents) {
    if (pictureFormatOf(picture) == PictureFormat::Fits) return fitsShootingTimeOf(picture);
    // What the solve already read of this picture in the tool, unchanged since.
    if (auto tags = rememberedShootingTags(picture)) {
        std::vector<std::string> lines{"Date/Time Original              : " +
                                       tags->dateTimeOriginal};
        if (tags->offsetTimeOriginal)
            lines.push_back("Offset Time Original            : " + *tags->offsetTimeOriginal);
        return shootingTimeFromAnswer(lines, picture);
    }
    // One call for both tags: exiftool takes long to start.
    return shootingTimeFromAnswer(exiftoolLines(exiftoolPath, picture,
                                                {"DateTimeOriginal", "OffsetTimeOriginal"},
                                                pumpEvents),
                                  picture);
}

ShootingTime shootingTimeFromAnswer(const std::vector<std::string>& lines,
                                    const std::string& picture) {
    std::string date, offset;
    bool haveDate = false, haveOffset = false;
    for (const auto& line : lines) {
        if (!isValueLine(line)) continue;
        const std::string label = line.substr(0, line.find(':'));
        std::string value = valueOf(line);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (label.find("Offset") != std::string::npos) {
            if (!haveOffset) offset = value, haveOffset = true;
        } else if (!haveDate) {
            date = value, haveDate = true;
        }
    }
    if (!haveDate) throw ExifError("No EXIF tag \"DateTimeOriginal\" in \"" + picture + "\"");
    ShootingTime t{date, DATETIMEEXIF(date)};
    if (haveOffset) {
        t.utc = t.time - exifOffsetMinutes(offset) / 1440.0;
        t.time = platform::utcToLocal(t.utc);
    } else {
        t.utc = t.time - platform::utcOffsetMinutesAt(t.time) / 1440.0;
    }
    return t;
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

void stagedPictureSize(const std::string& exiftoolPath, const std::string& staged, int& width,
                       int& height, const EventPump& pumpEvents) {
    // A FITS staged copy (of a FITS or RAW picture): the size in its header.
    if (pictureFormatOf(staged) == PictureFormat::Fits) {
        try {
            stagedSize(staged, width, height);
        } catch (const PictureError& e) {
            throw ExifError(e.what());
        }
        return;
    }
    width = static_cast<int>(
        parseInteger(GETEXIFPARAM(exiftoolPath, staged, "ImageWidth", pumpEvents)));
    height = static_cast<int>(
        parseInteger(GETEXIFPARAM(exiftoolPath, staged, "ImageHeight", pumpEvents)));
}
