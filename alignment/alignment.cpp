#include "alignment/alignment.h"

#include "alignment/ground_axis.h"

#include "pictures/picture_kind.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"
#include "polar/exiftool.h"
#include "polar/rotation3d.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace {
constexpr double PI = std::numbers::pi;
}

double degreesField(const std::string& text) {
    return parseNumber(text) / 180 * PI;
}

Corrections axisCorrections(double raNow, double decNow, double latitude, double longitude,
                            double when) {
    Corrections c;
    CORRECTION(raNow, decNow, latitude, LOCALSIDEREALTIME(when, longitude), c.az, c.slope);
    return c;
}

double poleRefraction(const Site& site) {
    return refractionAt(std::fabs(site.latitude), site.air);
}

ObservedSky skyOf(const Site& site, double utc) {
    return ObservedSky({site.latitude, site.longitude, site.elevation}, utc, site.air);
}

Vec3 aimedPole(const Site& site, const ObservedSky& sky) {
    return site.seenPole ? sky.seenPole()
                         : truePole({site.latitude, site.longitude, site.elevation});
}

void aimedPoleSeen(const Site& site, double utc, double& ra, double& dec) {
    const ObservedSky sky = skyOf(site, utc);
    sky.catalogue(aimedPole(site, sky), ra, dec);
}

Corrections groundCorrections(const Vec3& axis, const Site& site, const ObservedSky& sky) {
    const AxisMoves m = movesToPole(axis, aimedPole(site, sky));
    // The slope raises the axis in the north and lowers it in the south.
    return {m.azimuth, site.latitude > 0 ? m.altitude : -m.altitude, m.onSky};
}

Corrections poleCorrections(double ra, double dec, const Site& site, double utc) {
    const ObservedSky sky = skyOf(site, utc);
    return groundCorrections(sky.observed(ra, dec), site, sky);
}

namespace {
void antipode(double& ra, double& dec) {
    ra = std::fmod(ra + PI, 2 * PI);
    dec = -dec;
}
} // namespace

std::string arcminText(double radians) {
    return formatFixed(radians / PI * 180 * 60, 1) + "'";
}

std::string elevationText(double slope, double latitude) {
    return arcminText(latitude > 0 ? slope : -slope);
}

void axisPixel(int width, int height, double offsetX, double offsetY, double& x, double& y) {
    x = offsetX + (width * 0.5 + 0.5);
    y = offsetY + (height * 0.5 + 0.5);
}

double earthRotationShift(double ra2, double time2, double timeFirst) {
    return ra2 - (time2 - timeFirst) * 2.0 * PI;
}

void rotationAxis(double raFirst, double decFirst, double rotFirst, double ra2, double dec2,
                  double rot2, double& raAxe, double& decAxe) {
    T3DRotMatrix MFIRST, MSECOND;
    MFIRST.SETROTATION(raFirst, decFirst, rotFirst);
    MSECOND.SETROTATION(ra2, dec2, rot2);
    MFIRST.GETROTATIONAXE(MSECOND, raAxe, decAxe);
}

void carryAxis(double raCurrent, double decCurrent, double rotCurrent, double raNew, double decNew,
               double rotNew, double raAxe, double decAxe, double& raNewAxe, double& decNewAxe) {
    T3DRotMatrix MFIRST, MSECOND;
    MFIRST.SETROTATION(raCurrent, decCurrent, rotCurrent);
    MSECOND.SETROTATION(raNew, decNew, rotNew);
    // S N^T M S v, S negating the third component: MOVEAXE from the new
    // orientation to the stored one, on the mirrored direction.
    MSECOND.MOVEAXE(MFIRST, raAxe, -decAxe, raNewAxe, decNewAxe);
    decNewAxe = -decNewAxe;
}

AxisReading readAxis(const PictureSolution& first, const PictureSolution& second) {
    AxisReading r;
    const double ra2 = earthRotationShift(second.ra, second.time, first.time);
    rotationAxis(first.ra, first.dec, first.rotation, ra2, second.dec, second.rotation, r.raAxe,
                 r.decAxe);
    J2000TOJNOW(r.raAxe, r.decAxe, first.time, r.raAxeNow, r.decAxeNow);
    r.raCurrent = ra2;
    r.decCurrent = second.dec;
    r.rotCurrent = second.rotation;
    return r;
}

