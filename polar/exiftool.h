// EXIF tags through the outside program exiftool.exe.
#pragma once

#include "pictures/exif_time.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct ExifError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The pump of the face that waits on exiftool (SolverSetup::pumpEvents);
// none for a console.
using EventPump = std::function<void()>;

// The value of one tag as exiftool prints it, starting with the blank after
// the colon. Throws platform::ProcessError when exiftool cannot start and
// ExifError when it prints no line (no such tag, no EXIF data).
std::string GETEXIFPARAM(const std::string& EXIFTOOL_PATH, const std::string& FILENAME,
                         const std::string& EXIFKEY, const EventPump& pumpEvents = {});

// "YYYY:MM:DD HH:MM:SS" by fixed positions to a day-count date-time.
// Throws ExifError for a field that is not a number or a date that does not exist.
double DATETIMEEXIF(const std::string& S);

// The shooting time as the picture gives it, and as this computer's local
// clock would have shown it: a picture that carries OffsetTimeOriginal
// (EXIF 2.31) is taken at that offset, whatever the computer's zone.
struct ShootingTime {
    std::string text; // DateTimeOriginal as printed, its leading blank removed
    double time = 0;  // day count, this computer's local time
    // The instant in UTC (day count): by the picture's offset, else by this
    // computer's zone rules for that date (in the hour that the end of
    // summer time repeats, one of the two: only the offset can tell).
    double utc = 0;
};
// `known`: the tags a solve already read of this picture in the tool
// (SolvedPicture::shootingTags); no exiftool starts then. A format that
// states its time outside EXIF (FITS) gives it through its kind.
ShootingTime readShootingTime(const std::string& exiftoolPath, const std::string& picture,
                              const std::optional<ExifShootingTags>& known = std::nullopt,
                              const EventPump& pumpEvents = {});
// The same of `source`, a copy standing for the user's picture `shown`:
// its errors name `shown`, the file the user knows.
ShootingTime readShootingTimeAs(const std::string& exiftoolPath, const std::string& source,
                                const std::string& shown,
                                const std::optional<ExifShootingTags>& known = std::nullopt,
                                const EventPump& pumpEvents = {});

// The same from exiftool's answer lines to "-DateTimeOriginal -OffsetTimeOriginal".
ShootingTime shootingTimeFromAnswer(const std::vector<std::string>& lines,
                                    const std::string& picture);
// The same from the tags themselves (read in the tool).
ShootingTime shootingTimeFromTags(const ExifShootingTags& tags);

// "+02:00" or "-05:30" in minutes; throws ExifError for anything else.
int exifOffsetMinutes(const std::string& text);

// The size of the staged copy (from the frame header, so cropped copies work too).
void stagedPictureSize(const std::string& exiftoolPath, const std::string& staged, int& width,
                       int& height, const EventPump& pumpEvents = {});
