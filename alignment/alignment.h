// The readings of the polar-alignment tool, as plain functions: the window's
// handlers and the console tool call them step by step. Angles in radians,
// times as day-count date-times.
#pragma once

#include "alignment/axis_uncertainty.h"
#include "observed/observed_place.h"
#include "solve/solve_step.h"

#include <functional>
#include <stdexcept>
#include <string>

// A latitude or longitude field: degrees with "." as decimal mark, to radians.
// Throws NumberError for any other text.
double degreesField(const std::string& text);

// Corrections of an axis (precessed to the date of `when`) relative to the
// pole of date, for a site; `when` gives the sidereal time.
struct Corrections {
    double az = 0, slope = 0;
    double onSky = -1; // the axis's distance from the aimed pole, when known exactly
};
Corrections axisCorrections(double raNow, double decNow, double latitude, double longitude,
                            double when);

// "%.1f'" of an angle in arc-minutes.
std::string arcminText(double radians);
// The elevation as shown: with the sign of `slope` in the northern
// hemisphere, opposite otherwise (latitude 0 included).
std::string elevationText(double slope, double latitude);

// Pixel position of the axis in a picture of w x h pixels, the offset counted
// from the centre (pixel coordinates whose first pixel is centred on 1).
void axisPixel(int width, int height, double offsetX, double offsetY, double& x, double& y);

// The second orientation expressed in the sky frame of the first picture's
// time: the sky turns by 2 pi per day of elapsed time.
double earthRotationShift(double ra2, double time2, double timeFirst);

// Axis of the mount's turn between two orientations (centre and rotation of
// two pictures, in one sky frame), J2000.
void rotationAxis(double raFirst, double decFirst, double rotFirst, double ra2, double dec2,
                  double rot2, double& raAxe, double& decAxe);

// Carries the axis from the stored orientation to a new one. The orientation
// matrices live in a frame whose third axis is reversed; the carry
// compensates for it as the axis finding does.
void carryAxis(double raCurrent, double decCurrent, double rotCurrent, double raNew, double decNew,
               double rotNew, double raAxe, double decAxe, double& raNewAxe, double& decNewAxe);

// A solved picture of the alignment readings: centre and rotation (J2000,
// radians) and its shooting time.
struct PictureSolution {
    double ra = 0, dec = 0, rotation = 0, time = 0;
    PlacementError error{}; // how well the solve placed it
    double utc = 0;         // the shooting time in UTC (day count)
};

// The two-picture reading up to the axis: the axis (J2000 in the sky frame of
// the first picture's time), precessed to that date, and the second
// orientation shifted into that frame (the stored "current" orientation).
struct AxisReading {
    double raAxe = 0, decAxe = 0, raAxeNow = 0, decAxeNow = 0;
    double raCurrent = 0, decCurrent = 0, rotCurrent = 0;
};
AxisReading readAxis(const PictureSolution& first, const PictureSolution& second);

// Where the camera points at the second picture's time (its own centre,
// precessed to its date), and where it will point once the mount is moved by
// the corrections (with that picture's sidereal time).
struct TargetReading {
    double raCurrentNow = 0, decCurrentNow = 0, raTarget = 0, decTarget = 0;
};
TargetReading readTarget(const PictureSolution& second, const Corrections& c, double latitude,
                         double longitude);

// Angle (radians) of the turn between two orientations in one sky frame.
double turnAngle(double ra1, double dec1, double rot1, double ra2, double dec2, double rot2);

// Smallest turn about the axis between the two pictures that locates it.
inline constexpr double kMinimumTurnDegrees = 5;

struct AxisNotDefined : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The adjustment reading up to the axis: the new picture's centre of date,
// and the axis carried from the stored orientation to the new one.
struct AdjustedAxis {
    double raNewNow = 0, decNewNow = 0;
    double raAxe = 0, decAxe = 0, raAxeNow = 0, decAxeNow = 0;
};
AdjustedAxis readAdjustedAxis(double raCurrent, double decCurrent, double rotCurrent, double raAxe,
                              double decAxe, const PictureSolution& adjusted);

