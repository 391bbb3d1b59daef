// The shooting time of a JPEG read in the tool, from its own EXIF block
// (APP1), for the star-list path: starting exiftool cost more than the rest
// of a tracking picture's reading. The classic path keeps exiftool.
#pragma once

#include <optional>
#include <string>

struct ExifShootingTags {
    std::string dateTimeOriginal;                  // as stored: "YYYY:MM:DD HH:MM:SS"
    std::optional<std::string> offsetTimeOriginal; // "+02:00", when the camera wrote it
};

// DateTimeOriginal (and OffsetTimeOriginal) of the Exif IFD of a JPEG file;
// nullopt when the file cannot be read, is not a JPEG, has no EXIF block or
// no DateTimeOriginal there (exiftool may still find one elsewhere).
// A camera RAW file built on TIFF (.cr2 .nef .arw .dng .pef .orf .rw2) is read
// the same way, from its own IFDs; the others (.cr3, .raf) give nullopt.
std::optional<ExifShootingTags> readExifShootingTags(const std::string& path);
// The same from the bytes of a JPEG's start (the markers before the picture data).
std::optional<ExifShootingTags> parseExifShootingTags(const std::string& bytes);
// The same from the bytes of a TIFF-based camera RAW file's start.
std::optional<ExifShootingTags> parseTiffShootingTags(const std::string& bytes);

// What the camera says of its lens, from the same EXIF block: the focal
// length, its 35 mm film equivalent, and the sensor's width when the camera
// states its pixels per unit on the focal plane. nullopt when neither focal
// length is stated (a manual lens writes none, or 0).
struct ExifOptics {
    std::optional<double> focalLengthMm;
    std::optional<double> focalLength35mm;
    std::optional<double> sensorWidthMm;
};
std::optional<ExifOptics> readExifOptics(const std::string& path);
// The same from the bytes of a JPEG's or a TIFF-based RAW file's start.
std::optional<ExifOptics> parseExifOptics(const std::string& bytes);
