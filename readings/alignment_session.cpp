/*
 * Solves alignment pictures and turns them into axis readings, for a single Pole reading or for a
 * session of first, second and adjustment pictures. In a session each picture goes through
 * solveStep, which hints the solver with the last solved field. A solved second or adjustment
 * picture then reaches locateAxis or carryAxisOn, where the site is asked for and checked before
 * the chain computes an axis. The chain decides which step comes next; held_ keeps a doubted
 * reading until readAnyway takes it up, or a later reading or a reset drops it.
 */
#include "readings/alignment_session.h"

#include "platform/clock.h"
#include "platform/folder_watch.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"

#include <cmath>

// Times are day counts, so a difference times 1440 is in minutes. A file written at 22:00 with a
// shooting time of 21:00 gives -60, told as "60 min before"; a difference of exactly
// kClockMarginMinutes is still accepted. A file without a stamp gives no warning.
std::string clockWarning(const std::string& picture, const ShootingTime& shot, double now) {
    const auto stamp = platform::fileStamp(picture);
    if (!stamp) return {};
    const double written = platform::dayCountOfUnixSeconds(double(stamp->modifiedNs) / 1e9);
    if (std::fabs(now - written) * 1440 > kFreshPictureMinutes) return {};
    const double minutes = (shot.utc - written) * 1440;
    if (std::fabs(minutes) <= kClockMarginMinutes) return {};
    return "the shooting time (" + utcText(shot.utc) + " UTC) is " +
           formatFixed(std::fabs(minutes), 0) + " min " + (minutes < 0 ? "before" : "after") +
           " the picture was written: is the camera's clock, or its time zone, right? A clock "
           "offset in minutes (clock_offset in Preferences.ini, aimkit --clock-offset) corrects "
           "it";
}

Site aimedSite(Site site, const Workspace& workspace) {
    const ReadingPreferences& r = workspace.reading;
    site.seenPole = r.refraction;
    site.air.temperatureC = r.temperatureC;
    site.air.pressureHpa = r.pressureHpa;
    return site;
}

AlignmentPicture solveForAlignment(Solver& solver, const std::string& picture,
                                   const SolveOptions& options, bool refine, TStrings* memo) {
    AlignmentPicture p;
    p.outcome = solver.solve(picture, options, refine, memo, p.solved);
    const FieldSolution& f = p.solved.field;
    // Filled in even when the solve failed, with the time still 0: callers must check solvedOk()
    // before using it.
    p.picture = {f.ra, f.dec, f.rotation, 0, pictureError(f.quality, f.scale)};
    if (!p.outcome.solved()) return p;
    p.shot = solver.shootingTime(p.solved, options);
    p.picture.time = p.shot.time;
    p.picture.utc = p.shot.utc;
    p.clockWarning = clockWarning(picture, p.shot, platform::nowUtc());
    return p;
}

PoleAxis poleAxisOf(Solver& solver, const AlignmentPicture& picture, const SolveOptions& options,
                    double offsetX, double offsetY) {
    int width = 0, height = 0;
    pictureSize(solver.workspace().programFolder, picture.solved, options, width, height,
                solver.pumpEvents());
    double x, y;
    axisPixel(width, height, offsetX, offsetY, x, y);
    const FieldSolution& f = picture.solved.field;
    PoleAxis axis;
    // The conversion below is handed the picture's own solved place to start from, not the zeros
    // of a new PoleAxis.
    axis.raSeen = picture.picture.ra, axis.decSeen = picture.picture.dec;
    axis.uncertaintyArcmin = poleUncertaintyArcmin(f.quality, f.scale, offsetX, offsetY);
    WCS_XY2RD(solver.setup(), picture.solved.staged, x, y, axis.raSeen, axis.decSeen);
    J2000TOJNOW(axis.raSeen, axis.decSeen, picture.picture.time, axis.ra, axis.dec);
    return axis;
}

