// The polar-alignment readings as objects the windows and aimkit drive: one
// picture solved with its shooting time, the Pole reading (the axis at a
// pixel offset), and an alignment session stepping first / second /
// adjustment pictures through an AxisChain.
#pragma once

#include "polar/alignment.h"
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
    ShootingTime shot; // as the picture gives it
    bool solvedOk() const { return outcome.solved(); }
};
// Solves the picture; when it solved, reads its shooting time (errors thrown).
AlignmentPicture solveForAlignment(Solver& solver, const std::string& picture,
                                   const SolveOptions& options, bool refine, TStrings* memo);

// The mount's axis seen at a pixel offset from the centre of a solved
// picture (the Pole reading), precessed to the picture's date.
struct PoleAxis {
    double ra = 0, dec = 0;
    double uncertaintyArcmin = 0; // radius holding the true axis (kAxisCoverage)
};
PoleAxis poleAxisOf(Solver& solver, const AlignmentPicture& picture, const SolveOptions& options,
                    double offsetX, double offsetY);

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
        std::string refusal; // why two solved pictures give no axis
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
    void reset() { chain_.reset(); }

    const AxisChain& chain() const { return chain_; }

  private:
    AlignmentPicture solveStep(AlignmentStep step, const std::string& picture, SolveOptions options,
                               bool refine, TStrings* memo);
    Solver& solver_;
    AxisChain chain_;
    std::optional<FieldSolution> last_; // the session's last solved field
};