// Size in pixels of what was solved, for the axis pixel: the EXIF size of the
// staged copy, or the frame size of a cropped copy (which has no EXIF).
void pictureSize(const std::string& exiftoolPath, const SolvedPicture& picture,
                 const SolveOptions& options, int& width, int& height,
                 const std::function<void()>& pumpEvents = {});

struct Site {
    double latitude = 0, longitude = 0; // radians, north and east positive
    double elevation = 0;               // metres
    Air air{};                          // what the sky is seen through
    // Aim at the pole as the air shows it, raised by refraction, rather than
    // at the true pole (the default: the axis of the sky's turn).
    bool seenPole = false;
};

// How far the air raises the pole of the site's hemisphere (radians).
double poleRefraction(const Site& site);

// The sky of a site at an instant (UTC day count).
ObservedSky skyOf(const Site& site, double utc);

// The pole the readings aim at, on the ground: true, or raised by refraction.
Vec3 aimedPole(const Site& site, const ObservedSky& sky);

// Where a picture shot at `utc` shows the pole the readings aim at: its
// catalogue place (radians), for a mark on the picture.
void aimedPoleSeen(const Site& site, double utc, double& ra, double& dec);

// The corrections of an axis on the ground: the exact adjuster moves to the
// aimed pole, in the signs of axisCorrections (az: more azimuth; slope:
// raising in the north, lowering in the south).
Corrections groundCorrections(const Vec3& axis, const Site& site, const ObservedSky& sky);

// The corrections of an axis seen at a catalogue place (radians) in a
// picture shot at `utc`: the Pole reading.
Corrections poleCorrections(double ra, double dec, const Site& site, double utc);

inline constexpr double kHighestLatitude = 89.9;
struct SiteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A site from degrees, checked: |latitude| <= 90 and |longitude| <= 180, and
// not within a tenth of a degree of a pole, where the pole is overhead and no
// azimuth correction means anything.
// Throws SiteError saying which and why.
Site checkedSite(double latitudeDegrees, double longitudeDegrees);

// Angle between two directions (radians).
double angularSeparation(double ra1, double dec1, double ra2, double dec2);

// A reading that does not look like one of a mount near the pole, in words
// (empty when it does): an axis farther than kFarAxisDegrees from the pole of
// the site's hemisphere (a picture of another part of the sky, say), or an
// adjustment picture `stepDegrees` away from the previous one, farther than
// the last correction (`correctionDegrees`) can have moved it.
inline constexpr double kFarAxisDegrees = 15;
// A turn whose axis lies within this of the mount's is a turn about it.
inline constexpr double kSameAxisDegrees = 2;
inline constexpr double kStrayStepDegrees = 15;
inline constexpr double kNewChainDegrees = 3;
std::string strayReadingWarning(double decAxeNow, double latitude, double stepDegrees = 0,
                                double correctionDegrees = 0);

// After "2nd...": the axis of date, its corrections, and Current and Target.
// The axis and the target are also given as the second picture shows them
// (catalogue places), for marks on it.
struct SecondReading {
    double raAxeNow = 0, decAxeNow = 0;
    double raAxisSeen = 0, decAxisSeen = 0, raTargetSeen = 0, decTargetSeen = 0;
    Corrections corrections;
    TargetReading target;
    std::string warning;              // strayReadingWarning's words; empty when none
    double axisUncertaintyArcmin = 0; // radius holding the true axis (kAxisCoverage)
};
// After an adjustment picture: the carried axis of date, its corrections
// (with the new picture's sidereal time), and the new picture's centre.
struct AdjustReading {
    double raAxeNow = 0, decAxeNow = 0;
    double raAxisSeen = 0, decAxisSeen = 0; // where the new picture shows the axis
    Corrections corrections;
    double raCurrentNow = 0, decCurrentNow = 0;
    std::string warning;              // strayReadingWarning's words; empty when none
    double axisUncertaintyArcmin = 0; // radius holding the true axis (kAxisCoverage)
};

