// How far a reading's axis may lie from the true one, from the solves' own
// precision carried through the axis computation.
//
// Each solved picture has an error in the position of its centre and in its
// rotation, from its matched stars: the solver fits a linear transform with
// second-order distortion (its tweak) to N stars of per-coordinate position
// error s over a picture of w x h pixels, which leaves
//     centre: s sqrt(3.5 / N)                    (per coordinate)
//     rotation: s sqrt(3 (1/w^2 + 1/h^2) / N)    (radians, s in pixels)
// (the constant term of a quadratic fit over a uniform field, and the
// antisymmetric part of its linear terms). The shooting time, in whole
// seconds, adds an error in the turn of the sky between two pictures, and so
// does the civil day the two-picture reading takes the sky to turn in.
//
// (A few randomly placed stars hold the fit less well than that: the
// variances grow by n / (n - k).) These errors are carried through the readings' own code by finite
// differences, to a 2 x 2 covariance of the axis on the sky; the uncertainty
// stated is the radius of the circle about the axis found that holds the true
// axis with probability kAxisCoverage.
#pragma once

#include "proto/solution_quality.h"

struct PictureSolution;
struct Advice;

// The probability that the stated radius holds the true axis.
inline constexpr double kAxisCoverage = 0.9;
// What a solve that says nothing of itself is taken to have: star positions
// good to half a pixel per coordinate (a camera picture's centroids), twenty
// matched stars, a picture 2000 pixels across.
inline constexpr double kAssumedStarErrorPixels = 0.5;
inline constexpr int kAssumedMatchedStars = 20;
inline constexpr double kAssumedPictureSize = 2000;
// The parameters a tweak fit takes per coordinate (1, x, y, x^2, xy, y^2).
inline constexpr int kFitTerms = 6;
// A shooting time in whole seconds: the error of one time, per picture.
inline constexpr double kTimeErrorSeconds = 0.29; // 1 / sqrt(12)

// One picture's errors, 1-sigma: its centre per coordinate on the sky and its
// rotation (radians), its shooting time (days).
struct PlacementError {
    double centre = 0, rotation = 0, time = 0;
};
// From the solution's quality and pixel scale (arc-seconds per pixel).
PlacementError pictureError(const SolveQuality& quality, double scaleArcsec);

// An axis's covariance on the sky (radians squared), in a plane square to it.
struct AxisCovariance {
    double xx = 0, xy = 0, yy = 0;
};
// The radius (radians) holding the true axis with probability `coverage`.
double coverageRadius(const AxisCovariance& c, double coverage = kAxisCoverage);
// The same in arc-minutes, the unit every reading states it in.
double coverageArcmin(const AxisCovariance& c, double coverage = kAxisCoverage);

// The two-picture axis (as readAxis finds it) from the pictures' errors.
// A small turn between the pictures enlarges it about as 1 / sin(turn).
AxisCovariance twoPictureCovariance(const PictureSolution& first, const PictureSolution& second);

// What the solves do not show, added to an axis's covariance, each 1-sigma:
// - the air not as given (5 % of the refraction: 15 degrees C or 50 hPa
//   off), in altitude: the
//   readings map every picture through a model of it;
// - the camera's clock off by half a minute: the whole reading turns about the
//   pole by the sky's turn in that time, moving an axis `poleDistance` from
//   the pole by that turn times sin(poleDistance);
// - a mount that is not quite rigid: its turn about the axis bends it by a
//   few arc-seconds (kMountFlexArcmin per coordinate).
inline constexpr double kRefractionUncertainty = 0.05;
inline constexpr double kClockErrorSeconds = 30;
inline constexpr double kMountFlexArcmin = 0.1;
AxisCovariance withModelErrors(AxisCovariance c, double refraction, double poleDistance);

// The axis carried to an adjustment picture (as readAdjustedAxis carries it):
// the axis's own covariance carried on, with the errors of the stored
// orientation and of the new picture added.
AxisCovariance carriedCovariance(const AxisCovariance& axis, double raAxe, double decAxe,
                                 const PictureSolution& current, const PictureSolution& adjusted);

// The sky position of a pixel (offset from the centre, in pixels) of a
// solved picture: its error per coordinate (radians, 1-sigma), from the same
// fit. It grows away from the centre, fast outside the picture.
double positionError(const SolveQuality& quality, double scaleArcsec, double offsetX,
                     double offsetY);
// The Pole reading, the axis at that pixel: the radius holding it.
double poleUncertaintyArcmin(const SolveQuality& quality, double scaleArcsec, double offsetX,
                             double offsetY, double coverage = kAxisCoverage);

// The Pole reading's radius with what the picture does not show added (as
// withModelErrors): from the radius of the solve's part alone (arc-minutes).
double withModelErrorsArcmin(double solvesArcmin, double refraction, double poleDistance);

// Puts the uncertainty after the advice's total: "Off the pole by 8.7' ±
// 0.4'", "Aligned: 0.6' ± 0.3' from the pole".
void addUncertainty(Advice& advice, double arcmin);

// "±" followed by the uncertainty in arc-minutes, "± 0.4'", for the
// readings' texts; "± ?" for one that is not known.
std::string uncertaintyText(double arcmin);
