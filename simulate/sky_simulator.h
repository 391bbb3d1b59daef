// Renders JPEG star fields from the installed Tycho-2 index files, for
// practising without a clear night and for the tests' pictures.
#pragma once

#include "observed/observed_place.h"

#include <optional>
#include <string>
#include <vector>

struct CatalogueStar {
    double ra, dec, mag; // degrees, J2000
};

// A camera on the ground: where it points and which way the top of its
// picture lies (horizon frame: x north, y west, z up), at a site and an
// instant (UTC day count), the sky seen through `air`.
struct GroundCamera {
    GroundPlace place;
    double utc = 0;
    Air air{};
    Vec3 boresight{}, top{};
};

// What a solver reports for that camera's picture: the catalogue centre and
// roll (degrees; the roll is the position angle of the picture's top) whose
// frame best fits where the sky shows the points around the boresight.
void catalogueOrientation(const GroundCamera& camera, double& raDeg, double& decDeg,
                          double& rollDeg);

struct SkyPictureSpec {
    double ra = 0, dec = 0; // centre, degrees J2000
    double roll = 0;        // position angle of the picture's top, from north through east, degrees
    double scale = 36;      // arc-seconds per pixel
    int width = 1200, height = 800;
    std::string time;       // EXIF "YYYY:MM:DD HH:MM:SS"; empty: no EXIF written
    unsigned seed = 1;      // noise
    bool noiseOnly = false; // a picture without stars, which cannot be solved
    // Nebulous glow over the picture (0: none, 1: a bright nebula, as the Milky
    // Way or a large nebula shows on a long exposure): clouds of many sizes,
    // bright enough to stand well above the sky with many peaks of their own.
    double nebula = 0;
    // A FITS picture (a path ending in .fits, .fit or .fts): 16 (unsigned
    // 16-bit, as astronomy cameras write), -32 (float) or 8 (bytes). Its levels are the
    // light itself, linear, over a sky background with noise; its first row
    // is the top of the picture (ROWORDER TOP-DOWN), and `time` becomes its
    // DATE-OBS, in UTC.
    int fitsBitpix = 16;
    // A FITS picture of the JPEG's own grey levels (its tone curve and
    // noise, before compression) times this step, as a camera of fewer bits
    // scales them into 16 (x64, x128, x256), or as they are with fitsBitpix
    // 8 (step 1). 0: the linear levels above.
    int fitsLevelStep = 0;
    // The JPEG's noise, in grey levels, and the light's scale (less for a
    // short exposure, whose fainter stars sink towards the noise).
    double levelNoise = 2.5, exposure = 1;
    // The stars to draw instead of the catalogue's (no query): for pictures
    // that need stars but no catalogue, as on a machine without one.
    std::vector<CatalogueStar> stars;
    // Mirrored left to right, as a diagonal or a mirror in the light path turns it.
    bool mirrored = false;
    // Drawn as the real sky shows it to a camera on the ground: every star at
    // its observed place (precession-nutation, aberration, refraction).
    // ra, dec and roll are then catalogueOrientation's, for the query.
    std::optional<GroundCamera> ground;
};

// A practice picture as skygen and aimkit simulate make it unless told
// otherwise: 1200 x 800 pixels of 100", a field 33° wide that the default
// lens preset (25° to 50°) looks for.
SkyPictureSpec practicePicture();

// Folder of the index files (AIMKIT_INDEX_DIR, else Debian's).
std::string indexFolder();

// Stars within radius degrees of a position, from every index file, without duplicates.
std::vector<CatalogueStar> queryStars(double ra, double dec, double radius);

// Pixel position (0-based, x right, y down) of a sky position in the picture;
// false when it lies behind the tangent plane.
bool projectStar(const SkyPictureSpec& shot, double ra, double dec, double& x, double& y);

// Pixel position of a direction on the ground (the horizon frame) in the
// picture of a camera on the ground (shot.ground set): where light from that
// direction lands, about the boresight (gnomonic), top up and the side
// boresight x top (west, for a camera facing south) to the right.
bool projectSeen(const SkyPictureSpec& shot, const Vec3& seen, double& x, double& y);

// Writes the picture as a JPEG of quality 95 and, when shot.time is set, the EXIF
// tags DateTimeOriginal, ExifImageWidth and ExifImageHeight with exiftool; or,
// for a path ending in .fits, .fit or .fts, as a FITS picture (see fitsBitpix);
// for one ending in .dng, as a camera's RAW file (a DNG with an RGGB colour
// pattern, 16-bit, its shooting time in its own EXIF).
// Throws std::runtime_error on failure.
void renderSkyPicture(const SkyPictureSpec& shot, const std::string& path);
