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
    int width = 0, height = 0;                   // of the picture, in its own pixels
    int stars = 0;                               // written to the list
    int found = 0;                               // found by the extractor, before the list was cut
    int extractedWidth = 0, extractedHeight = 0; // the pixels the extractor was given
    // The grey levels' step: 1 for 8-bit data, 64 for 10-bit data stored in
    // 16 bits as a camera scales it, 0 for levels on no step (float, binned).
    double step = 1;
    // The noise and the detection's sigma, both in steps (1 for continuous
    // levels): what the picture shows and what the list was cut at.
    double noise = 0, sigma = 0;
    double threshold = 0; // the detection's, in sigmas
    double decodeSeconds = 0, extractSeconds = 0;
    std::vector<ListedStar> list; // the stars written, in their order
};

// The pixels the extractor is sized for: a picture is decoded (or binned)
// further down than asked by the whole factor that brings it nearest this,
// so it gets at most 2.25 times as many (a full-HD or 4-Mpx frame is
// extracted whole) and a larger one is never cut below 0.44 of it.
// 3000 x 2000 at downsample 2 stays as asked.
inline constexpr long long kExtractionPixels = 2'000'000;

// What bounds the extractor's cost and the list's length. A nebula or the
// Milky Way is one vast object of many peaks: splitting it peak by peak
// (simplexy's default, up to 1000 a object) took seconds on real pictures,
// for no star a solver can use. The solver and its verification need the
// brightest few hundred stars; thousands more only make both slower.
struct StarListBounds {
    int peaksPerObject = 10; // simplexy's maxper
    int keep = 400;          // the brightest kept (0: all)
    // The threshold in sigmas (simplexy's plim; 0: its default, 8, or 4 for
    // 8-bit levels, whose sigma the presets set well above their noise).
    double threshold = 0;
};

// Finds the stars of the JPEG at `picture` (FITS pixel coordinates of the
// whole picture, brightest first, in `list`) without writing them anywhere.
// `downsample` as solve-field's -z (more for a picture over
// kExtractionPixels), `sigma` its --sigma (0: the measured noise), in steps
// of the picture's levels: 8-bit data scaled into 16 bits is cut where its
// 8-bit levels would be.
// Safe beside a solve running on another thread (it touches no FITS file);
// one extraction runs at a time. Throws StarListError.
StarListStats findStars(const std::string& picture, int downsample, double sigma,
                        const StarListBounds& bounds = {});
// Writes found stars as the star list (xylist) at `xylsPath`. Throws StarListError.
void writeStarList(const StarListStats& stars, const std::string& xylsPath);
// Both: the stars of the JPEG at `picture` written into `xylsPath`.
StarListStats makeStarList(const std::string& picture, const std::string& xylsPath, int downsample,
                           double sigma, const StarListBounds& bounds = {});

// The noise of grey levels sampled as astrometry.net's extractor samples it
// (pixels 5 apart diagonally, on a grid), robust to levels on a step: the
// differences' median is read between the steps, as the levels before
// they were rounded would give it. `step` is the levels' step found (0 when
// they lie on none); the noises are in the levels' own units.
struct LevelNoise {
    double step = 0;
    double sigma = 0; // of a pixel
    // As the extractor's threshold meets it, measured on the levels smoothed
    // as it smooths them: the pixels' for white noise, more for noise that
    // spreads over neighbouring pixels (a JPEG's, or a picture decoded smaller).
    double detection = 0;
};
LevelNoise measureNoise(const float* levels, int width, int height);
LevelNoise measureNoise(const unsigned char* levels, int width, int height);
