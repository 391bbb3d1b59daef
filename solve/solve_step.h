// One picture solved as the tools do it: the working folder emptied, the
// picture staged with the preset's crop, solved, and verified when asked.
#pragma once

#include "pictures/exif_time.h"
#include "platform/tstrings.h"
#include "proto/astrometry_net.h"
#include "solve/star_list.h"

#include <exception>
#include <optional>
#include <string>

struct SolvedPicture {
    std::string chosen; // the user's picture
    std::string staged; // its copy in the working folder
    FieldSolution field;
    std::string message; // the solver's one-line message
    // The shooting time's EXIF tags as the star-list solve read them in the
    // tool, of shootingTimeSource (nullopt: read them with exiftool).
    std::optional<ExifShootingTags> shootingTags;
    bool starList = false;  // solved from the star list made in the tool
    bool inProcess = false; // by the engine linked into the tool (no solver process)
    struct Timing {
        double starList = 0, solve = 0, classic = 0; // seconds
        int stars = 0;
        int starLists = 0; // made in the tool: a second one is cut at the noise
        // Whether the star lists' verdict ended it (no solve-field after them).
        bool told = false;
        // The depth (field stars) a second list's search was bounded at; 0
        // when every search ran as the parameter text asks.
        int boundDepth = 0;
    } timing;
};

// The outcome of staging, solving and (with refine) verifying. Unless the
// options ask for the classic path, the star list made in the tool is solved
// first (hinted, then unhinted); when that does not solve, solve-field solves
// the picture itself. When it did not solve, the cause is added to the log
// (memo). Staging errors (a picture that cannot be read or copied) are
// thrown as StagingError.
SolveOutcome solvePicture(const SolverSetup& setup, const std::string& chosen,
                          const SolveOptions& options, bool refine, TStrings* memo,
                          SolvedPicture& out);

// A picture made ready to solve in a working folder of its own: emptied,
// the picture staged, and (unless the options ask for the classic path) its
// stars found. None of it depends on a hint, so a series makes its next
// picture ready on another thread while the one before it is solved.
struct PreparedPicture {
    std::string chosen, workFolder, staged;
    std::exception_ptr stagingError;    // thrown when it is solved
    std::optional<StarListStats> stars; // when the list was tried and made
    std::string starListError;          // why it could not be made
    double starListSeconds = 0;
};
PreparedPicture preparePicture(const std::string& workFolder, const std::string& chosen,
                               const SolveOptions& options);
// solvePicture's solve of a prepared picture; setup.workFolder is the one
// it was prepared in.
SolveOutcome solvePrepared(const SolverSetup& setup, PreparedPicture& prepared,
                           const SolveOptions& options, bool refine, TStrings* memo,
                           SolvedPicture& out);

// The parity a picture most likely solves with: the rig's last picture's,
// as the caller keeps it (options.likelyParity); else its format's.
Parity likelyParityOf(const std::string& chosen, const SolveOptions& options);

// Where the shooting time is read: the staged copy, or the chosen picture
// when the preset crops (a cropped copy carries no tags).
std::string shootingTimeSource(const SolvedPicture& picture, const SolveOptions& options);
