/*
 * Computes where a star is seen from a place on the ground, and the reverse, with ERFA doing the
 * astronomy. The constructor works out everything that does not depend on the star once and keeps
 * it in astrom_; observed() and catalogue() then run through it in opposite directions, and
 * refraction comes from the same parameters. The vector and matrix functions below serve these
 * directions and fit a rotation to a camera's frame carried from one sky to another.
 */
#include "observed/observed_place.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {
constexpr double PI = std::numbers::pi;
// A day count's day 0 (1899-12-30) as a Julian date.
constexpr double kDayCountJulianDate = 2415018.5;
// The light the eye and most cameras see, micrometres.
constexpr double kWavelength = 0.55;
} // namespace

Vec3 horizonVector(double azimuth, double altitude) {
    // Azimuth grows towards the east but y points west, hence the minus sign: azimuth 90° at
    // altitude 0 gives (0, -1, 0).
    return {std::cos(altitude) * std::cos(azimuth), -std::cos(altitude) * std::sin(azimuth),
            std::sin(altitude)};
}

void horizonAngles(const Vec3& v, double& azimuth, double& altitude) {
    azimuth = std::atan2(-v[1], v[0]);
    if (azimuth < 0) azimuth += 2 * PI;
    // atan2 with hypot stays accurate near the zenith, where an arcsine would lose digits, and
    // does not need a unit vector.
    altitude = std::atan2(v[2], std::hypot(v[0], v[1]));
}

Vec3 truePole(const GroundPlace& place) {
    // In the south the pole stands due south at the latitude's size: latitude -35° gives azimuth
    // 180°, altitude 35°.
    return place.latitude >= 0 ? horizonVector(0, place.latitude)
                               : horizonVector(PI, -place.latitude);
}

ObservedSky::ObservedSky(const GroundPlace& place, double utc, const Air& air) : place_(place) {
    // Keeping the day apart from its fraction saves digits of the time that a single number above
    // two million would lose. floor keeps the fraction from 0 to 1 before day 0 as well: -0.25
    // becomes day -1 and 0.75.
    const double day = std::floor(utc);
    // ERFA returns the equation of the origins here. It goes unused because the calls below stay
    // in ERFA's own intermediate frame from end to end.
    double eo = 0;
    // ERFA takes UTC as a two-part Julian date: the day's start and its fraction.
    const int status = eraApco13(kDayCountJulianDate + day, utc - day, 0, place.longitude,
                                 place.latitude, place.elevation, 0, 0, air.pressureHpa,
                                 air.temperatureC, air.humidity, kWavelength, &astrom_, &eo);
    // ERFA's positive status only warns of a dubious year, so such an instant is accepted; a
    // negative one means the date was refused.
    if (status < 0 || !std::isfinite(utc))
        throw std::invalid_argument("no observed place can be computed for that instant");
}

Vec3 ObservedSky::observed(double ra, double dec) const {
    double ri, di, azimuth, zenith, ha, decOb, raOb;
    // The four zeros are proper motion in both coordinates, parallax and radial velocity: the star
    // is taken as fixed and very far away. The const_cast is there because ERFA's parameter is not
    // const, though it only reads the structure.
    eraAtciq(ra, dec, 0, 0, 0, 0, const_cast<eraASTROM*>(&astrom_), &ri, &di);
    eraAtioq(ri, di, const_cast<eraASTROM*>(&astrom_), &azimuth, &zenith, &ha, &decOb, &raOb);
    return horizonVector(azimuth, PI / 2 - zenith);
}

void ObservedSky::catalogue(const Vec3& seen, double& ra, double& dec) const {
    double azimuth, altitude, ri, di;
    horizonAngles(seen, azimuth, altitude);
    // "A" tells ERFA that the two angles are azimuth and zenith distance, which is why the
    // altitude is subtracted from a right angle.
    eraAtoiq("A", azimuth, PI / 2 - altitude, const_cast<eraASTROM*>(&astrom_), &ri, &di);
    eraAticq(ri, di, const_cast<eraASTROM*>(&astrom_), &ra, &dec);
    ra = eraAnp(ra);
}

namespace {
// ERFA's model gives the raising from the observed zenith distance z:
// a tan z + b tan^3 z. A few passes find z from the true one.
double raising(double trueAltitude, double a, double b) {
    // Starts from the unrefracted zenith distance and corrects it with the raising found at the
    // previous pass's z. With a = 0.0003, b = 0 and a true altitude of 45°, the first pass already
    // raises by 0.0003 rad.
    double z = PI / 2 - trueAltitude;
    for (int pass = 0; pass < 4; ++pass) {
        // Near the zenith a pass can push z below 0; clamping it keeps the tangent from turning
        // the raising into a lowering.
        const double t = std::tan(std::max(z, 0.0));
        z = PI / 2 - trueAltitude - (a * t + b * t * t * t);
    }
    return PI / 2 - trueAltitude - z;
}
} // namespace

