// One picture solved as the tools do it: the temporary folder emptied, the
// picture staged with the preset's crop, solved, and verified when asked.
#pragma once

#include "pointer/an_parameters.h"
#include "proto/tstrings.h"

#include <string>

struct SolvedPicture {
    std::string chosen;                              // the user's picture
    std::string staged;                              // its copy in the temporary folder
    double ra = 0, dec = 0, rotation = 0, scale = 0; // radians; arc-seconds per pixel
    std::string message;                             // the solver's one-line message
};

// False with out.message set when it did not solve (or verify). Staging
// errors (a picture that cannot be decoded for cropping) are thrown.
bool solvePicture(const std::string& chosen, const TLens& lens, const std::string& params,
                  bool refine, TStrings* memo, SolvedPicture& out);

// Where the shooting time is read: the staged copy, or the chosen picture
// when the preset crops (a cropped copy carries no tags).
std::string shootingTimeSource(const SolvedPicture& picture, const TLens& lens);
