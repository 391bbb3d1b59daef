/*
 * Stages a chosen picture in an emptied work folder, solves it there, and tells which of the two
 * pictures to read the shooting time from.
 */
#include "proto/solve_step.h"

#include "platform/folders.h"

SolveOutcome solvePicture(const SolverSetup& setup, const std::string& chosen,
                          const SolveOptions& options, bool refine, TStrings* memo,
                          SolvedPicture& out) {
    out = SolvedPicture{};
    out.chosen = chosen;
    CLEANTEMPFOLDER(setup.workFolder);
    if (memo) memo->Clear();
    out.staged = TRANSFERT_FILE(chosen, setup.workFolder, options.cropIndex);
    SolveOutcome o = solveField(false, setup, out.staged, options, out.field, memo);
    // Runs only after a first success, and its outcome replaces the first one, so a failed second
    // pass makes the whole picture count as unsolved.
    if (o.solved() && refine) o = solveField(true, setup, out.staged, options, out.field, memo);
    // The solver's own working files can be large: they go after every solve.
    CLEANTEMPFOLDER(setup.workFolder + platform::PATHSEP + "tmp");
    out.message = o.message;
    if (!o.solved() && memo && !o.cause.empty()) memo->Add(o.cause);
    return o;
}

std::string shootingTimeSource(const SolvedPicture& picture, const SolveOptions& options) {
    return cropsPicture(options.cropIndex) ? picture.chosen : picture.staged;
}
