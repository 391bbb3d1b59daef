// The width of field a picture's lens gives, told from what the camera
// wrote, and the lens preset that looks for it; and, when no preset solves
// a picture, one search of every width the index files can match, whose
// answer can be kept as a new preset.
#pragma once

#include "pictures/exif_time.h"
#include "pointer/an_parameters.h"
#include "readings/solver.h"

#include <optional>
#include <string>
#include <vector>

struct LensEstimate {
    double widthDeg = 0; // the picture's width on the sky
    std::string basis;   // what it was told from: "50 mm on a 23.6 mm wide sensor"
};

// From the camera's EXIF: the focal length on the sensor's width (the
// camera's own figure, else `sensorWidthMm`, the user's), else the 35 mm
// film equivalent on a frame of the picture's shape (`aspect`, width over
// height) with the film's diagonal. nullopt when the camera says too little.
std::optional<LensEstimate> lensEstimateFrom(const ExifOptics& optics,
                                             std::optional<double> sensorWidthMm, double aspect);
// The same read of a picture: its EXIF and its shape; nullopt for a
// picture without them (FITS, or a camera that wrote no lens).
std::optional<LensEstimate> lensEstimateOf(const std::string& picture,
                                           std::optional<double> sensorWidthMm);

// The first preset whose widths hold `widthDeg`; nullopt when none does.
std::optional<std::size_t> presetHolding(double widthDeg, const std::vector<TLens>& lenses);
// A preset looking for fields from 0.8 to 1.25 times `widthDeg` wide, like
// `like` otherwise, named for the width ("Field 12.3°", with a number added
// when a preset has that name already).
TLens presetForWidth(double widthDeg, const TLens& like, const std::vector<TLens>& existing);

// One search of every width: the picture solved as `like` solves it, but
// for fields from 1° to 180° wide.
struct WidthSearch {
    SolveOutcome outcome;
    SolvedPicture solved;
    double widthDeg = 0; // the solved picture's width, when it solved
    bool solvedOk() const { return outcome.status == SolveStatus::Solved; }
};
WidthSearch searchEveryWidth(Solver& solver, const std::string& picture, const TLens& like,
                             TStrings* memo);