TargetReading readTarget(const PictureSolution& second, const Corrections& c, double latitude,
                         double longitude) {
    TargetReading t;
    // The second picture's own centre and its own sidereal time: one frame.
    J2000TOJNOW(second.ra, second.dec, second.time, t.raCurrentNow, t.decCurrentNow);
    // The slope goes in as computed, without the display's sign rule.
    ADJUSTSIGHT(t.raCurrentNow, t.decCurrentNow, c.az, c.slope, latitude,
                LOCALSIDEREALTIME(second.time, longitude), t.raTarget, t.decTarget);
    return t;
}

double turnAngle(double ra1, double dec1, double rot1, double ra2, double dec2, double rot2) {
    T3DRotMatrix M1, M2;
    M1.SETROTATION(ra1, dec1, rot1);
    M2.SETROTATION(ra2, dec2, rot2);
    // The turn is M2 . M1^T; its trace is 1 + 2 cos(angle).
    double trace = 0;
    for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 3; ++k)
            trace += M2.at(i, k) * M1.at(i, k);
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0));
}

void AxisChain::first(const PictureSolution& picture) {
    reset();
    firstPicture = picture;
    hasFirst_ = true;
}

namespace {
// The size of a correction on the sky (an azimuth angle shrinks by cos(lat)
// near the pole).
double correctionOnSky(const Corrections& c, double latitude) {
    return c.onSky >= 0 ? c.onSky : std::hypot(c.az * std::cos(latitude), c.slope);
}

Vec3 column(const Mat3& m, int j) {
    return {m[0][j], m[1][j], m[2][j]};
}

Mat3 groundFrameOf(const PictureSolution& p, const ObservedSky& sky) {
    return cameraOnGround(cameraOnSky(p.ra, p.dec, p.rotation), sky);
}

// Where an axis points among the stars of date, as the texts give it: its
// direction itself, unrefracted (the air bends the light that reaches the
// camera, not the mount).
void axisOfDate(const Vec3& axis, const Site& site, const PictureSolution& p, double& raNow,
                double& decNow);

// A catalogue place (J2000) of date, as the texts give it.
void ofDate(double ra, double dec, double when, double& raNow, double& decNow) {
    J2000TOJNOW(ra, dec, when, raNow, decNow);
}
} // namespace

Site checkedSite(double latitudeDegrees, double longitudeDegrees) {
    auto text = [](double v) { return formatFixed(v, 1); };
    if (!(std::fabs(latitudeDegrees) <= 90))
        throw SiteError("The latitude " + text(latitudeDegrees) +
                        "\xC2\xB0 is out of range: it runs from -90\xC2\xB0 (south) to "
                        "90\xC2\xB0 (north)");
    if (!(std::fabs(longitudeDegrees) <= 180))
        throw SiteError("The longitude " + text(longitudeDegrees) +
                        "\xC2\xB0 is out of range: it runs from -180\xC2\xB0 (west) to "
                        "180\xC2\xB0 (east)");
    // Within a tenth of a degree of the pole, the pole stands so near the
    // zenith that no azimuth move means anything.
    if (std::fabs(latitudeDegrees) > kHighestLatitude)
        throw SiteError("At latitude " + text(latitudeDegrees) +
                        "\xC2\xB0 the pole is overhead: no azimuth correction can be given");
    return {latitudeDegrees / 180 * PI, longitudeDegrees / 180 * PI};
}

double angularSeparation(double ra1, double dec1, double ra2, double dec2) {
    // The haversine form: exact for small angles too.
    const double a = std::pow(std::sin((dec2 - dec1) / 2), 2) +
                     std::cos(dec1) * std::cos(dec2) * std::pow(std::sin((ra2 - ra1) / 2), 2);
    return 2 * std::asin(std::min(1.0, std::sqrt(a)));
}

std::string strayReadingWarning(double decAxeNow, double latitude, double stepDegrees,
                                double correctionDegrees) {
    // A picture of another field first: it explains the axis that goes with it.
    if (stepDegrees > kStrayStepDegrees + 2 * correctionDegrees)
        return "This picture lies " + formatFixed(stepDegrees, 1) +
               "\xC2\xB0 from the previous one, more than the adjustment can have moved it: a "
               "picture of another part of the sky? This reading is not to be trusted";
    const double fromPole = (latitude >= 0 ? PI / 2 - decAxeNow : PI / 2 + decAxeNow) / PI * 180;
    if (fromPole > kFarAxisDegrees)
        return "The axis found lies " + formatFixed(fromPole, 1) +
               "\xC2\xB0 from the pole: a picture of another part of the sky, or a mount far "
               "off the pole? This reading is not to be trusted";
    return {};
}

