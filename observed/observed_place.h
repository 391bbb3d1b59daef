// Where the sky shows a star from a place on the ground at an instant: the
// chain from catalogue place (ICRS) to observed place (precession-nutation,
// annual aberration, light deflection, the Earth's rotation, refraction), by
// ERFA, and back. Directions on the ground are unit vectors of the horizon
// frame: x north, y west, z up (right-handed, as the equatorial frames are).
#pragma once

#include <array>
#include <erfa.h>
#include <functional>

using Vec3 = std::array<double, 3>;
// A rotation as rows; m * v turns a vector of the frame it maps from.
using Mat3 = std::array<Vec3, 3>;

// The air the sky is seen through. Refraction scales with the pressure and
// inversely with the temperature; no pressure means no refraction.
struct Air {
    double temperatureC = 10, pressureHpa = 1010;
    double humidity = 0.5; // relative, 0 to 1
};

// A place on the ground: radians (north and east positive), metres.
struct GroundPlace {
    double latitude = 0, longitude = 0, elevation = 0;
};

// The direction of azimuth (from north through east) and altitude, and back.
Vec3 horizonVector(double azimuth, double altitude);
void horizonAngles(const Vec3& v, double& azimuth, double& altitude);

// The unrefracted direction of the celestial pole of the place's hemisphere
// (latitude 0 counts as north): the direction a mount's axis must take.
Vec3 truePole(const GroundPlace& place);

// How far the air raises what is truly at an altitude (radians): ERFA's
// model, as the observed places use it.
double refractionAt(double trueAltitude, const Air& air);

// The catalogue-to-observed chain for one place, instant and air.
class ObservedSky {
  public:
    // `utc`: a day count in UTC (UT1 is taken as UTC). Throws
    // std::invalid_argument for an instant ERFA cannot place.
    ObservedSky(const GroundPlace& place, double utc, const Air& air);

    // Where a star of catalogue place (ICRS, radians) is seen.
    Vec3 observed(double ra, double dec) const;
    // The catalogue place of whatever is seen in a direction.
    void catalogue(const Vec3& seen, double& ra, double& dec) const;
    // Where the pole of the place's hemisphere is seen: the true pole raised
    // by refraction.
    Vec3 seenPole() const;
    // How far the air raises what is truly at an altitude (radians).
    double refractionAt(double trueAltitude) const;

  private:
    GroundPlace place_;
    eraASTROM astrom_{}; // the instant's star-independent parameters, refraction's included
};

// Vectors and rotations.
Vec3 cross(const Vec3& a, const Vec3& b);
double dot(const Vec3& a, const Vec3& b);
Vec3 normalized(const Vec3& v);
Vec3 operator*(const Mat3& m, const Vec3& v);
Mat3 operator*(const Mat3& a, const Mat3& b);
Mat3 transposed(const Mat3& m);
// The rotation by `angle` about a unit vector (right-handed).
Mat3 rotationAbout(const Vec3& axis, double angle);
// The rotation nearest a matrix (its polar factor): the best fit of a
// rotation to the sum of (seen point x model point^T) over a few points.
Mat3 nearestRotation(Mat3 m);
// A camera's frame (columns: its boresight, its top, its side) carried
// into another sky by `carry` (a direction of the frame's sky to the same
// light in the other): the rotation that best carries the field's centre
// and four points a degree around it, as the field itself is carried.
Mat3 carriedFrame(const Mat3& frame, const std::function<Vec3(const Vec3&)>& carry);
// The frame of three column vectors.
Mat3 fromColumns(const Vec3& a, const Vec3& b, const Vec3& c);
// The angle between two directions.
double angleBetween(const Vec3& a, const Vec3& b);
// The unit vector of a right ascension and declination (any equatorial frame).
Vec3 equatorialVector(double ra, double dec);
void equatorialAngles(const Vec3& v, double& ra, double& dec);
