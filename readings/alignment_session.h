// The polar-alignment readings as objects the windows and aimkit drive: one
// picture solved with its shooting time, the Pole reading (the axis at a
// pixel offset), and an alignment session stepping first / second /
// adjustment pictures through an AxisChain.
#pragma once

#include "alignment/alignment.h"
#include "alignment/site_check.h"
#include "readings/reading_words.h"
#include "readings/solver.h"

#include <functional>
#include <optional>
#include <string>

// One picture of an alignment reading: the solve's outcome and, when it
// solved, its solution with the shooting time.
struct AlignmentPicture {
    SolveOutcome outcome{SolveStatus::NotSolved, "", ""};
    SolvedPicture solved;
    PictureSolution picture;
    ShootingTime shot;        // as the picture gives it, the clock offset applied
    std::string clockWarning; // clockWarning()'s words; empty when none
    bool solvedOk() const { return outcome.solved(); }
};

// A picture just written whose shooting time lies more than
// kClockMarginMinutes from the time the file was written: the camera's clock
// (or its zone) is off, in words; empty otherwise. Older files say nothing
// of the clock (they may have been copied since), so only a file written
// within kFreshPictureMinutes of `nowUtc` is looked at.
inline constexpr double kClockMarginMinutes = 5;
inline constexpr double kFreshPictureMinutes = 30;
std::string clockWarning(const std::string& picture, const ShootingTime& shot, double nowUtc);

// The site as the readings aim at it: its air, and the pole as the air shows
// it when the workspace asks for it.
Site aimedSite(Site site, const Workspace& workspace);
// Solves the picture; when it solved, reads its shooting time (errors thrown).
AlignmentPicture solveForAlignment(Solver& solver, const std::string& picture,
                                   const SolveOptions& options, bool refine, TStrings* memo);

// The mount's axis seen at a pixel offset from the centre of a solved
// picture (the Pole reading), precessed to the picture's date.
struct PoleAxis {
    double ra = 0, dec = 0;
    double raSeen = 0, decSeen = 0; // the catalogue place the picture shows there
    double uncertaintyArcmin = 0;   // radius holding the true axis (kAxisCoverage)
};
PoleAxis poleAxisOf(Solver& solver, const AlignmentPicture& picture, const SolveOptions& options,
                    double offsetX, double offsetY);

// The Pole reading of an axis (poleAxisOf) for a site as the readings aim at
// it: its corrections with the picture's sidereal time, and their words.
struct PoleReading {
    PoleAxis axis;
    Corrections corrections;
    ReadingWords words;      // the clock of the picture's own time
    std::string uncertainty; // axisReadToText
    // siteDoubt's words when the picture or the axis does not fit the site:
    // the faces show them in the advice's place.
    std::string siteDoubt;
};
PoleReading poleReadingOf(const PoleAxis& axis, const AlignmentPicture& picture, const Site& site);

enum class AlignmentStep { First, Second, Adjustment };
const char* stepName(AlignmentStep step); // "first", "second", "adjusted"

// The site, asked for once a step's picture has solved (a window reads its
// fields then, as its handlers always have).
using SiteSource = std::function<Site()>;

// The first / second / adjustment readings of one alignment. The state is the
// chain's: a first picture solved, the axis known; the windows' flags are
// read from here. Each step forgets, before solving, what it replaces.
class AlignmentSession {
  public:
    explicit AlignmentSession(Solver& solver) : solver_(solver) {}

    bool firstSolved() const { return chain_.hasFirst(); }
    bool axisKnown() const { return chain_.hasAxis(); }
    // The step a new picture is: adjustment once the axis is known, second
    // after a first picture, else first.
    AlignmentStep nextStep() const;
    // What the previous pictures tell the solver of this step's picture.
    std::optional<SolveHint> hintFor(AlignmentStep step) const;

    struct Result {
        AlignmentStep step = AlignmentStep::First;
        AlignmentPicture picture;
        std::optional<SecondReading> second;
        std::optional<AdjustReading> adjusted;
        // With an axis read: its advice, clock and next step. The two-picture
        // axis is of the first picture's time, an adjustment's of its own.
        std::optional<ReadingWords> words;
        std::string refusal; // why two solved pictures give no axis
        std::string restart; // why this picture started a new chain (follow())
        // The pictures do not fit the site (siteDoubt): also the refusal; the
        // chain is left as it was, the picture kept for readAnyway().
        std::string siteDoubt;
        bool read() const { return picture.solvedOk() && refusal.empty(); }
    };
    Result first(const std::string& picture, const SolveOptions& options, bool refine,
                 TStrings* memo);
    Result second(const std::string& picture, const SolveOptions& options, bool refine,
                  const SiteSource& site, TStrings* memo);
    Result adjust(const std::string& picture, const SolveOptions& options, bool refine,
                  const SiteSource& site, TStrings* memo);
    // The step nextStep() names.
    Result next(const std::string& picture, const SolveOptions& options, bool refine,
                const SiteSource& site, TStrings* memo);
    // The next picture of a watched folder: the step nextStep() names, except
    // that a picture of another part of the sky than the chain's last one, or
    // shot before it, starts a new chain as its first picture.
    Result follow(const std::string& picture, const SolveOptions& options, bool refine,
                  const SiteSource& site, TStrings* memo);
    void reset();

    // The site as it stands is confirmed: the reading a doubt held back is
    // made (an empty Result when none is), and that site is not doubted
    // again. A site mended since is checked anew.
    Result readAnyway(const SiteSource& site);
    bool doubtPending() const { return held_.has_value(); }

    // What to do next, from the chain and the last reading's corrections.
    Guidance guidance() const;

    const AxisChain& chain() const { return chain_; }
    // The first picture's shooting time: the two-picture axis is of its time.
    const ShootingTime& firstShot() const { return firstShot_; }

  private:
    AlignmentPicture solveStep(AlignmentStep step, const std::string& picture, SolveOptions options,
                               bool refine, TStrings* memo);
    Solver& solver_;
    // The axis from a solved second picture, or carried to a solved
    // adjustment picture, with the site as the readings aim at it.
    void locateAxis(Result& r, const SiteSource& site);
    void carryAxisOn(Result& r, const SiteSource& site);
    // The words of the axis read for `site`, kept for guidance().
    void noteWords(Result& r, const Corrections& c, double uncertaintyArcmin, const Site& site,
                   const ShootingTime& shot, double raAxisNow);
    AxisChain chain_;
    std::optional<FieldSolution> last_; // the session's last solved field
    std::optional<Guidance> next_;      // after the last axis reading
    ShootingTime firstShot_;
    // Whether the pictures fit the site, unless it was confirmed; a doubt
    // keeps the result for readAnyway().
    bool doubted(Result& r, const Site& site, bool withFirst);
    std::optional<Result> held_;
    std::optional<std::pair<double, double>> confirmed_; // the site confirmed as it stands
};