namespace {
// The most the air raises the pole or the pictures' centres: an error in the
// air moves the reading by a part of that. (Below a few degrees no model
// holds; it is taken as there.)
double largestRefraction(const Site& site, std::initializer_list<Mat3> cameras) {
    double largest = poleRefraction(site);
    for (const Mat3& g : cameras) {
        const double altitude = std::asin(std::clamp(g[2][0], -1.0, 1.0));
        largest = std::max(largest, refractionAt(std::max(altitude, 3.0 / 180 * PI), site.air));
    }
    return largest;
}

void axisOfDate(const Vec3& axis, const Site& site, const PictureSolution& p, double& raNow,
                double& decNow) {
    Site airless = site;
    airless.air.pressureHpa = 0;
    double ra, dec;
    skyOf(airless, p.utc).catalogue(axis, ra, dec);
    ofDate(ra, dec, p.time, raNow, decNow);
}
} // namespace

SecondReading AxisChain::second(const PictureSolution& picture, const Site& site) {
    const double ra2 = earthRotationShift(picture.ra, picture.time, firstPicture.time);
    const double turn = turnAngle(firstPicture.ra, firstPicture.dec, firstPicture.rotation, ra2,
                                  picture.dec, picture.rotation);
    if (turn < kMinimumTurnDegrees / 180 * PI) {
        hasAxis_ = false;
        throw AxisNotDefined("The mount turned by " + formatFixed(turn / PI * 180, 1) +
                             "\xC2\xB0 between the pictures; turn it by at least " +
                             formatFixed(kMinimumTurnDegrees, 0) +
                             "\xC2\xB0 about its axis between the two pictures");
    }
    // Both cameras on the ground, where the mount turned between them: the
    // axis of that turn is the mount's, the end at the pole in use (latitude 0
    // counts as north).
    const ObservedSky firstSky = skyOf(site, firstPicture.utc), sky = skyOf(site, picture.utc);
    const Mat3 g1 = groundFrameOf(firstPicture, firstSky), g2 = groundFrameOf(picture, sky);
    Vec3 axis = turnAxisOf(g1, g2);
    if (dot(axis, truePole({site.latitude, site.longitude})) < 0)
        axis = {-axis[0], -axis[1], -axis[2]};

    SecondReading r;
    r.corrections = groundCorrections(axis, site, sky);
    // The axis of the first picture's time names the reading; the second
    // picture's sky places the marks on it.
    axisOfDate(axis, site, firstPicture, r.raAxeNow, r.decAxeNow);
    sky.catalogue(axis, r.raAxisSeen, r.decAxisSeen);
    // Where the camera points now, and once the adjusters have moved the
    // whole mount by the corrections.
    const AxisMoves moves = movesToPole(axis, aimedPole(site, sky));
    sky.catalogue(adjusterTurn(axis, moves) * column(g2, 0), r.raTargetSeen, r.decTargetSeen);
    ofDate(picture.ra, picture.dec, picture.time, r.target.raCurrentNow, r.target.decCurrentNow);
    ofDate(r.raTargetSeen, r.decTargetSeen, picture.time, r.target.raTarget, r.target.decTarget);
    r.warning = strayReadingWarning(r.decAxeNow, site.latitude);
    last_ = picture;
    lastCorrection_ = correctionOnSky(r.corrections, site.latitude);

    // The catalogue-frame orientations the uncertainty is carried through.
    AxisReading a = readAxis(firstPicture, picture);
    if ((site.latitude >= 0) != (a.decAxeNow >= 0)) antipode(a.raAxe, a.decAxe);
    raAxe = a.raAxe, decAxe = a.decAxe;
    raCurrent = a.raCurrent, decCurrent = a.decCurrent, rotCurrent = a.rotCurrent;
    cameraOnGround = g2;
    axisOnGround = axis;
    axisCovariance = withModelErrors(twoPictureCovariance(firstPicture, picture),
                                     largestRefraction(site, {g1, g2}),
                                     angleBetween(axis, truePole({site.latitude, site.longitude})));
    currentError = picture.error;
    r.axisUncertaintyArcmin = coverageArcmin(axisCovariance);
    hasAxis_ = true;
    return r;
}

