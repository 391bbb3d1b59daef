#include "readings/tracking_run.h"

#include "platform/clock.h"

TrackingRun::TrackingRun(Solver& solver, const SolveOptions& options, bool refine, bool jnow,
                         std::vector<std::string> pictures, const std::string& tablePath,
                         bool skipUndated)
    : solver_(solver), options_(options), refine_(refine), jnow_(jnow), skipUndated_(skipUndated),
      pictures_(std::move(pictures)), series_(jnow) {
    refuseOverwritingInputs(tablePath, pictures_);
    table_ = std::make_unique<TDriftFile>(tablePath);
    table_->writeLine(driftHeader());
}

void TrackingRun::readAll(const std::function<bool()>& stop,
                          const std::function<void(const Step&)>& onStep, TStrings* memo) {
    for (std::size_t i = read_; i < pictures_.size(); ++i) {
        if (stop && stop()) return;
        const Step step = readPicture(i, memo);
        if (onStep) onStep(step);
    }
}

TrackingRun::Step TrackingRun::readPicture(std::size_t index, TStrings* memo) {
    Step step;
    step.index = index;
    step.picture = pictures_[index];
    try {
        step.outcome = readTrackingPicture(solver_.setup(), step.picture, options_, refine_, jnow_,
                                           platform::nowLocal(), solver_.workspace().programFolder,
                                           memo, step.tracked, &step.solved);
    } catch (const ExifError& e) {
        // Said of the user's picture, never of its working copy.
        std::string why = e.what();
        const std::string& copy = step.solved.staged;
        for (auto at = why.find(copy); !copy.empty() && at != std::string::npos;
             at = why.find(copy, at + step.picture.size()))
            why.replace(at, copy.size(), step.picture);
        if (!skipUndated_) throw ExifError(why);
        read_ = index + 1;
        step.outcome = SolveOutcome{SolveStatus::NotSolved, why, ""};
        return step;
    }
    read_ = index + 1;
    if (!step.outcome.solved()) return step;
    // The next picture of a tracking series points nearly the same way.
    options_.hint = hintForTracking(step.solved.field);
    if (!reference_) reference_ = step.tracked;
    table_->writeLine(driftLine(step.tracked, *reference_));
    ++lines_;
    series_.add(step.tracked);
    return step;
}

void TrackingRun::close() {
    if (table_) table_->close();
}
