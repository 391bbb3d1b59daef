// The picture formats the suite reads: JPEG, FITS and camera RAW, each
// described by its kind (pictures/picture_kind.h), chosen by the file's
// extension. FITS and RAW pictures are decoded to grey levels for the star
// list and the picture view, and staged for the solver as a FITS file
// (solve-field reads FITS itself; it reads no camera RAW). The calls here
// ask the picture's kind.
#pragma once

#include "platform/folders.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The one rule for whether a preset's crop index crops the picture.
bool cropsPicture(int cropIndex);
// A name of a format this build reads (by its extension, any case: .jpg
// .jpeg; .fits .fit .fts; .cr2 .cr3 .nef .arw .orf .raf .rw2 .dng .pef).
bool isPictureName(const std::string& name);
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

// The picture's size in pixels as the solver sees its staged copy.
void stagedSize(const std::string& staged, int& width, int& height);
