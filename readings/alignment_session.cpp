#include "readings/alignment_session.h"

#include "polar/astro_calcul.h"

AlignmentPicture solveForAlignment(Solver& solver, const std::string& picture,
                                   const SolveOptions& options, bool refine, TStrings* memo) {
    AlignmentPicture p;
    p.outcome = solver.solve(picture, options, refine, memo, p.solved);
    const FieldSolution& f = p.solved.field;
    p.picture = {f.ra, f.dec, f.rotation, 0, pictureError(f.quality, f.scale)};
    if (!p.outcome.solved()) return p;
    p.shot = solver.shootingTime(p.solved, options);
    p.picture.time = p.shot.time;
    return p;
}

PoleAxis poleAxisOf(Solver& solver, const AlignmentPicture& picture, const SolveOptions& options,
                    double offsetX, double offsetY) {
    int width = 0, height = 0;
    pictureSize(solver.workspace().programFolder, picture.solved, options, width, height);
    double x, y;
    axisPixel(width, height, offsetX, offsetY, x, y);
    const FieldSolution& f = picture.solved.field;
    PoleAxis axis{picture.picture.ra, picture.picture.dec,
                  poleUncertaintyArcmin(f.quality, f.scale, offsetX, offsetY)};
    WCS_XY2RD(solver.setup(), picture.solved.staged, x, y, axis.ra, axis.dec);
    J2000TOJNOW(axis.ra, axis.dec, picture.picture.time, axis.ra, axis.dec);
    return axis;
}

const char* stepName(AlignmentStep step) {
    switch (step) {
    case AlignmentStep::First:
        return "first";
    case AlignmentStep::Second:
        return "second";
    case AlignmentStep::Adjustment:
        break;
    }
    return "adjusted";
}

AlignmentStep AlignmentSession::nextStep() const {
    if (chain_.hasAxis()) return AlignmentStep::Adjustment;
    return chain_.hasFirst() ? AlignmentStep::Second : AlignmentStep::First;
}

std::optional<SolveHint> AlignmentSession::hintFor(AlignmentStep step) const {
    if (!last_ || step == AlignmentStep::First) return std::nullopt;
    return step == AlignmentStep::Second ? hintForTurnedMount(*last_) : hintForAdjustment(*last_);
}

AlignmentPicture AlignmentSession::solveStep(AlignmentStep step, const std::string& picture,
                                             SolveOptions options, bool refine, TStrings* memo) {
    options.hint = hintFor(step);
    AlignmentPicture p = solveForAlignment(solver_, picture, options, refine, memo);
    if (p.solvedOk()) last_ = p.solved.field;
    return p;
}

AlignmentSession::Result AlignmentSession::first(const std::string& picture,
                                                 const SolveOptions& options, bool refine,
                                                 TStrings* memo) {
    chain_.reset(); // a first picture starts anew, solved or not
    Result r;
    r.step = AlignmentStep::First;
    r.picture = solveStep(r.step, picture, options, refine, memo);
    if (r.picture.solvedOk()) chain_.first(r.picture.picture);
    return r;
}

AlignmentSession::Result AlignmentSession::second(const std::string& picture,
                                                  const SolveOptions& options, bool refine,
                                                  const SiteSource& site, TStrings* memo) {
    chain_.secondFailed(); // the axis of an earlier second picture is replaced
    Result r;
    r.step = AlignmentStep::Second;
    r.picture = solveStep(r.step, picture, options, refine, memo);
    if (!r.picture.solvedOk()) return r;
    const Site s = site();
    try {
        r.second = chain_.second(r.picture.picture, s);
    } catch (const AxisNotDefined& e) {
        r.refusal = e.what();
    }
    return r;
}

AlignmentSession::Result AlignmentSession::adjust(const std::string& picture,
                                                  const SolveOptions& options, bool refine,
                                                  const SiteSource& site, TStrings* memo) {
    chain_.spendFirst(); // an adjustment ends the two-picture reading, solved or not
    Result r;
    r.step = AlignmentStep::Adjustment;
    r.picture = solveStep(r.step, picture, options, refine, memo);
    if (r.picture.solvedOk()) r.adjusted = chain_.adjust(r.picture.picture, site());
    return r;
}

AlignmentSession::Result AlignmentSession::next(const std::string& picture,
                                                const SolveOptions& options, bool refine,
                                                const SiteSource& site, TStrings* memo) {
    switch (nextStep()) {
    case AlignmentStep::First:
        return first(picture, options, refine, memo);
    case AlignmentStep::Second:
        return second(picture, options, refine, site, memo);
    case AlignmentStep::Adjustment:
        break;
    }
    return adjust(picture, options, refine, site, memo);
}