AdjustReading AxisChain::adjust(const PictureSolution& picture, const Site& site) {
    AdjustedAxis a = readAdjustedAxis(raCurrent, decCurrent, rotCurrent, raAxe, decAxe, picture);
    // The camera turns with the mount, whatever moved it: the axis keeps its
    // place in the camera's frame.
    const ObservedSky sky = skyOf(site, picture.utc);
    const Mat3 g = groundFrameOf(picture, sky);
    Vec3 axis = g * (transposed(cameraOnGround) * axisOnGround);
    // The carry takes no time: the stored orientation's time is not needed.
    AxisCovariance carried =
        carriedCovariance(axisCovariance, raAxe, decAxe,
                          {raCurrent, decCurrent, rotCurrent, 0, currentError}, picture);
    AdjustReading r;
    const bool turned = turnedAboutTheAxis(g, axis);
    if (turned) readAgain(picture, site, g, axis, carried, r);
    sky.catalogue(axis, r.raAxisSeen, r.decAxisSeen);
    axisOfDate(axis, site, picture, r.raAxeNow, r.decAxeNow);
    r.corrections = groundCorrections(axis, site, sky);
    ofDate(picture.ra, picture.dec, picture.time, r.raCurrentNow, r.decCurrentNow);
    // A turn about the axis moves the camera far by design.
    const double step = turned ? 0 : stepFromLast(picture);
    const std::string stray = strayReadingWarning(r.decAxeNow, site.latitude, step / PI * 180,
                                                  lastCorrection_ / PI * 180);
    if (!stray.empty()) r.warning = stray;
    last_ = picture;
    lastCorrection_ = correctionOnSky(r.corrections, site.latitude);
    axisCovariance = carried;
    currentError = picture.error;
    r.axisUncertaintyArcmin = coverageArcmin(axisCovariance);
    raCurrent = picture.ra, decCurrent = picture.dec, rotCurrent = picture.rotation;
    raAxe = a.raAxe, decAxe = a.decAxe;
    cameraOnGround = g;
    axisOnGround = axis;
    hasFirst_ = false;
    return r;
}

bool AxisChain::turnedAboutTheAxis(const Mat3& camera, const Vec3& axis) const {
    if (turnAngleOf(cameraOnGround, camera) < kMinimumTurnDegrees / 180 * PI) return false;
    const Vec3 turn = turnAxisOf(cameraOnGround, camera);
    return std::min(angleBetween(turn, axis), angleBetween({-turn[0], -turn[1], -turn[2]}, axis)) <
           kSameAxisDegrees / 180 * PI;
}

void AxisChain::readAgain(const PictureSolution& picture, const Site& site, const Mat3& camera,
                          Vec3& axis, AxisCovariance& carried, AdjustReading& r) {
    // The last picture and this one make a reading of their own; the two
    // readings of the one axis are weighed by how well each is known.
    Vec3 fresh = turnAxisOf(cameraOnGround, camera);
    if (dot(fresh, axis) < 0) fresh = {-fresh[0], -fresh[1], -fresh[2]};
    const double pole = angleBetween(fresh, truePole({site.latitude, site.longitude}));
    const AxisCovariance own =
        withModelErrors(twoPictureCovariance(last_, picture),
                        largestRefraction(site, {cameraOnGround, camera}), pole);
    const double vCarried = (carried.xx + carried.yy) / 2, vOwn = (own.xx + own.yy) / 2;
    const double apart = angleBetween(fresh, axis);
    for (int i = 0; i < 3; ++i)
        axis[i] = axis[i] / vCarried + fresh[i] / vOwn;
    axis = normalized(axis);
    // Their distance tells how far the mount bends as it turns, beyond what
    // the solves explain (d^2 = 2 (v1 + v2) per coordinate without it). A
    // bent turn spoils both: the carry goes through it too, so the mean is
    // no closer than the distance itself.
    const double flex = kMountFlexArcmin / 60 / 180 * PI;
    const double bend = std::max(0.0, (apart * apart - 2 * (vCarried + vOwn)) / 2 - flex * flex);
    const double v = 1 / (1 / vCarried + 1 / vOwn) + bend;
    carried = {v, 0, v};
    const double expected = coverageArcmin({vCarried + vOwn, 0, vCarried + vOwn});
    if (apart / PI * 180 * 60 > expected)
        r.warning = "Two turns of the mount give axes " + formatFixed(apart / PI * 180 * 60, 1) +
                    "' apart, more than their \xC2\xB1 " + formatFixed(expected, 1) +
                    "': the mount bends as it turns (a loose clamp, a heavy load?). The "
                    "reading allows for it";
}

