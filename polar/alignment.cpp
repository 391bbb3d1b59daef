/*
 * Finds the axis a mount turns about from two solved pictures, and the moves that bring it to the
 * pole. readAxis gives the axis and the stored orientation, axisCorrections turns the precessed
 * axis into azimuth and slope, and readTarget applies these to the stored sight. After the mount
 * has been moved, readAdjustedAxis carries the same axis over to a new picture. Nothing is kept
 * between calls, so the caller passes each result on.
 */
#include "polar/alignment.h"

#include "polar/astro_calcul.h"
#include "polar/exiftool.h"
#include "polar/rotation3d.h"
#include "proto/numbers.h"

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

std::string arcminText(double radians) {
    // Radians to degrees to minutes: 0.001 gives "3.4'".
    return formatFixed(radians / PI * 180 * 60, 1) + "'";
}

std::string elevationText(double slope, double latitude) {
    return arcminText(latitude > 0 ? slope : -slope);
}

void axisPixel(int width, int height, double offsetX, double offsetY, double& x, double& y) {
    // For a width of 4000 the centre is 2000.5, midway between pixels 2000 and 2001 when counting
    // from 1.
    x = offsetX + (width * 0.5 + 0.5);
    y = offsetY + (height * 0.5 + 0.5);
}

double earthRotationShift(double ra2, double time2, double timeFirst) {
    // Ten minutes between the pictures take 2.5 degrees off ra2. The result is not wrapped and can
    // be negative.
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
    // Third component is sin(Dec), so negating Dec before and after the move is the whole
    // mirroring; R.A. needs no change.
    decNewAxe = -decNewAxe;
}

AxisReading readAxis(const PictureSolution& first, const PictureSolution& second) {
    AxisReading r;
    // Without this shift the sky's own turn between the pictures would count as part of the
    // mount's turn.
    const double ra2 = earthRotationShift(second.ra, second.time, first.time);
    rotationAxis(first.ra, first.dec, first.rotation, ra2, second.dec, second.rotation, r.raAxe,
                 r.decAxe);
    // The axis lies in the first picture's frame, hence the first picture's date here.
    J2000TOJNOW(r.raAxe, r.decAxe, first.time, r.raAxeNow, r.decAxeNow);
    // The shifted R.A. is stored, not second.ra, so that it shares a frame with the axis.
    r.raCurrent = ra2;
    r.decCurrent = second.dec;
    r.rotCurrent = second.rotation;
    return r;
}

TargetReading readTarget(const AxisReading& axis, double secondTime, const Corrections& c,
                         double latitude, double longitude) {
    TargetReading t;
    J2000TOJNOW(axis.raCurrent, axis.decCurrent, secondTime, t.raCurrentNow, t.decCurrentNow);
    // The slope goes in as computed, without the display's sign rule.
    ADJUSTSIGHT(t.raCurrentNow, t.decCurrentNow, c.az, c.slope, latitude,
                LOCALSIDEREALTIME(secondTime, longitude), t.raTarget, t.decTarget);
    return t;
}

AdjustedAxis readAdjustedAxis(double raCurrent, double decCurrent, double rotCurrent, double raAxe,
                              double decAxe, const PictureSolution& adjusted) {
    AdjustedAxis a;
    J2000TOJNOW(adjusted.ra, adjusted.dec, adjusted.time, a.raNewNow, a.decNewNow);
    // The carry takes the J2000 angles, not the ones of date computed above; its result is
    // precessed afterwards, once.
    carryAxis(raCurrent, decCurrent, rotCurrent, adjusted.ra, adjusted.dec, adjusted.rotation,
              raAxe, decAxe, a.raAxe, a.decAxe);
    J2000TOJNOW(a.raAxe, a.decAxe, adjusted.time, a.raAxeNow, a.decAxeNow);
    return a;
}

void pictureSize(const std::string& exiftoolPath, const SolvedPicture& picture, const TLens& lens,
                 int& width, int& height) {
    if (lens.CROPINDEX != 0) {
        stagedPictureSize(exiftoolPath, picture.staged, width, height);
        return;
    }
    // Each tag costs its own exiftool run. If the second one throws, width has already been
    // overwritten.
    width = static_cast<int>(
        parseInteger(GETEXIFPARAM(exiftoolPath, picture.staged, "ExifImageWidth")));
    height = static_cast<int>(
        parseInteger(GETEXIFPARAM(exiftoolPath, picture.staged, "ExifImageHeight")));
}