// The alignment readings of one session: a first picture, a second one that
// locates the axis, then any number of adjustment pictures, each carrying the
// axis on. The window's buttons and aimkit's axis and watch commands drive it.
class AxisChain {
  public:
    // A first picture starts anew.
    void first(const PictureSolution& picture);
    bool hasFirst() const { return hasFirst_; }
    bool hasAxis() const { return hasAxis_; }
    // Locates the axis; throws AxisNotDefined (the chain unchanged) when the
    // mount turned less than kMinimumTurnDegrees between the two pictures.
    SecondReading second(const PictureSolution& picture, const Site& site);
    // Carries the axis to a new picture; needs hasAxis(). The first picture is
    // then spent: a further "second" needs a new first.
    AdjustReading adjust(const PictureSolution& picture, const Site& site);
    // A picture that did not solve: the chain forgets what the step would replace.
    void secondFailed() { hasAxis_ = false; }
    // An adjustment reading begins: the first picture is spent.
    void spendFirst() { hasFirst_ = false; }
    void reset() { *this = AxisChain{}; }
    // Why a picture begins a new chain rather than being the next step of
    // this one (empty when it does not): shot before the chain's last
    // picture, or, once the axis is known, farther from the last picture
    // than kNewChainDegrees plus twice the last correction.
    std::string newChainReason(const PictureSolution& picture) const;

    // The stored orientations (J2000, the current one in the frame of the
    // axis) and the axis, as the readings define them.
    PictureSolution firstPicture;
    double raCurrent = 0, decCurrent = 0, rotCurrent = 0;
    double raAxe = 0, decAxe = 0;
    // The last picture's camera and the axis, on the ground (the frame the
    // readings are made in).
    Mat3 cameraOnGround{};
    Vec3 axisOnGround{};
    // How well the stored orientation and the axis are known.
    PlacementError currentError{};
    AxisCovariance axisCovariance{};
    double axisUncertaintyArcmin() const { return coverageArcmin(axisCovariance); }

  private:
    // How far the camera moved since the last picture (radians).
    double stepFromLast(const PictureSolution& picture) const;
    // A picture turned about the mount's axis since the last one (its
    // adjusters untouched): a reading of its own of the same axis.
    bool turnedAboutTheAxis(const Mat3& camera, const Vec3& axis) const;
    // Takes that reading into the carried one, weighed; says so when the two
    // disagree by more than their ± (the mount bends as it turns), and lets
    // the axis's uncertainty hold what their distance shows.
    void readAgain(const PictureSolution& picture, const Site& site, const Mat3& camera, Vec3& axis,
                   AxisCovariance& carried, AdjustReading& r);
    bool hasFirst_ = false, hasAxis_ = false;
    PictureSolution last_;      // the latest picture read, for the stray check
    double lastCorrection_ = 0; // the size of its corrections on the sky (radians)
};

// The corrections in plain words, one line per adjuster and one for the whole:
// how far and which way to move the axis in azimuth (east or west, and which
// hand that is for someone facing the pole) and in altitude (raise or
// lower), in arc-minutes, or degrees and arc-minutes from a degree on:
// "Azimuth: 10.1' west (to your left)", "Altitude: raise 1Â° 04.9'",
// "Off the pole by 8.7'" (or "Aligned: ...").
struct Advice {
    std::string azimuth, altitude, total;
    double azimuthArcmin = 0;  // signed: positive moves the axis east
    double altitudeArcmin = 0; // signed: positive raises it
    double totalArcmin = 0;    // the error on the sky
    bool done = false;         // within the threshold
};
inline constexpr double kAlignedArcmin = 1.0;
Advice adviceFor(const Corrections& c, double latitude, double doneArcmin = kAlignedArcmin);