double AxisChain::stepFromLast(const PictureSolution& picture) const {
    // In the mount's frame (the sky turned meanwhile) or on the sky (a
    // tracking mount): whichever is less.
    return std::min(angularSeparation(last_.ra, last_.dec, picture.ra, picture.dec),
                    angularSeparation(last_.ra, last_.dec,
                                      earthRotationShift(picture.ra, picture.time, last_.time),
                                      picture.dec));
}

std::string AxisChain::newChainReason(const PictureSolution& picture) const {
    if (!hasFirst_ && !hasAxis_) return {};
    const PictureSolution& last = hasAxis_ ? last_ : firstPicture;
    // A second apart at most: EXIF times have whole seconds.
    if (picture.time < last.time - 1.0 / 86400) return "it was shot before the previous picture";
    if (!hasAxis_) return {};
    const double step = stepFromLast(picture) / PI * 180;
    const double limit = kNewChainDegrees + 2 * lastCorrection_ / PI * 180;
    if (step > limit)
        return "it lies " + formatFixed(step, 1) +
               "\xC2\xB0 from the previous picture, more than " + "an adjustment moves it (" +
               formatFixed(limit, 1) + "\xC2\xB0)";
    return {};
}

AdjustedAxis readAdjustedAxis(double raCurrent, double decCurrent, double rotCurrent, double raAxe,
                              double decAxe, const PictureSolution& adjusted) {
    AdjustedAxis a;
    J2000TOJNOW(adjusted.ra, adjusted.dec, adjusted.time, a.raNewNow, a.decNewNow);
    carryAxis(raCurrent, decCurrent, rotCurrent, adjusted.ra, adjusted.dec, adjusted.rotation,
              raAxe, decAxe, a.raAxe, a.decAxe);
    J2000TOJNOW(a.raAxe, a.decAxe, adjusted.time, a.raAxeNow, a.decAxeNow);
    return a;
}

void pictureSize(const std::string& exiftoolPath, const SolvedPicture& picture,
                 const SolveOptions& options, int& width, int& height,
                 const EventPump& pumpEvents) {
    if (cropsPicture(options.cropIndex) || !stagingKind(picture.staged).hasExif()) {
        stagedPictureSize(exiftoolPath, picture.staged, width, height, pumpEvents);
        return;
    }
    width = static_cast<int>(
        parseInteger(GETEXIFPARAM(exiftoolPath, picture.staged, "ExifImageWidth", pumpEvents)));
    height = static_cast<int>(
        parseInteger(GETEXIFPARAM(exiftoolPath, picture.staged, "ExifImageHeight", pumpEvents)));
}

namespace {
// Arc-minutes as the advice says them: "4.9'", or from a degree on
// "1Â° 04.9'", rounded once so that 59.96' reads "1Â° 00.0'".
std::string amountText(double arcmin) {
    const long long tenths = std::llround(std::fabs(arcmin) * 10);
    if (tenths < 600) return formatFixed(tenths / 10.0, 1) + "'";
    const long long minutesTenths = tenths % 600;
    return std::to_string(tenths / 600) + "\xC2\xB0 " + (minutesTenths < 100 ? "0" : "") +
           formatFixed(minutesTenths / 10.0, 1) + "'";
}
} // namespace

Advice adviceFor(const Corrections& c, double latitude, double doneArcmin) {
    constexpr double toArcmin = 180 * 60 / PI;
    Advice a;
    // The corrections are minus the axis error, in both hemispheres: Az in
    // arc-minutes of azimuth, the slope with the display's sign rule. Facing
    // the north pole, more azimuth is east; facing the south pole, west.
    const double az = c.az * toArcmin;
    a.azimuthArcmin = latitude >= 0 ? az : -az;
    a.altitudeArcmin = (latitude > 0 ? c.slope : -c.slope) * toArcmin;
    a.totalArcmin = correctionOnSky(c, latitude) * toArcmin;
    a.done = a.totalArcmin < doneArcmin;
    a.azimuth = "Azimuth: " + amountText(a.azimuthArcmin) +
                (a.azimuthArcmin >= 0 ? " east" : " west") + " (to your " +
                ((a.azimuthArcmin >= 0) == (latitude >= 0) ? "right" : "left") + ")";
    a.altitude = "Altitude: " + std::string(a.altitudeArcmin >= 0 ? "raise" : "lower") + " " +
                 amountText(a.altitudeArcmin);
    a.total = a.done ? "Aligned: " + amountText(a.totalArcmin) + " from the pole"
                     : "Off the pole by " + amountText(a.totalArcmin);
    return a;
}
