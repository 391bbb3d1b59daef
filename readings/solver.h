// The solves of one tool run: its own working folder under the suite's
// temporary folder (made at first use, removed with the solver), the solver
// folder and parameter text of the settings, and a stop request and the
// face's event pump, both called while a child runs (SolverSetup). Every
// reading solves through one.
#pragma once

#include "polar/exiftool.h"
#include "settings/workspace.h"
#include "solve/solve_step.h"
#include "solve/work_folder.h"

#include <functional>
#include <memory>
#include <optional>

class Solver {
  public:
    explicit Solver(const Workspace& workspace, std::function<bool()> cancelRequested = {},
                    std::function<void()> pumpEvents = {});

    // The settings' solver folder and parameter text in the run's folder.
    SolverSetup setup();
    SolveOutcome solve(const std::string& picture, const SolveOptions& options, bool refine,
                       TStrings* memo, SolvedPicture& out);
    // The shooting time of a solved picture (exiftool in the program folder),
    // the workspace's clock offset added.
    ShootingTime shootingTime(const SolvedPicture& picture, const SolveOptions& options) const;
    const Workspace& workspace() const { return workspace_; }
    const std::function<void()>& pumpEvents() const { return pumpEvents_; }

    // The options of this run's next solve: the parity of its last solved
    // picture, unless the caller gave one (a rig's pictures keep theirs).
    SolveOptions nextOptions(SolveOptions options) const;
    // Keeps a solved picture's parity for the run's next solves.
    void keepParity(const SolvedPicture& picture);

  private:
    const Workspace& workspace_;
    std::function<bool()> cancelRequested_;
    std::function<void()> pumpEvents_;
    std::unique_ptr<WorkFolder> work_;
    std::optional<Parity> lastParity_;
};

// The options of a solve with a lens preset: the preset's limits, sigma,
// downsampling and crop; the classic path when the workspace prefers it; and
// what the reading already knows of the picture.
SolveOptions solveOptionsFor(const Workspace& workspace, const TLens& lens,
                             std::optional<SolveHint> hint = std::nullopt);
// The same with the path chosen here (tests, benchmarks).
SolveOptions solveOptionsFor(const TLens& lens, bool classic = false,
                             std::optional<SolveHint> hint = std::nullopt);
