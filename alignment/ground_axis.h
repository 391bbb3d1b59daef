// The mount's axis where it really is: on the ground. Each solved picture is
// turned from the catalogue's sky into the frame of the ground at its
// instant, through the sky the camera really saw (observed places:
// nutation, aberration, refraction); the mount's turns and adjusters act in
// that frame, and the pole it must aim at is fixed there.
#pragma once

#include "observed/observed_place.h"

// The camera's frame as a solution places it on the catalogue's sky
// (radians): the columns are the boresight, the direction the rotation
// counts from (north at rotation 0, turning through east), and their cross
// product.
Mat3 cameraOnSky(double ra, double dec, double rotation);

// The same camera on the ground: the rotation that best carries the
// picture's points (around its centre) to where the sky showed them.
Mat3 cameraOnGround(const Mat3& onSky, const ObservedSky& sky);

// The axis of the turn that takes camera frame `a` to `b` (unit), and the
// angle of that turn.
Vec3 turnAxisOf(const Mat3& a, const Mat3& b);
double turnAngleOf(const Mat3& a, const Mat3& b);

// The exact adjuster moves that take an axis to a pole: the azimuth turn
// (radians of azimuth, positive through east: from north to east, from south
// to west), then the altitude one (positive raises), and the angle between
// them on the sky.
struct AxisMoves {
    double azimuth = 0, altitude = 0, onSky = 0;
};
AxisMoves movesToPole(const Vec3& axis, const Vec3& pole);

// The turn of the whole mount that the moves make: the altitude adjuster
// tilts it about the horizontal line square to the axis, then the azimuth
// adjuster turns it about the vertical.
Mat3 adjusterTurn(const Vec3& axis, const AxisMoves& moves);
