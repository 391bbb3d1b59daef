#include "polar/exiftool.h"

#include "pictures/exif_time.h"
#include "pictures/picture_kind.h"
#include "platform/clock.h"
#include "platform/folders.h"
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
// The time a format states outside EXIF (FITS's DATE-OBS), as the picture's
// kind reads it; nullopt for a picture whose time is EXIF's.
std::optional<ShootingTime> formatShootingTime(const std::string& picture) {
    std::optional<PictureTime> own;
    try {
        own = stagingKind(picture).shootingTime(picture);
    } catch (const PictureError& e) {
        throw ExifError(e.what());
    }
    if (!own) return std::nullopt;
    if (!own->utc) return shootingTimeFromTags(own->tags);
    ShootingTime t;
    t.text = own->tags.dateTimeOriginal;
    t.utc = *own->utc;
    t.time = platform::utcToLocal(t.utc);
    return t;
}
} // namespace

namespace {
ShootingTime readShootingTimeOf(const std::string& exiftoolPath, const std::string& picture,
                                const std::optional<ExifShootingTags>& known,
                                const EventPump& pumpEvents);
} // namespace

ShootingTime readShootingTime(const std::string& exiftoolPath, const std::string& picture,
                              const std::optional<ExifShootingTags>& known,
                              const EventPump& pumpEvents) {
    try {
        return readShootingTimeOf(exiftoolPath, picture, known, pumpEvents);
    } catch (const ExifError& e) {
        // A date or an offset that is not one: said with the picture it is in.
        const std::string why = e.what();
        if (why.find(picture) != std::string::npos ||
            why.find(platform::extractFileName(picture)) != std::string::npos)
            throw;
        throw ExifError(why + " in \"" + picture + "\"");
    }
}

namespace {
ShootingTime readShootingTimeOf(const std::string& exiftoolPath, const std::string& picture,
                                const std::optional<ExifShootingTags>& known,
                                const EventPump& pumpEvents) {
    if (auto own = formatShootingTime(picture)) return *own;
    if (known) return shootingTimeFromTags(*known);
    // The picture's Exif directory, as the star-list path reads it: exiftool
    // prefers a DateTimeOriginal some cameras also write in IFD0, and one
    // picture would have two shooting times.
    try {
        if (auto tags = stagingKind(picture).exifTags(picture)) return shootingTimeFromTags(*tags);
    } catch (const PictureError&) {
    }
    // One call for both tags: exiftool takes long to start.
    return shootingTimeFromAnswer(exiftoolLines(exiftoolPath, picture,
                                                {"DateTimeOriginal", "OffsetTimeOriginal"},
                                                pumpEvents),
                                  picture);
}
} // namespace

ShootingTime readShootingTimeAs(const std::string& exiftoolPath, const std::string& source,
                                const std::string& shown,
                                const std::optional<ExifShootingTags>& known,
                                const EventPump& pumpEvents) {
    try {
        return readShootingTime(exiftoolPath, source, known, pumpEvents);
    } catch (const ExifError& e) {
        std::string message = e.what();
        if (source.empty() || source == shown) throw;
        for (auto at = message.find(source); at != std::string::npos;
             at = message.find(source, at + shown.size()))
            message.replace(at, source.size(), shown);
        throw ExifError(message);
    }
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
    ExifShootingTags tags{date, std::nullopt};
    if (haveOffset) tags.offsetTimeOriginal = offset;
    return shootingTimeFromTags(tags);
}

namespace {
// The zone written after the time itself, as exiftool gives an XMP time
// ("2026:12:15 22:00:00+05:00", "2026:12:15 17:00:00.25Z"): "+05:00", or
// nullopt when the text has none.
std::optional<std::string> zoneOfTime(const std::string& text) {
    if (text.size() <= 19) return std::nullopt;
    std::size_t at = 19;
    if (text[at] == '.')
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9';)
            ++at;
    const std::string zone = text.substr(at);
    if (zone == "Z") return "+00:00";
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-')) return zone;
    return std::nullopt;
}
} // namespace

ShootingTime shootingTimeFromTags(const ExifShootingTags& tags) {
    ShootingTime t{tags.dateTimeOriginal, DATETIMEEXIF(tags.dateTimeOriginal)};
    // The time's own zone first: it was written with the time.
    const auto offset = zoneOfTime(tags.dateTimeOriginal) ? zoneOfTime(tags.dateTimeOriginal)
                                                          : tags.offsetTimeOriginal;
    if (offset) {
        t.utc = platform::addDays(t.time, -exifOffsetMinutes(*offset) / 1440.0);
        t.time = platform::utcToLocal(t.utc);
    } else {
        t.utc = platform::addDays(t.time, -platform::utcOffsetMinutesAt(t.time) / 1440.0);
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
    if (!stagingKind(staged).hasExif()) {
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
