// What a solve tells of its own precision, read from the solution file it
// leaves: how many of the picture's stars it matched to the catalogue and
// the size of the picture it solved. The solver's tweak fit gives no
// residuals in that file, so the star-position error is left unknown there.
#pragma once

#include <string>
#include <vector>

struct SolveQuality {
    int matchedStars = 0;         // 0: the solve did not say
    double width = 0, height = 0; // pixels of the solved picture; 0: not said
    double residualArcsec = 0;    // RMS distance of a matched star from its
                                  // catalogue place; 0: not said
};

// The header cards of a solution file (80-character cards up to END):
// "COMMENT nmatch: N", IMAGEW and IMAGEH. What is missing stays 0.
SolveQuality solutionQualityOf(const std::string& header);
// Reads the solution file's header; a file that cannot be read gives an
// all-unknown quality (the readings then fall back on assumed figures).
SolveQuality readSolutionQuality(const std::string& solutionFile);
