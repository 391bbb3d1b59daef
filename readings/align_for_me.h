// "Align for me": the polar alignment with the camera and the mount in the
// loop. A first picture; the mount turns about its R.A. axis (60 degrees by
// default); a second picture reads the axis; then picture after picture,
// each an adjustment reading with its words, while the user turns the
// adjusters, until the error is within the aligned threshold. The pictures
// and the turn come through the caller's hooks (the camera and mount links),
// so the same loop runs in axisaim and in the tests.
#pragma once

#include "readings/alignment_session.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class AlignForMe {
  public:
    // A new complete picture (its path); throws when none could be taken.
    using TakePicture = std::function<std::string()>;
    // Turns the mount about its R.A. axis by the angle (degrees); throws
    // when it could not.
    using TurnMount = std::function<void(double degrees)>;

    static constexpr double kDefaultTurn = 60;
    // The readings the trend shows.
    static constexpr std::size_t kTrendLength = 20;

    // The readings go into `session` (a window's own, so its other faces
    // show them), started anew.
    AlignForMe(AlignmentSession& session, SolveOptions options, bool refine, SiteSource site,
               TakePicture take, TurnMount turn, double turnDegrees = kDefaultTurn);

    enum class Phase { FirstPicture, TurnAndSecond, Adjusting, Aligned };
    Phase phase() const { return phase_; }

    // One point of the trend: the error on the sky after a reading.
    struct TrendPoint {
        double utc = 0;         // the picture's shooting time
        double errorArcmin = 0; // advice.totalArcmin
        double uncertainty = 0; // its ± (arc-minutes)
    };

    // What one step did.
    struct Step {
        Phase phase = Phase::FirstPicture; // the phase the step was
        std::string picture;               // the picture read
        AlignmentSession::Result result;
        bool turned = false; // the mount turned before the picture
        // What the user reads: the advice once the axis is known, else
        // what happens next; or why the picture gave no reading.
        std::string said;
        bool read() const { return result.read(); }
    };

    // The next step: the first picture, the turn with the second picture, or
    // one adjustment reading. A picture that does not solve leaves the phase
    // as it was (the next step takes another); an error of the hooks is
    // thrown on. Once aligned, each step is a new adjustment reading (the
    // user may go on checking).
    Step step();

    const std::vector<TrendPoint>& trend() const { return trend_; }
    // The advice of the last axis reading.
    const std::optional<Advice>& advice() const { return advice_; }
    Guidance guidance() const;
    double turnDegrees() const { return turn_degrees_; }
    // The solver's log lines go here (a window's log), when set.
    TStrings* memo = nullptr;

  private:
    AlignmentSession& session_;
    SolveOptions options_;
    bool refine_;
    SiteSource site_;
    TakePicture take_;
    TurnMount turn_;
    double turn_degrees_;
    Phase phase_ = Phase::FirstPicture;
    bool turned_ = false; // the turn done, its second picture not read yet
    std::vector<TrendPoint> trend_;
    std::optional<Advice> advice_;
};

// "Off the pole by 8.7'" of the last readings, oldest first: a line a face
// shows under its trend.
std::string trendText(const std::vector<AlignForMe::TrendPoint>& trend);
