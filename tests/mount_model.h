// A mount with a known geometry under a turning sky, for the alignment tests:
// where its axis points and what its camera sees at a given time.
#pragma once

#include "simulate/sky_simulator.h"

#include <optional>
#include <string>

struct Vec {
    double x = 0, y = 0, z = 0;
};

// Horizontal frame: x north, y east, z up.
Vec horizontal(double azimuthDeg, double altitudeDeg);
Vec rotateAbout(const Vec& v, const Vec& axis, double angleDeg); // right-handed (Rodrigues)
Vec normalized(const Vec& v);
double angleBetweenDeg(const Vec& a, const Vec& b);

struct ModelSite {
    double latitude, longitude; // degrees, north and east positive
};

// Local mean sidereal time (IAU 1982) in radians, for a UTC day-count date-time.
double meanSiderealTime(double utcDayCount, double longitudeDeg);
// A horizontal direction as an equatorial unit vector of date.
Vec equatorialOfDate(const Vec& h, const ModelSite& site, double utcDayCount);
// From the equinox of date back to J2000, with the inverse of the tools' precession.
Vec toJ2000(const Vec& ofDate, double dayCount);
void vecToRaDec(const Vec& v, double& raDeg, double& decDeg);
Vec raDecToVec(double raDeg, double decDeg);

struct Mount {
    ModelSite site;
    Vec axis, boresight, up; // horizontal frame
    // Axis ErrorAz, ErrorAlt (arc-minutes) away from the pole it aims at.
    static Mount aligned(const ModelSite& site, double errorAzArcmin, double errorAltArcmin,
                         double cameraAzDeg, double cameraAltDeg);
    void turn(double degrees);          // about its own axis
    void adjustAltitude(double arcmin); // whole mount about the east-west line
    void adjustAzimuth(double arcmin);  // whole mount about the vertical
};

struct CameraView {
    double raDeg, decDeg, rollDeg; // J2000 centre, position angle of the picture's top
    double rotationDeg;            // what the solver reports as orientation (roll - 180)
    std::string exifTime;          // "YYYY:MM:DD HH:MM:SS" (UTC)
    double dayCount;               // the same time as a day count, whole seconds
    // For a view of the real sky: the camera on the ground, for the renderer.
    std::optional<GroundCamera> ground;
};
// The camera's view in the tools' own convention: mean places, the tools'
// precession, no air.
CameraView viewAt(const Mount& mount, double utcDayCount);
// The view of the real sky: observed places through `air` (standard air by
// default), as a solver would place the picture a real camera takes.
CameraView skyViewAt(const Mount& mount, double utcDayCount, const Air& air = {});

// Where the real sky shows a direction of the ground at a time: the
// catalogue place seen there, of date (the tools' precession). Without air
// (pressure 0): where the direction itself points among the stars of date.
Vec seenOfDate(const Vec& h, const ModelSite& site, double utcDayCount, const Air& air = {});
Vec airlessOfDate(const Vec& h, const ModelSite& site, double utcDayCount);

// The picture a camera view gives: 3000 x 2000 pixels of 36 arc-seconds
// (30 degrees wide), its EXIF shooting time set.
SkyPictureSpec pictureOf(const CameraView& view);

// Azimuth and altitude (degrees) of hour angle H and declination d (radians)
// at latitude phi (radians).
void horizontalOfEquatorial(double H, double d, double phi, double& azDeg, double& altDeg);

// Degrees the mount turns about its axis per minute to follow the sky, with
// the sign that keeps an aligned mount's camera on the same stars.
double trackingDegreesPerMinute(const ModelSite& site);
