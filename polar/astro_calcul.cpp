/*
 * Converts sky positions between J2000 and a date, derives sidereal time from the local clock, and
 * works out a mount axis's error and the sight after correcting it. LOCALSIDEREALTIME looks up the
 * zone offset and leaves the sum to localSiderealTimeWithOffset; CORRECTION and ADJUSTSIGHT expect
 * its fraction of a turn, not radians. jnowToJ2000 inverts J2000TOJNOW by running it repeatedly
 * through the Cartesian conversions.
 */
#include "polar/astro_calcul.h"

#include "platform/clock.h"
#include "platform/numbers.h"
#include "polar/rotation3d.h"

#include <cmath>
#include <numbers>

namespace {
constexpr double PI = std::numbers::pi;
// 180 degrees of 3600 arc-seconds make 648000 to pi radians.
constexpr double ARCSEC2RAD = PI / 648000;
constexpr double EPS = 1e-5;
constexpr double kEpochDay = 36526 + 0.49925713;
} // namespace

std::string RATOSTR(double RA) {
    while (RA < 0)
        RA += 2 * PI;
    while (RA > 2 * PI)
        RA -= 2 * PI;
    double f = RA / (2 * PI);
    long long m = static_cast<long long>(std::trunc(f * 86400000.0 + 0.5));
    // An R.A. less than half a millisecond short of a full turn rounds up to 86400000, as does 2
    // pi itself, which the loop above lets through; both must read 0h, not 24h.
    m %= 86400000;
    long long RA_H = m / 3600000, RA_M = (m % 3600000) / 60000, RA_S = (m % 60000) / 1000,
              RA_MILLI = m % 1000;
    return std::to_string(RA_H) + "h " + std::to_string(RA_M) + "mn " +
           formatFixed(static_cast<double>(RA_S) + static_cast<double>(RA_MILLI) * 0.001, 3) + "s";
}

std::string DECTOSTR(double DEC) {
    double d = DEC / PI * 180;
    std::string text;
    // The sign is kept as text because whole degrees can be 0: -0.5 degrees gives "-0° 30'
    // 0.000"".
    if (d < 0) {
        d = -d;
        text = "-";
    }
    // Rounded to the thousandth of a second first, then split, so 59.9996"
    // carries into the minutes (and degrees) instead of showing 60.000".
    const long long m = std::llround(d * 3600000.0);
    const long long DEC_DEG = m / 3600000, DEC_M = (m % 3600000) / 60000;
    const double DEC_S = static_cast<double>(m % 60000) / 1000;
    return text + std::to_string(DEC_DEG) + "\xC2\xB0 " + std::to_string(DEC_M) + "' " +
           formatFixed(DEC_S, 3) + "\"";
}

void J2000TOJNOW(double RA2000, double DEC2000, double JNOW, double& RANOW, double& DECNOW) {
    // TAU is zero at the epoch, where the three angles vanish and the position stays as it was.
    const double TAU = (JNOW - 36526 - 0.49925713) / 36524.2199;
    const double T2 = TAU * TAU, T3 = T2 * TAU;
    const double ZETA = 2305.646 * TAU + 0.302 * T2 + 0.018 * T3;
    const double Z = ZETA + 0.791 * T2 + 0.001 * T3;
    const double THETA = 2003.829 * TAU - 0.426 * T2 - 0.042 * T3;
    const double zeta = ZETA * ARCSEC2RAD, z = Z * ARCSEC2RAD, theta = THETA * ARCSEC2RAD;
    const double a0 = RA2000, d0 = DEC2000;
    const double A = std::cos(d0) * std::sin(a0 + zeta);
    const double B =
        std::cos(theta) * std::cos(d0) * std::cos(a0 + zeta) - std::sin(theta) * std::sin(d0);
    const double C =
        std::sin(theta) * std::cos(d0) * std::cos(a0 + zeta) + std::cos(theta) * std::sin(d0);
    DECNOW = std::asin(C);
    // atan2 gives -pi to pi and z is added on top, so the result may need normalizedRa before
    // display.
    RANOW = std::atan2(A, B) + z;
}

double localSiderealTimeWithOffset(double WHEN, double LONGITUDE, int utcOffsetMinutes) {
    const double GMT = utcOffsetMinutes / 1440.0;
    const double T = (std::trunc(WHEN) - kEpochDay) / 36525;
    const double GTSM0 = 24110.54841 + 8640184.812866 * T;
    const double frac = WHEN - std::trunc(WHEN);
    const double HSH = (frac - GMT) * 365 / 364 + GTSM0 / 86400 + LONGITUDE / (2 * PI);
    // trunc keeps the sign, so a negative sum yields a negative fraction; -0.25 is the same angle
    // as 0.75.
    return HSH - std::trunc(HSH);
}

