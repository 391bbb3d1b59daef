/*
 * Runs solves with the workspace's settings and carries the last definite parity from one solved
 * picture to the options of the next. Callers that solve by other means can do the same with
 * setup, nextOptions and keepParity, in that order around their own solve. Shooting times are read
 * separately, after a solve.
 */
#include "readings/solver.h"

#include "platform/clock.h"

// The workspace is held by reference and must outlive the solver.
Solver::Solver(const Workspace& workspace, std::function<bool()> cancelRequested,
               std::function<void()> pumpEvents)
    : workspace_(workspace), cancelRequested_(std::move(cancelRequested)),
      pumpEvents_(std::move(pumpEvents)) {}

SolverSetup Solver::setup() {
    // Later calls reuse this folder, so all solves of a run share it.
    if (!work_) work_ = std::make_unique<WorkFolder>(workspace_.store.tempFolder());
    return SolverSetup{workspace_.settings.cygwinPath, work_->path(),
                       workspace_.settings.cygwinParams, cancelRequested_, pumpEvents_};
}

SolveOutcome Solver::solve(const std::string& picture, const SolveOptions& options, bool refine,
                           TStrings* memo, SolvedPicture& out) {
    const SolveOutcome o = solvePicture(setup(), picture, nextOptions(options), refine, memo, out);
    if (o.solved()) keepParity(out);
    return o;
}

SolveOptions Solver::nextOptions(SolveOptions options) const {
    // A parity given by the caller wins over the remembered one.
    if (!options.likelyParity) options.likelyParity = lastParity_;
    return options;
}

void Solver::keepParity(const SolvedPicture& picture) {
    // Both settles nothing, so an earlier definite parity is kept.
    if (picture.field.parity != Parity::Both) lastParity_ = picture.field.parity;
}

ShootingTime Solver::shootingTime(const SolvedPicture& picture, const SolveOptions& options) const {
    ShootingTime shot =
        readShootingTimeAs(workspace_.programFolder, shootingTimeSource(picture, options),
                           picture.chosen, picture.shootingTags, pumpEvents_);
    // A camera whose clock is off: its offset, as the user measured it.
    const double offset = workspace_.reading.clockOffsetMinutes / 1440;
    // Minutes become days: 90 / 1440 = 0.0625. Both times must shift together, or the sidereal
    // time would disagree with the UTC shown.
    shot.time = platform::addDays(shot.time, offset);
    shot.utc = platform::addDays(shot.utc, offset);
    return shot;
}

SolveOptions solveOptionsFor(const Workspace& workspace, const TLens& lens,
                             std::optional<SolveHint> hint) {
    return solveOptionsFor(lens, workspace.classicSolving, hint);
}

SolveOptions solveOptionsFor(const TLens& lens, bool classic, std::optional<SolveHint> hint) {
    SolveOptions o;
    o.lowerFov = lens.LOWERFOV;
    o.upperFov = lens.UPPERFOV;
    o.sigma = lens.SIGMA;
    o.downsample = lens.DOWNSAMPLE;
    o.cropIndex = lens.CROPINDEX;
    o.classic = classic;
    o.hint = hint;
    return o;
}
