// The tangent-plane projection of a solution file (.wcs) read in the tool,
// for drawing sky positions on the picture that was solved (the SIP
// distortion terms, a fraction of a pixel here, are left out).
#pragma once

#include <optional>
#include <string>

struct TanWcs {
    double crval1 = 0, crval2 = 0; // degrees
    double crpix1 = 0, crpix2 = 0; // FITS pixels (the first pixel's centre is 1)
    double cd11 = 0, cd12 = 0, cd21 = 0, cd22 = 0;
};

// Reads the header cards of a FITS file; nullopt when a card is missing.
std::optional<TanWcs> readTanWcs(const std::string& path);
std::optional<TanWcs> parseTanWcs(const std::string& header);

// Pixel (0-based, x right, y down as stored) of a J2000 position (radians);
// false behind the tangent plane.
bool skyToPixel(const TanWcs& wcs, double ra, double dec, double& x, double& y);