double refractionAt(double trueAltitude, const Air& air) {
    double a, b;
    eraRefco(air.pressureHpa, air.temperatureC, air.humidity, kWavelength, &a, &b);
    return raising(trueAltitude, a, b);
}

double ObservedSky::refractionAt(double trueAltitude) const {
    // Uses the constants stored for this instant's air, so the result agrees with observed().
    return raising(trueAltitude, astrom_.refa, astrom_.refb);
}

Vec3 ObservedSky::seenPole() const {
    double azimuth, altitude;
    horizonAngles(truePole(place_), azimuth, altitude);
    // Refraction lifts straight towards the zenith, so the azimuth stays.
    return horizonVector(azimuth, altitude + refractionAt(altitude));
}

namespace {
double determinant(const Mat3& m) {
    return dot(m[0], cross(m[1], m[2]));
}

// The inverse transposed, (M^-1)^T: the cofactors over the determinant.
Mat3 inverseTransposed(const Mat3& m) {
    // The matrix must not be singular: a determinant of 0 would fill the result with infinities or
    // NaN.
    const double d = determinant(m);
    Mat3 r;
    r[0] = cross(m[1], m[2]);
    r[1] = cross(m[2], m[0]);
    r[2] = cross(m[0], m[1]);
    for (auto& row : r)
        for (auto& v : row)
            v /= d;
    return r;
}

} // namespace

Mat3 carriedFrame(const Mat3& frame, const std::function<Vec3(const Vec3&)>& carry) {
    // Far enough from the centre for the arc-seconds of a solution, near
    // enough to be the field's.
    const double r = std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
    // Points in the frame's own axes, boresight first. The pairs mirror each other so that their
    // cross terms cancel: for a carry that is a pure rotation, h is the carried frame times a
    // diagonal of about 5, 0.0006 and 0.0006, and its polar factor is exactly that frame.
    const Vec3 points[] = {{1, 0, 0}, {c, s, 0}, {c, -s, 0}, {c, 0, s}, {c, 0, -s}};
    // H = sum of carried * point^T; its polar factor is the best rotation.
    Mat3 h{};
    for (const Vec3& p : points) {
        const Vec3 carried = carry(frame * p);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                h[i][j] += carried[i] * p[j];
    }
    return nearestRotation(h);
}

Mat3 fromColumns(const Vec3& a, const Vec3& b, const Vec3& c) {
    // Mat3 stores rows, so each row gathers one component of the three columns.
    return {{{a[0], b[0], c[0]}, {a[1], b[1], c[1]}, {a[2], b[2], c[2]}}};
}

Mat3 nearestRotation(Mat3 m) {
    // Averaging with the inverse transposed drives each singular value to 1 and leaves the
    // directions alone: 2 becomes 1.25, then 1.025. The sign of the determinant survives, so m
    // must have a positive one for the result to be a rotation and not a reflection.
    for (int i = 0; i < 30; ++i) {
        const Mat3 t = inverseTransposed(m);
        double change = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const double next = (m[r][c] + t[r][c]) / 2;
                change = std::max(change, std::fabs(next - m[r][c]));
                m[r][c] = next;
            }
        if (change < 1e-15) break;
    }
    return m;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 normalized(const Vec3& v) {
    // The vector must not have zero length.
    const double n = std::sqrt(dot(v, v));
    return {v[0] / n, v[1] / n, v[2] / n};
}

Vec3 operator*(const Mat3& m, const Vec3& v) {
    return {dot(m[0], v), dot(m[1], v), dot(m[2], v)};
}

Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    // Applied to a vector, the product a * b acts with b first, then a.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

Mat3 transposed(const Mat3& m) {
    Mat3 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i][j] = m[j][i];
    return t;
}

Mat3 rotationAbout(const Vec3& k, double angle) {
    // Rodrigues' formula, which holds only for a k of unit length. About z by 90° it takes x to y.
    const double c = std::cos(angle), s = std::sin(angle), v = 1 - c;
    return {{{c + k[0] * k[0] * v, k[0] * k[1] * v - k[2] * s, k[0] * k[2] * v + k[1] * s},
             {k[1] * k[0] * v + k[2] * s, c + k[1] * k[1] * v, k[1] * k[2] * v - k[0] * s},
             {k[2] * k[0] * v - k[1] * s, k[2] * k[1] * v + k[0] * s, c + k[2] * k[2] * v}}};
}

double angleBetween(const Vec3& a, const Vec3& b) {
    // atan2 of the cross and dot products: exact for small angles too.
    const Vec3 c = cross(a, b);
    return std::atan2(std::sqrt(dot(c, c)), dot(a, b));
}

Vec3 equatorialVector(double ra, double dec) {
    return {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
}

void equatorialAngles(const Vec3& v, double& ra, double& dec) {
    // atan2 gives -π to π, so negative values are moved up a full circle; a vector along the pole
    // gets right ascension 0.
    ra = std::atan2(v[1], v[0]);
    if (ra < 0) ra += 2 * PI;
    dec = std::atan2(v[2], std::hypot(v[0], v[1]));
}
