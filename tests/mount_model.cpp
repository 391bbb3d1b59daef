/*
 * Models a mount whose axis may miss the celestial pole, and works out where the camera riding on
 * it points in the sky. A Mount keeps axis, boresight and up as unit vectors in the site's horizon
 * frame. viewAt takes boresight and up through the equatorial frame of date to J2000 and reads
 * position, roll and time from them; skyViewAt then replaces position and roll with those found
 * for a ground camera under the given air. pictureOf turns either view into a picture's
 * specification.
 */
#include "mount_model.h"

#include "platform/clock.h"
#include "polar/astro_calcul.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;
Vec operator*(double k, const Vec& v) {
    return {k * v.x, k * v.y, k * v.z};
}
Vec operator+(const Vec& a, const Vec& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
double dot(const Vec& a, const Vec& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec cross(const Vec& a, const Vec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
} // namespace

// x points north, y east and z up: azimuth 90 at altitude 0 gives (0, 1, 0).
Vec horizontal(double az, double alt) {
    return {std::cos(alt * DEG) * std::cos(az * DEG), std::cos(alt * DEG) * std::sin(az * DEG),
            std::sin(alt * DEG)};
}

Vec normalized(const Vec& v) {
    return (1 / std::sqrt(dot(v, v))) * v;
}

// atan2 of sine and cosine stays exact for tiny angles, where acos would lose digits, and needs no
// unit vectors.
double angleBetweenDeg(const Vec& a, const Vec& b) {
    return std::atan2(std::sqrt(dot(cross(a, b), cross(a, b))), dot(a, b)) / DEG;
}

// Rodrigues' formula; a positive angle about the zenith takes north towards east.
Vec rotateAbout(const Vec& v, const Vec& axis, double angleDeg) {
    Vec k = normalized(axis);
    double c = std::cos(angleDeg * DEG), s = std::sin(angleDeg * DEG);
    return c * v + s * cross(k, v) + ((1 - c) * dot(k, v)) * k;
}

// Radians. fmod keeps the sign, so the result can be negative; equatorialOfDate feeds it only to
// sine and cosine, where that does no harm.
double meanSiderealTime(double utcDayCount, double longitudeDeg) {
    double d = utcDayCount - 36526.5; // days from J2000.0 (2000-01-01 12:00 UT)
    double t = d / 36525;
    double gmstDeg = 280.46061837 + 360.98564736629 * d + 0.000387933 * t * t;
    return std::fmod(gmstDeg + longitudeDeg, 360.0) * DEG;
}

// h must be a unit vector, since its z is taken as the sine of the altitude.
Vec equatorialOfDate(const Vec& h, const ModelSite& site, double utcDayCount) {
    // Altitude and azimuth of the direction, then the standard formulas.
    double alt = std::asin(h.z), az = std::atan2(h.y, h.x), phi = site.latitude * DEG;
    double sinDec = std::sin(phi) * std::sin(alt) + std::cos(phi) * std::cos(alt) * std::cos(az);
    // The hour angle grows westward: a direction due east (azimuth 90) gets a negative H, hence a
    // right ascension beyond the sidereal time.
    double cosDecSinH = -std::cos(alt) * std::sin(az);
    double cosDecCosH =
        std::cos(phi) * std::sin(alt) - std::sin(phi) * std::cos(alt) * std::cos(az);
    double H = std::atan2(cosDecSinH, cosDecCosH);
    double dec = std::asin(sinDec);
    double ra = meanSiderealTime(utcDayCount, site.longitude) - H;
    return {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
}

Vec raDecToVec(double raDeg, double decDeg) {
    double x, y, z;
    RADECTOCART(raDeg * DEG, decDeg * DEG, x, y, z);
    return {x, y, z};
}

// Right ascension comes out in 0 to 360; the clamp keeps rounding from pushing asin out of its
// domain.
void vecToRaDec(const Vec& v, double& raDeg, double& decDeg) {
    raDeg = std::atan2(v.y, v.x) / DEG;
    if (raDeg < 0) raDeg += 360;
    decDeg = std::asin(std::clamp(v.z / std::sqrt(dot(v, v)), -1.0, 1.0)) / DEG;
}

Vec toJ2000(const Vec& ofDate, double dayCount) {
    // The tools' precession is a rotation P; its columns are the images of the axes.
    Vec cols[3];
    const Vec axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        double ra, dec, rn, dn;
        CARTTORADEC(axes[i].x, axes[i].y, axes[i].z, ra, dec);
        J2000TOJNOW(ra, dec, dayCount, rn, dn);
        cols[i] = raDecToVec(rn / DEG, dn / DEG);
    }
    // A rotation's transpose is its inverse, so the dot products with the columns undo the
    // precession.
    return {dot(cols[0], ofDate), dot(cols[1], ofDate), dot(cols[2], ofDate)}; // P^T v
}

// Errors are in arcminutes: latitude -35 with errorAlt 30 puts the axis at azimuth 180, altitude
// 35.5.
Mount Mount::aligned(const ModelSite& site, double errorAz, double errorAlt, double camAz,
                     double camAlt) {
    Mount m;
    m.site = site;
    bool north = site.latitude >= 0;
    m.axis =
        horizontal((north ? 0.0 : 180.0) + errorAz / 60, std::fabs(site.latitude) + errorAlt / 60);
    m.boresight = horizontal(camAz, camAlt);
    // The zenith less its part along the boresight; a camera aimed straight up or down would leave
    // a zero vector to normalize.
    m.up = normalized(Vec{0, 0, 1} + (-m.boresight.z) * m.boresight);
    return m;
}

void Mount::turn(double degrees) {
    boresight = rotateAbout(boresight, axis, degrees);
    up = rotateAbout(up, axis, degrees);
}

void Mount::adjustAltitude(double arcmin) {
    // About the horizontal line square to the axis's azimuth: the axis rises by arcmin.
    Vec flat = normalized(Vec{axis.x, axis.y, 0});
    // Taken before the loop, which moves the axis itself.
    Vec hinge = cross(flat, Vec{0, 0, 1}); // right-handed turn about it raises the axis
    for (Vec* v : {&axis, &boresight, &up})
        *v = rotateAbout(*v, hinge, arcmin / 60);
}

void Mount::adjustAzimuth(double arcmin) {
    // Azimuth grows from north through east: a right-handed turn about the zenith.
    for (Vec* v : {&axis, &boresight, &up})
        *v = rotateAbout(*v, Vec{0, 0, 1}, arcmin / 60);
}

CameraView viewAt(const Mount& mount, double utcDayCount) {
    // The time is rebuilt from the fields printed below, so the pointing and the EXIF text mean
    // the same instant.
    platform::CivilDateTime c = platform::decodeDateTime(utcDayCount);
    double t = platform::encodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    Vec b = toJ2000(equatorialOfDate(mount.boresight, mount.site, t), t);
    Vec u = toJ2000(equatorialOfDate(mount.up, mount.site, t), t);
    CameraView v;
    vecToRaDec(b, v.raDeg, v.decDeg);
    // Undefined exactly at a celestial pole, where the cross product vanishes.
    Vec east = normalized(cross(Vec{0, 0, 1}, b));
    Vec north = cross(b, east);
    // The angle of the camera's up from north through east.
    v.rollDeg = std::atan2(dot(u, east), dot(u, north)) / DEG;
    // Brought into -180 to 180: a roll of 30 gives -150, a roll of 200 gives 20.
    v.rotationDeg = std::remainder(v.rollDeg - 180, 360);
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
    v.exifTime = text;
    v.dayCount = t;
    return v;
}

CameraView skyViewAt(const Mount& mount, double utcDayCount, const Air& air) {
    CameraView v = viewAt(mount, utcDayCount);
    // The model's horizon frame has y east; the ground camera's, y west.
    auto ground = [](const Vec& h) { return Vec3{h.x, -h.y, h.z}; };
    v.ground = GroundCamera{{mount.site.latitude * DEG, mount.site.longitude * DEG, 0},
                            v.dayCount,
                            air,
                            ground(mount.boresight),
                            ground(mount.up)};
    catalogueOrientation(*v.ground, v.raDeg, v.decDeg, v.rollDeg);
    // Worked out again because the roll has changed since viewAt.
    v.rotationDeg = std::remainder(v.rollDeg - 180, 360);
    return v;
}

// Goes from the horizon to catalogue coordinates, then precesses them to the date, so the result
// compares with equatorialOfDate.
Vec seenOfDate(const Vec& h, const ModelSite& site, double utc, const Air& air) {
    const ObservedSky sky({site.latitude * DEG, site.longitude * DEG, 0}, utc, air);
    double ra, dec, raNow, decNow;
    sky.catalogue({h.x, -h.y, h.z}, ra, dec);
    J2000TOJNOW(ra, dec, utc, raNow, decNow);
    return raDecToVec(raNow / DEG, decNow / DEG);
}

// Shares seenOfDate's path, so the two differ by the air alone.
Vec airlessOfDate(const Vec& h, const ModelSite& site, double utc) {
    return seenOfDate(h, site, utc, {10, 0, 0.5});
}

SkyPictureSpec pictureOf(const CameraView& view) {
    SkyPictureSpec shot;
    shot.ra = view.raDeg;
    shot.dec = view.decDeg;
    shot.roll = view.rollDeg;
    shot.scale = 36;
    shot.width = 3000;
    shot.height = 2000;
    shot.time = view.exifTime;
    shot.ground = view.ground;
    return shot;
}

// Takes radians, gives degrees. Azimuth runs from -180 to 180, so west is -90, not 270.
void horizontalOfEquatorial(double H, double d, double phi, double& azDeg, double& altDeg) {
    const double sinAlt = std::sin(phi) * std::sin(d) + std::cos(phi) * std::cos(d) * std::cos(H);
    altDeg = std::asin(sinAlt) / DEG;
    azDeg = std::atan2(-std::cos(d) * std::sin(H),
                       std::cos(phi) * std::sin(d) - std::sin(phi) * std::cos(d) * std::cos(H)) /
            DEG;
}

// The sidereal rate, about 0.2507 degrees a minute, signed for Mount::turn. Both directions are
// tried for ten minutes: the right one holds the right ascension almost still, the wrong one
// shifts it by about 5 degrees.
double trackingDegreesPerMinute(const ModelSite& site) {
    constexpr double rate = 360 * 1.00273790935 / 1440;
    const double t0 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    double best = rate, bestMove = 1e9;
    for (double sign : {1.0, -1.0}) {
        Mount m = Mount::aligned(site, 0, 0, 150, 40);
        CameraView a = viewAt(m, t0);
        m.turn(sign * rate * 10);
        CameraView b = viewAt(m, t0 + 10.0 / 1440);
        // The remainder keeps a step across 0/360 small.
        const double move = std::fabs(std::remainder(b.raDeg - a.raDeg, 360));
        if (move < bestMove) bestMove = move, best = sign * rate;
    }
    return best;
}