// The order matters: the model errors need the on-sky error from the corrections, and the words
// need the uncertainty those errors have widened. The widening starts from the axis passed in,
// which stays unchanged, so reading the same axis again does not add the errors twice. Corrections
// and site check use the seen place; only the words take the precessed R.A.
PoleReading poleReadingOf(const PoleAxis& axis, const AlignmentPicture& picture, const Site& site) {
    PoleReading r;
    r.axis = axis;
    r.corrections = poleCorrections(axis.raSeen, axis.decSeen, site, picture.picture.utc);
    r.axis.uncertaintyArcmin =
        withModelErrorsArcmin(axis.uncertaintyArcmin, poleRefraction(site), r.corrections.onSky);
    r.words =
        axisReadingWords(r.corrections, r.axis.uncertaintyArcmin, site, picture.shot, r.axis.ra);
    r.uncertainty = axisReadToText(r.axis.uncertaintyArcmin);
    r.siteDoubt = siteDoubt({picture.picture}, site,
                            SeenAxis{axis.raSeen, axis.decSeen, picture.picture.utc});
    return r;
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
    // last_ outlives reset(), so a first picture has to be refused a hint here or it would be
    // looked for where the previous alignment pointed.
    if (!last_ || step == AlignmentStep::First) return std::nullopt;
    return step == AlignmentStep::Second ? hintForTurnedMount(*last_) : hintForAdjustment(*last_);
}

// The options come by value, so the hint never reaches the caller's copy. A failed solve leaves
// last_ alone, and the next picture is still hinted from the last good field.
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
    reset(); // a first picture starts anew, solved or not
    Result r;
    r.step = AlignmentStep::First;
    r.picture = solveStep(r.step, picture, options, refine, memo);
    if (r.picture.solvedOk()) {
        chain_.first(r.picture.picture);
        firstShot_ = r.picture.shot;
    }
    return r;
}

// Needs a solved first picture in the chain: the site check in locateAxis reads it. A failed solve
// keeps that first picture's step open, so another second picture can follow.
AlignmentSession::Result AlignmentSession::second(const std::string& picture,
                                                  const SolveOptions& options, bool refine,
                                                  const SiteSource& site, TStrings* memo) {
    chain_.secondFailed(); // the axis of an earlier second picture is replaced
    Result r;
    r.step = AlignmentStep::Second;
    r.picture = solveStep(r.step, picture, options, refine, memo);
    if (r.picture.solvedOk()) locateAxis(r, site);
    return r;
}

// True means the caller must stop before touching the chain. An older held reading is dropped
// first, so held_ can only be the doubt of this one. The copy is taken after the refusal is
// written, which lets guidance() show its words.
bool AlignmentSession::doubted(Result& r, const Site& site, bool withFirst) {
    held_.reset();
    // An exact comparison is enough: aimedSite changes only the pole and the air, so an unchanged
    // site keeps the very latitude and longitude readAnyway stored. A change in either has the
    // site checked again.
    if (confirmed_ && confirmed_->first == site.latitude && confirmed_->second == site.longitude)
        return false;
    std::vector<PictureSolution> pictures;
    if (withFirst) pictures.push_back(chain_.firstPicture);
    pictures.push_back(r.picture.picture);
    r.siteDoubt = siteDoubt(pictures, site);
    if (r.siteDoubt.empty()) return false;
    r.refusal = r.siteDoubt;
    held_ = r;
    return true;
}

AlignmentSession::Result AlignmentSession::readAnyway(const SiteSource& site) {
    if (!held_) return {};
    Result r = *held_;
    held_.reset();
    const Site s = site();
    // Confirmed before the reading is made, since locateAxis and carryAxisOn go through doubted()
    // again and would otherwise hold the same picture back once more.
    confirmed_ = {s.latitude, s.longitude};
    r.siteDoubt.clear();
    r.refusal.clear();
    if (r.step == AlignmentStep::Second) {
        locateAxis(r, site);
    } else {
        chain_.spendFirst();
        carryAxisOn(r, site);
    }
    return r;
}

