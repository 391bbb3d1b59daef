// The star list of a staged picture, made in the tool: the JPEG decoded
// downsampled in the decoder, the stars found by astrometry.net's own
// extractor (simplexy) and written as its star list (xylist). Solving that
// list skips solve-field's picture conversion and extraction, which is most
// of a solve's time. Only where the library is built in (not on Windows).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct StarListError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// True when this build can make star lists.
bool starListAvailable();

// One star of the list: FITS pixels of the whole picture, as written.
struct ListedStar {
    double x = 0, y = 0, flux = 0, background = 0;
};

struct StarListStats {
    int width = 0, height = 0; // of the picture, in its own pixels
    int stars = 0;             // written to the list
    int found = 0;             // found by the extractor, before the list was cut
    double decodeSeconds = 0, extractSeconds = 0;
    std::vector<ListedStar> list; // the stars written, in their order
};

// The most pixels the extractor is given: a larger picture is decoded (or
// binned) further down than asked. 3000 x 2000 at downsample 2 stays as asked.
inline constexpr long long kExtractionPixels = 2'000'000;

// What bounds the extractor's cost and the list's length. A nebula or the
// Milky Way is one vast object of many peaks: splitting it peak by peak
// (simplexy's default, up to 1000 a object) took seconds on real pictures,
// for no star a solver can use. The solver and its verification need the
// brightest few hundred stars; thousands more only make both slower.
struct StarListBounds {
    int peaksPerObject = 10; // simplexy's maxper
    int keep = 400;          // the brightest kept (0: all)
};

// Finds the stars of the JPEG at `picture` (FITS pixel coordinates of the
// whole picture, brightest first, in `list`) without writing them anywhere.
// `downsample` as solve-field's -z (more for a picture over
// kExtractionPixels), `sigma` its --sigma (0: estimated).
// Safe beside a solve running on another thread (it touches no FITS file);
// one extraction runs at a time. Throws StarListError.
StarListStats findStars(const std::string& picture, int downsample, int sigma,
                        const StarListBounds& bounds = {});
// Writes found stars as the star list (xylist) at `xylsPath`. Throws StarListError.
void writeStarList(const StarListStats& stars, const std::string& xylsPath);
// Both: the stars of the JPEG at `picture` written into `xylsPath`.
StarListStats makeStarList(const std::string& picture, const std::string& xylsPath, int downsample,
                           int sigma, const StarListBounds& bounds = {});
