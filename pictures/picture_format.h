// The picture formats the suite reads: JPEG (its own path, pictures/jpeg_stage.h),
// FITS and camera RAW. A format is chosen by the file's extension. FITS and
// RAW pictures are decoded to grey levels for the star list and the picture
// view, and staged for the solver as a FITS file (solve-field reads FITS
// itself; it reads no camera RAW).
#pragma once

#include "platform/folders.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

enum class PictureFormat { Jpeg, Fits, Raw };

// A picture that cannot be read; the text starts with the file's name
// ("m31.fits: not a complete FITS file").
struct PictureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A picture's name in its messages: the file's own, without its folder.
inline std::string pictureName(const std::string& path) {
    return platform::extractFileName(path);
}

// Throws PictureError "NAME: WHY" for a picture given by its path or name.
[[noreturn]] inline void refusePicture(const std::string& path, const std::string& why) {
    throw PictureError(pictureName(path) + ": " + why);
}

// A FITS header's text without the spaces that pad it.
inline std::string trimSpaces(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

// By the file's extension, any case: .jpg .jpeg; .fits .fit .fts; .cr2 .cr3
// .nef .arw .orf .raf .rw2 .dng .pef. nullopt for anything else.
std::optional<PictureFormat> pictureFormatOf(const std::string& path);
// The one rule for whether a preset's crop index crops the picture.
bool cropsPicture(int cropIndex);
// A name any of the formats reads.
bool isPictureName(const std::string& name);
// True when this build reads the format (JPEG always).
bool formatAvailable(PictureFormat format);
// The file dialogs' extra choices after the JPEG one, each "Name (*.a *.b)",
// joined by ";;" and starting with ";;" (empty when no other format is built in).
std::string extraPictureFilters();

// Grey levels of a picture, binned (each pixel the mean of a block of the
// picture's pixels), in the picture's own units (no stretch). Row 0 is the
// first row of the file.
struct GreyPicture {
    int width = 0, height = 0;         // binned
    int fullWidth = 0, fullHeight = 0; // the pixels the binned picture covers
    std::vector<float> pixels;
};

// Largest FITS plane or camera sensor accepted, in pixels.
inline constexpr long long kMaxPicturePixels = 200'000'000;

// Decodes a FITS or RAW picture to grey, binned by about `downsample`
// (a RAW by at least its colour pattern: 2, or 3 for X-Trans). Throws
// PictureError; refuses a header that claims more than kMaxPicturePixels, or
// more data than the file holds, before anything is allocated.
GreyPicture readGreyPicture(const std::string& path, int downsample);

// Checks the picture's header (and, for FITS, that the file holds its data)
// without decoding it; throws PictureError.
void checkPictureHeader(const std::string& path);

// The staged copy's file name for a FITS or RAW picture ("picture.fits" for
// a RAW picture, which is staged as the FITS of its grey levels).
std::string stagedPictureName(const std::string& chosen);

// Stages a FITS or RAW picture at `staged`, whole or with the preset's crop:
// a plain FITS picture uncropped is copied byte for byte; anything else is
// written as a FITS plane (a RAW picture as 16-bit grey levels at the
// sensor's size, each binned pixel repeated over its block, so positions are
// the sensor's). Written under a private name and renamed, so a failure
// leaves no file. Throws PictureError.
void stagePicture(const std::string& chosen, const std::string& staged, int cropIndex);

// The picture's size in pixels as the solver sees its staged copy.
void stagedSize(const std::string& staged, int& width, int& height);