void jnowToJ2000(double RANOW, double DECNOW, double JNOW, double& RA2000, double& DEC2000) {
    // Precession is a small rotation: correcting by the residual converges
    // within a few steps.
    double x, y, z, tx, ty, tz;
    RADECTOCART(RANOW, DECNOW, tx, ty, tz);
    x = tx, y = ty, z = tz;
    for (int i = 0; i < 4; ++i) {
        double ra, dec, rn, dn, px, py, pz;
        CARTTORADEC(x, y, z, ra, dec);
        J2000TOJNOW(ra, dec, JNOW, rn, dn);
        RADECTOCART(rn, dn, px, py, pz);
        // The residual is taken on Cartesian components, so a step across 0h causes no jump.
        // Adding it leaves the unit sphere, hence the rescaling below.
        x += tx - px, y += ty - py, z += tz - pz;
        const double n = std::sqrt(x * x + y * y + z * z);
        x /= n, y /= n, z /= n;
    }
    CARTTORADEC(x, y, z, RA2000, DEC2000);
}

double normalizedRa(double ra) {
    double r = std::fmod(ra, 2 * PI);
    if (r < 0) r += 2 * PI;
    // A tiny negative remainder plus 2 pi can round to exactly 2 pi, which the range excludes.
    return r >= 2 * PI ? 0 : r;
}

double LOCALSIDEREALTIME(double WHEN, double LONGITUDE) {
    return localSiderealTimeWithOffset(WHEN, LONGITUDE, platform::utcOffsetMinutesAt(WHEN));
}

void CORRECTION(double RA, double DEC, double LATITUDE, double LST, double& AZIMUTH,
                double& ELEVATION) {
    // An axis has two ends: below the equator the opposite one is used, so RADIUS stays within a
    // quarter turn. Dec -89 degrees becomes +89, half a turn away in R.A.
    if (DEC < 0) {
        DEC = -DEC;
        RA = RA + PI;
    }
    const double RADIUS = PI / 2 - DEC;
    const double ALPHA = RA - LST * 2 * PI;
    // An azimuth turn moves the pole by only cos(LATITUDE) of itself: at 60 degrees, an offset of
    // 10' takes 20' of turn.
    AZIMUTH = -RADIUS * std::sin(ALPHA) / std::cos(LATITUDE);
    ELEVATION = -RADIUS * std::cos(ALPHA);
}

void RADECTOCART(double RA, double DEC, double& X, double& Y, double& Z) {
    X = std::cos(RA) * std::cos(DEC);
    Y = std::sin(RA) * std::cos(DEC);
    Z = std::sin(DEC);
}

void CARTTORADEC(double X, double Y, double Z, double& RA, double& DEC) {
    const double L_PLAN = std::sqrt(X * X + Y * Y);
    // Too near the pole R.A. has no useful value, so 0 is returned with Dec set to exactly a
    // quarter turn; a zero vector gives Dec 0. Other vectors need not have unit length.
    if (L_PLAN < EPS) {
        RA = 0;
        DEC = (Z > 0 ? 1 : (Z < 0 ? -1 : 0)) * PI / 2;
        return;
    }
    RA = std::atan2(Y, X);
    DEC = std::atan(Z / L_PLAN);
}

void ADJUSTSIGHT(double CURRENTRA, double CURRENTDEC, double AZCORRECTION, double ELECORRECTION,
                 double LATITUDE, double LST, double& TARGETRA, double& TARGETDEC) {
    T3DRotMatrix MAZIMUTH, MELEVATION;
    // With sidereal time subtracted from R.A., the meridian is at 0: the zenith is (0, LATITUDE)
    // and the horizontal elevation axis is (pi / 2, 0).
    MAZIMUTH.SETROTATIONAXE(0, LATITUDE, -AZCORRECTION);
    MELEVATION.SETROTATIONAXE(PI / 2, 0, ELECORRECTION);
    MAZIMUTH.MULTIPLY(MELEVATION);
    // MAZIMUTH now holds both turns. The sight enters relative to the meridian, and the sidereal
    // angle is added back afterwards without wrapping.
    MAZIMUTH.ROTATEAXE(CURRENTRA - LST * 2 * PI, CURRENTDEC, TARGETRA, TARGETDEC);
    TARGETRA = TARGETRA + LST * 2 * PI;
}
