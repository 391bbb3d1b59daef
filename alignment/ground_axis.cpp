#include "alignment/ground_axis.h"

#include <cmath>
#include <numbers>

namespace {
constexpr double PI = std::numbers::pi;
} // namespace

Mat3 cameraOnSky(double ra, double dec, double rotation) {
    const Vec3 b = equatorialVector(ra, dec);
    const Vec3 north = {-std::sin(dec) * std::cos(ra), -std::sin(dec) * std::sin(ra),
                        std::cos(dec)};
    const Vec3 east = {-std::sin(ra), std::cos(ra), 0};
    const Vec3 up = {std::cos(rotation) * north[0] + std::sin(rotation) * east[0],
                     std::cos(rotation) * north[1] + std::sin(rotation) * east[1],
                     std::cos(rotation) * north[2] + std::sin(rotation) * east[2]};
    return fromColumns(b, up, cross(b, up));
}

Mat3 cameraOnGround(const Mat3& onSky, const ObservedSky& sky) {
    return carriedFrame(onSky, [&](const Vec3& v) {
        double ra, dec;
        equatorialAngles(v, ra, dec);
        return sky.observed(ra, dec);
    });
}

Vec3 turnAxisOf(const Mat3& a, const Mat3& b) {
    // The turn q = b a^T; its axis is the vector of its antisymmetric part.
    const Mat3 q = b * transposed(a);
    return normalized({q[2][1] - q[1][2], q[0][2] - q[2][0], q[1][0] - q[0][1]});
}

double turnAngleOf(const Mat3& a, const Mat3& b) {
    const Mat3 q = b * transposed(a);
    const Vec3 v = {q[2][1] - q[1][2], q[0][2] - q[2][0], q[1][0] - q[0][1]};
    return std::atan2(std::sqrt(dot(v, v)) / 2, (q[0][0] + q[1][1] + q[2][2] - 1) / 2);
}

AxisMoves movesToPole(const Vec3& axis, const Vec3& pole) {
    double azAxis, altAxis, azPole, altPole;
    horizonAngles(axis, azAxis, altAxis);
    horizonAngles(pole, azPole, altPole);
    AxisMoves m;
    m.azimuth = std::remainder(azPole - azAxis, 2 * PI);
    m.altitude = altPole - altAxis;
    m.onSky = angleBetween(axis, pole);
    return m;
}

Mat3 adjusterTurn(const Vec3& axis, const AxisMoves& moves) {
    double azimuth, altitude;
    horizonAngles(axis, azimuth, altitude);
    // Tilting about the horizontal line square to the axis's azimuth raises
    // the axis; then the azimuth grows clockwise seen from above (a turn
    // about "up" by minus the angle, the frame's y axis being west).
    const Vec3 level = horizonVector(azimuth, 0);
    const Vec3 tiltLine = cross(level, {0, 0, 1});
    return rotationAbout({0, 0, 1}, -moves.azimuth) * rotationAbout(tiltLine, moves.altitude);
}
