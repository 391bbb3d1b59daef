// The readings of the polar-alignment tool, as plain functions: the window's
// handlers and the console tool call them step by step. Angles in radians,
// times as day-count date-times.
#pragma once

#include "pointer/an_parameters.h"
#include "proto/solve_step.h"

#include <string>

// A latitude or longitude field: degrees with "." as decimal mark, to radians.
// Throws NumberError for any other text.
double degreesField(const std::string& text);

// Corrections of an axis (precessed to the date of `when`) relative to the
// pole of date, for a site; `when` gives the sidereal time.
struct Corrections {
    double az = 0, slope = 0;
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
};

// The two-picture reading up to the axis: the axis (J2000 in the sky frame of
// the first picture's time), precessed to that date, and the second
// orientation shifted into that frame (the stored "current" orientation).
struct AxisReading {
    double raAxe = 0, decAxe = 0, raAxeNow = 0, decAxeNow = 0;
    double raCurrent = 0, decCurrent = 0, rotCurrent = 0;
};
AxisReading readAxis(const PictureSolution& first, const PictureSolution& second);

// Where the current sight lies at the second picture's date, and where it
// will lie once the mount is moved by the corrections.
struct TargetReading {
    double raCurrentNow = 0, decCurrentNow = 0, raTarget = 0, decTarget = 0;
};
TargetReading readTarget(const AxisReading& axis, double secondTime, const Corrections& c,
                         double latitude, double longitude);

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
void pictureSize(const std::string& exiftoolPath, const SolvedPicture& picture, const TLens& lens,
                 int& width, int& height);
