/*
 * Runs a polar alignment one step at a time. Each step takes a picture through the caller's hook,
 * gives it to the session call its phase asks for, and moves the phase on only when a reading came
 * back. The session is held by reference and must outlive this object; its chain and the phase
 * here advance together, so pictures fed to it elsewhere would put the two out of step.
 */
#include "readings/align_for_me.h"

#include "platform/folders.h"
#include "platform/numbers.h"

AlignForMe::AlignForMe(AlignmentSession& session, SolveOptions options, bool refine,
                       SiteSource site, TakePicture take, TurnMount turn, double turnDegrees)
    : session_(session), options_(std::move(options)), refine_(refine), site_(std::move(site)),
      take_(std::move(take)), turn_(std::move(turn)), turn_degrees_(turnDegrees) {
    session_.reset();
}

Guidance AlignForMe::guidance() const {
    // The turn is the loop's own: the user waits for it rather than makes it.
    if (phase_ == Phase::TurnAndSecond)
        return {NextAction::TurnInRa, "The mount turns " + formatFixed(turn_degrees_, 0) +
                                          "\u00b0 in R.A. by itself; the second picture follows"};
    return session_.guidance();
}

namespace {

// An unsolved picture gives the solver's message and cause; a solved one gives the refusal, empty
// when nothing was refused.
std::string failedText(const AlignmentSession::Result& r) {
    const SolveOutcome& o = r.picture.outcome;
    if (!o.solved()) return o.message + (o.cause.empty() ? "" : ": " + o.cause);
    return r.refusal;
}

} // namespace

AlignForMe::Step AlignForMe::step() {
    Step s;
    s.phase = phase_;
    switch (phase_) {
    case Phase::FirstPicture: {
        s.picture = take_();
        s.result = session_.first(s.picture, options_, refine_, memo);
        if (!s.read()) {
            s.said = failedText(s.result);
            return s;
        }
        phase_ = Phase::TurnAndSecond;
        s.said = "First picture read: the mount turns " + formatFixed(turn_degrees_, 0) +
                 "\u00b0 in R.A. for the second";
        return s;
    }
    case Phase::TurnAndSecond: {
        // A second picture that did not solve is taken again where the mount
        // stands: the turn is made once.
        if (!turned_) {
            turn_(turn_degrees_);
            // Set only after the hook returns: a turn that throws is asked for again at the next
            // step, while a picture hook that throws below finds the turn already done.
            turned_ = true;
            s.turned = true;
        }
        s.picture = take_();
        s.result = session_.second(s.picture, options_, refine_, site_, memo);
        break;
    }
    case Phase::Adjusting:
    case Phase::Aligned:
        s.picture = take_();
        s.result = session_.adjust(s.picture, options_, refine_, site_, memo);
        break;
    }
    if (!s.read() || !s.result.words) {
        s.said = failedText(s.result);
        if (s.said.empty()) s.said = s.result.siteDoubt;
        return s;
    }
    const ReadingWords& words = *s.result.words;
    // Words are noted only after one of the two readings is set, so without a second reading the
    // adjusted one is there.
    const double uncertainty = s.result.second ? s.result.second->axisUncertaintyArcmin
                                               : s.result.adjusted->axisUncertaintyArcmin;
    advice_ = words.advice;
    trend_.push_back({s.result.picture.shot.utc, words.advice.totalArcmin, uncertainty});
    if (trend_.size() > kTrendLength) trend_.erase(trend_.begin());
    // A later reading over the threshold takes Aligned back to Adjusting.
    phase_ = words.advice.done ? Phase::Aligned : Phase::Adjusting;
    s.said = words.advice.total;
    if (!words.advice.done) s.said += "; " + words.next.words;
    return s;
}

std::string trendText(const std::vector<AlignForMe::TrendPoint>& trend) {
    std::string out;
    // Errors of 8.7 and 3.2 give "8.7' → 3.2'"; an empty trend gives an empty string.
    for (const auto& p : trend)
        out += (out.empty() ? "" : " \u2192 ") + formatFixed(p.errorArcmin, 1) + "'";
    return out;
}
