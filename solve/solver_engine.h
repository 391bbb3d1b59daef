// astrometry.net's engine linked into the tool, for the star list made in
// the tool: no shell, no solve-field, no wcsinfo. The tree's backend
// configuration is read once and its index files are opened once per
// process and kept; the job goes to the engine as the header cards
// solve-field's augment-xylist would write; the solution file is read in the
// tool as wcsinfo reads it. The marker and the solution file are written
// beside the staged picture under the names solve-field gives them, so
// everything after a solve reads them as before. Only where the library is
// built in (not on Windows).
#pragma once

#include "pictures/picture_kind.h"
#include "platform/tstrings.h"
#include "proto/astrometry_net.h"
#include "solve/star_list.h"

#include <optional>
#include <string>
#include <vector>

// True when this build links the engine.
bool solverEngineAvailable();

// Parity: which way round the sky may lie in the picture (pictures/picture_kind.h).

// What the engine makes of the solver's parameter text: the job's cards, or
// nullopt when the text asks for something only solve-field does (then the
// list goes to solve-field, as before).
struct EngineParams {
    bool crpixCenter = false;
    enum class Units { DegWidth, ArcminWidth, ArcsecPerPixel } units = Units::DegWidth;
    std::vector<std::pair<int, int>> depths; // field objects, 1-based, inclusive
    double cpuLimit = 0;                     // seconds; 0: the configuration's
    bool tweak = true;
    int tweakOrder = 2;
    double oddsToSolve = 0;   // 0: the engine's
    double codeTolerance = 0; // 0: the engine's (0.01)
    Parity parity = Parity::Both;
};
std::optional<EngineParams> engineParams(const std::string& params);

// The first, strict step of a blind search: the quads of the brightest stars
// (the parameter text's depth steps up to the 20th star, or the first step)
// matched within half the engine's code tolerance. The code matches a search
// verifies fall about fourfold (measured on the benchmark's skies), and
// nearly all the time of a search over many index files is verifying false
// ones; a true quad of well-measured stars still matches. When this step does
// not solve, the search runs again as the text asks. It stops at the 20th
// star because deeper, with more quads, a false match passes the odds to
// solve sooner than the wider tolerance finds the true one.
EngineParams strictFirstStep(const EngineParams& params);

// The strict steps a blind search tries, in order, before the search the
// text asks for. Searching one parity halves the code matches to verify, so
// the likely parity goes first and the other after it; when the text fixes
// the parity, or none is likely, one step searches as the text says.
std::vector<EngineParams> strictSteps(const EngineParams& params, Parity likely);

// Solves (verify: re-solves from the solution the first pass wrote) the star
// list `stars` of a picture of `size`. `listPath` names the list (.xyls) of
// the staged picture: the marker, the solution file and the job file (.axy)
// go beside it with its base name. The engine's lines go to MEMO. Cancelled
// when setup.cancelRequested says so (the engine stops at its next check);
// Failed when the engine cannot be used (no configuration, no index).
SolveOutcome engineSolveField(bool verify, const SolverSetup& setup, const std::string& listPath,
                              const SolveOptions& options, const EngineParams& params,
                              const StarListInput& size, const std::vector<ListedStar>& stars,
                              FieldSolution& out, TStrings* MEMO);

// Opens the solver tree's index files on another thread, once per process,
// so that they are ready when the first picture's star list is: a reading
// in a process of its own does not wait for them after its extraction.
void prepareSolverEngine(const std::string& solverFolder);
// Waits for that opening to end: a program calls it before it ends, so no
// exit handler (its own or a library's) runs while the library still works.
// Exit waits for it too, as a last resort.
void finishSolverEngine();

// The backend configuration of a solver tree, as the engine reads it.
std::string engineConfigPath(const std::string& solverFolder);
