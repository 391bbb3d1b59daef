// FITS pictures, through cfitsio. The file's structure (its headers and where
// each part's data ends) is read here first, bounded, so a forged or cut
// header is refused before cfitsio allocates anything for it.
#pragma once

#include "pictures/picture_format.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where the picture lies in a FITS file: the first part (HDU) that holds a
// plane of at least 1 x 1 pixels, plain or tile-compressed.
struct FitsLayout {
    int hdu = 1; // 1 is the primary part
    bool compressed = false;
    int bitpix = 0; // of the pixels (for a compressed picture, ZBITPIX)
    long long width = 0, height = 0, planes = 1;
    long long dataStart = 0; // of the picture's part
    long long dataEnd = 0;   // its last data byte + 1 (the 2880-byte block's padding follows)
    bool plainPrimary() const { return hdu == 1 && !compressed && planes == 1; }
};

enum class FitsStructure { Complete, Incomplete, NotFits };

// Reads the layout from the file's bytes: `read(offset, length)` returns
// the bytes there (fewer at the end of the file), `size` is the file's size.
// Throws PictureError naming `name`: "name: not a FITS file", "name: not a
// complete FITS file", "name: the FITS file holds no picture", a plane over
// kMaxPicturePixels.
FitsLayout readFitsLayout(const std::function<std::string(long long, long long)>& read,
                          long long size, const std::string& name);
FitsLayout fitsFileLayout(const std::string& path);

// Whether the file at path holds a whole FITS picture now (for a folder a
// capture program writes into): its header and all of its data are there,
// to the end of the data's last 2880-byte block.
FitsStructure fitsFileStructure(const std::string& path);

// The grey plane (the first plane of a cube), binned by `downsample`.
GreyPicture readFitsGrey(const std::string& path, int downsample);
// The same from bytes in memory (`name` for messages).
GreyPicture readFitsGreyData(const std::vector<unsigned char>& data, int downsample,
                             const std::string& name);

// The region (left, top, width, height in the file's pixels) of the picture
// written as a FITS plane of 32-bit floats, with its shooting-time keys.
void writeFitsRegion(const std::string& source, const std::string& destination, int left, int top,
                     int width, int height);

// Writes a FITS plane row by row: `row(y)` gives row y (width values, row 0
// first in the file). bitpix 16 (unsigned 16-bit, as cameras write them),
// -32 (float), 8 (bytes, as 8-bit cameras write them). `cards` are extra header cards (keyword,
// value as FITS text, comment). Throws PictureError naming `path`.
struct FitsCard {
    std::string keyword, value, comment;
};
void writeFitsPlane(const std::string& path, int width, int height, int bitpix,
                    const std::function<const float*(int)>& row,
                    const std::vector<FitsCard>& cards = {});

// The shooting time: DATE-OBS (with TIME-OBS when DATE-OBS holds only the
// date) on the time scale TIMESYS names (UTC when it names none). nullopt
// when the header has none; refused when the scale cannot be put on UTC.
struct FitsTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    std::string keyword;        // where it was read
    double secondsAfterUtc = 0; // how far its time scale runs ahead of UTC then
};
std::optional<FitsTime> fitsShootingTime(const std::string& path);
// DATE-OBS's text ("2026-12-15T21:04:05.250", "2026-12-15", or before 2000
// "15/12/96") and TIME-OBS's ("21:04:05"); nullopt unless it is a date and
// time that can be.
std::optional<FitsTime> parseFitsDate(const std::string& date, const std::string& time = "");
