// The last step of a solve on the fast path: the solution the engine found
// or verified (for a blind solve, a projection fitted to the four stars of
// the matched quad) fitted to every catalogue star the picture shows. The
// engine's own tweak does this in a hundred annealing steps for each order,
// each verifying the whole list again, and cost most of a wide field's
// solve and of a refine; a few passes of nearest-star matching with
// shrinking distances reach the same fit. Only where the engine is built in.
#pragma once

#include "solve/star_list.h"

#include <string>
#include <vector>

struct SolutionFitFiles {
    std::string solution;  // the engine's solution (WCS header), rewritten
    std::string catalogue; // the catalogue stars within the picture (ANRDLS)
};

struct SolutionFitResult {
    bool fitted = false; // false: the solution file is left as the engine wrote it
    int pairs = 0;       // catalogue stars matched in the last pass
    double rms = 0;      // their distance from the fit, in pixels
};

// Fits the solution with distortion polynomials of `order` (1: the
// projection alone), its reference pixel kept, and rewrites the solution
// file with it, its other cards kept. Leaves the file as it was when too few
// stars match, a fit fails, or the catalogue agrees with the fit less well
// than with the engine's solution; the engine's solution stands then.
SolutionFitResult fitSolutionToCatalogue(const SolutionFitFiles& files,
                                         const std::vector<ListedStar>& field, int order);
