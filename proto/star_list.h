// The star list of a staged picture, made in the tool: the JPEG decoded
// downsampled in the decoder, the stars found by astrometry.net's own
// extractor (simplexy) and written as its star list (xylist). Solving that
// list skips solve-field's picture conversion and extraction, which is most
// of a solve's time. Only where the library is built in (not on Windows).
#pragma once

#include <stdexcept>
#include <string>

struct StarListError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// True when this build can make star lists.
bool starListAvailable();

struct StarListStats {
    int width = 0, height = 0; // of the picture, in its own pixels
    int stars = 0;
    double decodeSeconds = 0, extractSeconds = 0;
};

// Writes the stars of the JPEG at `picture` into `xylsPath` (FITS pixel
// coordinates of the whole picture, brightest first). `downsample` as
// solve-field's -z, `sigma` its --sigma (0: estimated). Throws StarListError.
StarListStats makeStarList(const std::string& picture, const std::string& xylsPath, int downsample,
                           int sigma);