void AlignmentSession::locateAxis(Result& r, const SiteSource& site) {
    const Site s = aimedSite(site(), solver_.workspace());
    if (doubted(r, s, true)) return;
    try {
        r.second = chain_.second(r.picture.picture, s);
        noteWords(r, r.second->corrections, r.second->axisUncertaintyArcmin, s, firstShot_,
                  r.second->raAxeNow);
    } catch (const AxisNotDefined& e) {
        r.refusal = e.what();
    }
}

// Only the new picture is checked against the site here, and errors of the chain go on to the
// caller.
void AlignmentSession::carryAxisOn(Result& r, const SiteSource& site) {
    const Site s = aimedSite(site(), solver_.workspace());
    if (doubted(r, s, false)) return;
    r.adjusted = chain_.adjust(r.picture.picture, s);
    noteWords(r, r.adjusted->corrections, r.adjusted->axisUncertaintyArcmin, s, r.picture.shot,
              r.adjusted->raAxeNow);
}

AlignmentSession::Result AlignmentSession::adjust(const std::string& picture,
                                                  const SolveOptions& options, bool refine,
                                                  const SiteSource& site, TStrings* memo) {
    chain_.spendFirst(); // an adjustment ends the two-picture reading, solved or not
    Result r;
    r.step = AlignmentStep::Adjustment;
    r.picture = solveStep(r.step, picture, options, refine, memo);
    if (r.picture.solvedOk()) carryAxisOn(r, site);
    return r;
}

void AlignmentSession::noteWords(Result& r, const Corrections& c, double uncertaintyArcmin,
                                 const Site& site, const ShootingTime& shot, double raAxisNow) {
    r.words = axisReadingWords(c, uncertaintyArcmin, site, shot, raAxisNow);
    // Kept apart from the Result, which the caller may drop, so guidance() can still answer.
    next_ = r.words->next;
}

// The confirmed site is kept, so a new alignment at the same place is not doubted again.
void AlignmentSession::reset() {
    chain_.reset();
    next_.reset();
    held_.reset();
}

Guidance AlignmentSession::guidance() const {
    // A doubted site first: the next step waits for it.
    if (held_) return {NextAction::Adjust, held_->siteDoubt};
    switch (nextStep()) {
    case AlignmentStep::First:
        return firstPictureGuidance();
    case AlignmentStep::Second:
        return turnInRaGuidance();
    case AlignmentStep::Adjustment:
        break;
    }
    // An axis without noted words falls back to the guidance of a default Advice.
    return next_.value_or(guidanceAfter(Advice{}));
}

// Unlike first(), second() and adjust(), nothing is forgotten before the solve, so a picture that
// fails to solve costs the chain nothing.
AlignmentSession::Result AlignmentSession::follow(const std::string& picture,
                                                  const SolveOptions& options, bool refine,
                                                  const SiteSource& site, TStrings* memo) {
    const AlignmentStep step = nextStep();
    if (step == AlignmentStep::First) return first(picture, options, refine, memo);
    // Solved first, so that where it points decides what it is.
    AlignmentPicture solved = solveStep(step, picture, options, refine, memo);
    Result r;
    r.step = step;
    r.picture = solved;
    if (!solved.solvedOk()) return r; // the chain stays as it was
    r.restart = chain_.newChainReason(solved.picture);
    if (!r.restart.empty()) {
        // The picture is already solved, so it enters the new chain directly; calling first()
        // would solve it again. The Result then has no words, only the restart reason and the step
        // First.
        reset();
        chain_.first(solved.picture);
        firstShot_ = solved.shot;
        r.step = AlignmentStep::First;
        return r;
    }
    if (step == AlignmentStep::Second) {
        locateAxis(r, site);
    } else {
        // Spent only now that the picture has solved and belongs to this chain.
        chain_.spendFirst();
        carryAxisOn(r, site);
    }
    return r;
}

// Goes by the chain's state alone: a picture of another part of the sky is not noticed here, as it
// is in follow().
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
